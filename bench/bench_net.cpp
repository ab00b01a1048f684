// Sequential page fetches from the loopback server: a 100 KiB UTF-8 result page, fetched and
// converted to GBK, in runs of 1, 100 and 1000 pages. The cost of one fetch should not grow with
// the number of pages fetched before it.
//
// Then the cost of one fetch of a page like the engines' (about 370 KB, 2-3 % of the bytes
// Chinese) and of a Chinese-dense one (about 430 KB), through the loopback server as the proxy
// of a named engine host, as a run against the development server makes them. The CPU time
// shown is the fetching thread's alone (the server runs on its own threads): receiving,
// copying and converting the page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ResultPage.h"
#include "httpserver/HttpTestServer.h"
#include "net/PageFetcher.h"

using namespace sowmere;
using sowmere::bench::makeUtf8Page;

namespace {

// `convert`: fetchPage (bytes, text, GBK); otherwise fetchBytes alone, to show the network share.
void fetchRun(benchmark::State& state, bool convert) {
    const auto pages = state.range(0);
    testing::HttpTestServer server;
    server.route("", "/s", testing::HttpResponse::ok(makeUtf8Page(100 << 10)));
    net::PageFetcher fetcher;
    const std::string url = server.url("/s?wd=x");
    if (fetcher.fetchPage(url).empty()) state.SkipWithError("the page did not arrive");
    for (auto _ : state) {
        for (int64_t i = 0; i < pages; ++i) {
            if (convert)
                benchmark::DoNotOptimize(fetcher.fetchPage(url));
            else
                benchmark::DoNotOptimize(fetcher.fetchBytes(url));
        }
    }
    const auto fetches = static_cast<double>(state.iterations() * pages);
    state.counters["fetches/s"] = benchmark::Counter(fetches, benchmark::Counter::kIsRate);
    // Seconds per fetch, shown with an SI prefix (u: microseconds).
    state.counters["time/fetch"] =
        benchmark::Counter(fetches, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FetchPage_100KiB_Sequential(benchmark::State& state) { fetchRun(state, true); }
void BM_FetchBytes_100KiB_Sequential(benchmark::State& state) { fetchRun(state, false); }

// About `bytes` of UTF-8 that is mostly Chinese text, as a lightweight or text-only result page.
std::string makeChineseDensePage(std::size_t bytes) {
    std::string page = "<html><body>";
    const std::string sentence =
        "\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE6\xAE\xB5\xE5\x85\xB3\xE4\xBA\x8E"
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D\xE7\x9A\x84"
        "\xE6\x91\x98\xE8\xA6\x81\xEF\xBC\x8C";
    int i = 0;
    while (page.size() < bytes) {
        page += "<p>";
        for (int k = 0; k < 12; ++k) page += sentence;
        page += std::to_string(i++) + "</p>\n";
    }
    return page + "</body></html>";
}

// One fetch per iteration; range(0): 0 the engine-shaped page, 1 the Chinese-dense one.
void BM_FetchPage_ThroughProxy(benchmark::State& state) {
    const bool dense = state.range(0) == 1;
    const std::string page = dense ? makeChineseDensePage(430'000) : makeUtf8Page(370'000);
    testing::HttpTestServer server;
    server.setRecording(false);
    server.route("www.baidu.com", "/s", testing::HttpResponse::ok(page));
    testing::ProxyEnvironment proxy(server.origin());
    net::PageFetcher fetcher;
    const std::string url = "http://www.baidu.com/s?wd=x";
    if (fetcher.fetchPage(url).empty()) state.SkipWithError("the page did not arrive");
    for (auto _ : state) benchmark::DoNotOptimize(fetcher.fetchPage(url));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.SetLabel(dense ? "Chinese-dense 430 KB" : "engine-shaped 370 KB");
}

BENCHMARK(BM_FetchPage_ThroughProxy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_FetchPage_100KiB_Sequential)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FetchBytes_100KiB_Sequential)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
