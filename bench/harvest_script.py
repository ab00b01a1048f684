#!/usr/bin/env python3
"""The baseline beside the whole-program benchmark: the same Baidu harvest as the program, in
plain Python 3 with the standard library only (urllib to fetch, decode/encode to convert, re for
the blocks, bytes.find for the count and the notice), against the same pages through the same
loopback proxy (http_proxy). Prints the process CPU per page.

usage: harvest_script.py SEEDS_FILE
"""
import re
import sys
import time
import urllib.parse
import urllib.request

BAIDU = "http://www.baidu.com/s?wd="
BLOCKS = [
    ("相关搜索</div>", "</table>", rb"<a href=(.*?)>(.*?)</a>"),
    ("</i>为您推荐：</span>", "<script>", rb"<a target=(.*?)>(.*?)</a>"),
]
COUNT = "百度为您找到相关结果约".encode("gbk")
COUNT_END = "个".encode("gbk")
NOTICE = "根据相关法律法规和政策，部分搜索结果未予显示。".encode("gbk")

opener = urllib.request.build_opener()  # follows http_proxy from the environment
pages = 0


def fetch_page(keyword_gbk):
    """The page for a GBK keyword, converted from UTF-8 to GBK as the program does."""
    global pages
    pages += 1
    url = BAIDU + urllib.parse.quote_from_bytes(keyword_gbk)
    with opener.open(url) as response:
        body = response.read()
    body = body.split(b"\0", 1)[0]
    return body.decode("utf-8", "replace").encode("gbk", "replace")


def between(page, left, right):
    start = page.find(left)
    if start < 0:
        return b""
    start += len(left)
    end = page.find(right, start)
    return page[start:end] if end >= 0 else b""


def harvest(seed_gbk, rows, failures):
    page = fetch_page(seed_gbk)
    if page.find(seed_gbk) < 0:
        failures.append(seed_gbk)
        return
    for left, right, pattern in BLOCKS:
        block = between(page, left.encode("gbk"), right.encode("gbk"))
        for _, suggestion in re.findall(pattern, block, re.S):
            suggestion_page = fetch_page(suggestion)
            if suggestion_page.find(COUNT) < 0:
                count = "查询失败".encode("gbk")
            else:
                count = between(suggestion_page, COUNT, COUNT_END)
            withheld = suggestion_page.find(NOTICE) >= 0
            rows.append((suggestion, count, withheld))


def main():
    seeds = [line.strip() for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
    rows, failures = [], []
    cpu = time.process_time()
    wall = time.perf_counter()
    for seed in seeds:
        harvest(seed.encode("gbk"), rows, failures)
    cpu = time.process_time() - cpu
    wall = time.perf_counter() - wall
    print(f"script: pages={pages} rows={len(rows)} failures={len(failures)} "
          f"cpu_ms_per_page={1000 * cpu / pages:.3f} wall_ms_per_page={1000 * wall / pages:.3f}")


if __name__ == "__main__":
    main()
