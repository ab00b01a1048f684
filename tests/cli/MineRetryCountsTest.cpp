// --retry-failed mending the counts whose result page failed, run as a program against the
// development server's pages on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MineProcess.h"
#include "cli/options/Options.h"
#include "httpserver/HttpTestServer.h"
#include "support/Gbk.h"
#include "text/CodePage.h"

namespace sowmere::cli::testing {
namespace {

using sowmere::testing::gbk;
using sowmere::testing::HttpRequest;
using sowmere::testing::HttpTestServer;

// The lines of a file, each with its line end.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return out;
}

long long countHolding(const std::string& text, const std::string& part) {
    long long n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Whether a request is one of Baidu's result pages other than the seed's: a count page.
bool baiduCountPage(const HttpRequest& request) {
    return request.host == "www.baidu.com" && request.query.starts_with("wd=") &&
           request.query != "wd=" + gbk("手机");
}

// A batch whose count pages all failed (each row's count the failed-count text), then retried
// with every page answering but one: every other row mended to what a batch without failures
// wrote, the rows of that page left byte for byte as they were; a second retry fetches that page
// alone and the file is then the batch without failures; a third fetches and changes nothing.
// One client, the dropdown's rows (counted on their own engine or on --count-engine), and the
// counts through a pool.
TEST(MineRetryCounts, FailedCountPages_AreMendedInPlaceAndWhatFailsAgainIsRetriedNextTime) {
    struct Case {
        const char* output;
        std::vector<std::string> more;  // after "-d 0 -o OUTPUT 手机"
        bool throughPool = false;
    };
    const Case cases[] = {
        {"out.tsv", {"-e", "baidu"}},
        {"out.csv", {"-e", "baidu", "--sources", "related,dropdown"}},
        {"out.jsonl", {"-e", "baidu"}},
        {"out.tsv", {"-e", "baidu"}, true},
        // Bing's dropdown rows counted on Baidu: only theirs failed, and they are mended there.
        {"out.jsonl", {"-e", "bing", "--sources", "related,dropdown", "--count-engine", "baidu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.more[1] + (c.throughPool ? " pool" : ""));
        EngineSite site;
        std::vector<std::string> batch = {"-d", "0", "-o", c.output, "手机"};
        batch.insert(batch.end(), c.more.begin(), c.more.end());
        std::vector<std::string> retry = batch;
        retry.push_back("--retry-failed");
        if (c.throughPool) retry.insert(retry.end(), {"--proxy", site.origin()});

        ScratchDir clean;
        ASSERT_EQ(site.run(batch, clean).status, 0);
        const std::string expected = clean.read(c.output);
        const std::vector<std::string> expectedLines = linesOf(expected);

        // The batch with its count pages failing (a page without a count).
        const std::string failedText =
            std::string(c.output).ends_with(".tsv") ? gbk("查询失败") : "查询失败";
        ScratchDir dir;
        site.override([](const HttpRequest& r) -> std::optional<std::string> {
            if (baiduCountPage(r)) return "<html>busy</html>";
            return std::nullopt;
        });
        ASSERT_EQ(site.run(batch, dir).status, 0);
        const std::string failed = dir.read(c.output);
        const std::string failures = dir.read(std::string(c.output) + ".failures");
        const std::vector<std::string> failedLines = linesOf(failed);
        ASSERT_EQ(failedLines.size(), expectedLines.size());
        const long long rows = countHolding(failed, failedText);
        ASSERT_GT(rows, 3);
        EXPECT_EQ(countHolding(expected, failedText), 0);

        if (c.throughPool) {
            // Through a pool whose one proxy is dead, the pages answering otherwise: every count
            // fails again, the file as it was.
            site.override(nullptr);
            std::vector<std::string> dead = batch;
            dead.insert(dead.end(),
                        {"--retry-failed", "--proxy",
                         "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort())});
            const MineResult none = site.run(dead, dir);
            EXPECT_EQ(none.status, 0) << none.err;
            EXPECT_NE(none.err.find("retried " + std::to_string(rows) + " failed counts, " +
                                    std::to_string(rows) + " still failed"),
                      std::string::npos)
                << none.err;
            EXPECT_EQ(dir.read(c.output), failed);
        }

        // The first count page asked fails again.
        std::mutex mutex;
        std::string stubborn;
        site.override([&](const HttpRequest& r) -> std::optional<std::string> {
            if (!baiduCountPage(r)) return std::nullopt;
            std::lock_guard lock(mutex);
            if (stubborn.empty()) stubborn = r.query;
            if (r.query == stubborn) return "<html>busy</html>";
            return std::nullopt;
        });
        site.clearRequests();
        const MineResult first = site.run(retry, dir);
        ASSERT_EQ(first.status, 0) << first.err;
        // Each page once, only count pages; the failure lines as they were.
        std::vector<std::string> asked = site.requests();
        for (const std::string& r : asked) EXPECT_TRUE(r.starts_with("www.baidu.com /s?wd=")) << r;
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(std::unique(asked.begin(), asked.end()), asked.end());
        EXPECT_EQ(dir.read(std::string(c.output) + ".failures"), failures);
        // Each line mended as the batch without failures wrote it, or left as it was.
        const std::vector<std::string> partly = linesOf(dir.read(c.output));
        ASSERT_EQ(partly.size(), expectedLines.size());
        long long still = 0;
        for (std::size_t i = 0; i < partly.size(); ++i) {
            if (partly[i] == expectedLines[i]) continue;
            EXPECT_EQ(partly[i], failedLines[i]);
            ++still;
        }
        EXPECT_GT(still, 0);
        EXPECT_LT(still, rows);
        EXPECT_NE(first.err.find("retried " + std::to_string(rows) + " failed counts, " +
                                 std::to_string(still) + " still failed (--retry-failed again"),
                  std::string::npos)
            << first.err;

        // Every page answering: the page that failed again alone, and the file is the batch's
        // that never failed.
        site.override(nullptr);
        site.clearRequests();
        const MineResult second = site.run(retry, dir);
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_NE(
            second.err.find("retried " + counted(still, "failed count") + ", 0 still failed\n"),
            std::string::npos)
            << second.err;
        EXPECT_EQ(site.requests().size(), 1u);
        EXPECT_EQ(dir.read(c.output), expected);

        // Nothing left: nothing fetched, nothing written.
        site.clearRequests();
        const MineResult third = site.run(retry, dir);
        EXPECT_EQ(third.status, 0) << third.err;
        EXPECT_EQ(third.err.find("failed count"), std::string::npos) << third.err;
        EXPECT_TRUE(site.requests().empty());
        EXPECT_EQ(dir.read(c.output), expected);
    }
}

// A retry stopped by a signal while counting leaves the output as it was, counts mended before
// the stop and all; the next retry mends every count.
TEST(MineRetryCounts, StopWhileCounting_LeavesTheOutputWholeAndTheNextRetryMendsIt) {
    EngineSite site;
    const std::vector<std::string> batch = {"-d", "0", "-e", "baidu", "-o", "out.tsv", "手机"};
    std::vector<std::string> retry = batch;
    retry.push_back("--retry-failed");
    ScratchDir clean;
    ASSERT_EQ(site.run(batch, clean).status, 0);

    ScratchDir dir;
    site.override([](const HttpRequest& r) -> std::optional<std::string> {
        if (baiduCountPage(r)) return "<html>busy</html>";
        return std::nullopt;
    });
    ASSERT_EQ(site.run(batch, dir).status, 0);
    const std::string failed = dir.read("out.tsv");
    site.override(nullptr);

    site.signalAtRequest(3, SIGINT);
    const MineResult stopped = site.run(retry, dir);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("out.tsv is as it was"), std::string::npos) << stopped.err;
    EXPECT_EQ(dir.read("out.tsv"), failed);

    site.signalAtRequest(0, 0);
    const MineResult done = site.run(retry, dir);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(dir.read("out.tsv"), clean.read("out.tsv"));
}

// A deeper batch whose seed page failed: the retry mines the seed's own rows, says that their
// suggestions are not mined deeper, and writes what a batch of --depth 1 writes.
TEST(MineRetryUnits, DeeperBatch_RetriesTheUnitAloneAndSaysSo) {
    EngineSite site;
    const std::vector<std::string> batch = {"-d", "0",  "-e",      "baidu", "--depth",
                                            "2",  "-o", "out.tsv", "手机"};
    ScratchDir shallow;
    ASSERT_EQ(site.run({"-d", "0", "-e", "baidu", "-o", "out.tsv", "手机"}, shallow).status, 0);

    ScratchDir dir;
    site.override([](const HttpRequest& r) -> std::optional<std::string> {
        if (r.host == "www.baidu.com" && r.query == "wd=" + gbk("手机")) return "";
        return std::nullopt;
    });
    EXPECT_EQ(site.run(batch, dir).status, 3);
    site.override(nullptr);
    std::vector<std::string> retry = batch;
    retry.push_back("--retry-failed");
    const MineResult retried = site.run(retry, dir);
    EXPECT_EQ(retried.status, 0) << retried.err;
    EXPECT_NE(retried.err.find("retried 1 failed unit, 0 still failed\n"), std::string::npos)
        << retried.err;
    EXPECT_NE(retried.err.find("not mined deeper (--depth 2)"), std::string::npos) << retried.err;
    EXPECT_EQ(dir.read("out.tsv"), shallow.read("out.tsv"));
}

}  // namespace
}  // namespace sowmere::cli::testing
