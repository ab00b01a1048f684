// The dropdown's cost beside the related searches': answers read per second for each built-in
// endpoint's shape, and the CPU one request takes on the client (fetch over loopback, decode,
// read; no count pages) for a dropdown answer and for a result page's related searches.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "DevSite.h"
#include "Serve.h"
#include "harvest/Dropdown.h"
#include "harvest/EngineHarvester.h"
#include "harvest/Engines.h"
#include "httpserver/HttpTestServer.h"
#include "net/PageFetcher.h"
#include "text/CodePage.h"

using namespace sowmere;

namespace {

const harvest::EngineProfile& builtin(std::string_view name) {
    for (const auto& engine : harvest::builtinEngines()) {
        if (engine.name == name) return engine.profile;
    }
    std::abort();
}

// The answers of the development site for a typed text, read once per iteration.
void BM_ReadDropdownAnswer(benchmark::State& state, const char* engine) {
    const devserver::DevSite site("maker.invalid", "");
    const harvest::DropdownSource& source = *builtin(engine).dropdown;
    const std::string answer =
        site.answer(harvest::dropdownUrl(source, text::utf8ToLocal("手机 a")), "").body;
    std::size_t suggestions = 0;
    for (auto _ : state) {
        const harvest::DropdownAnswer read = harvest::readDropdownAnswer(source, answer);
        suggestions += read.suggestions.size();
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["suggestions"] =
        benchmark::Counter(static_cast<double>(suggestions), benchmark::Counter::kIsRate);
    state.counters["answerBytes"] = static_cast<double>(answer.size());
}
BENCHMARK_CAPTURE(BM_ReadDropdownAnswer, baidu, "baidu");
BENCHMARK_CAPTURE(BM_ReadDropdownAnswer, haosou, "haosou");
BENCHMARK_CAPTURE(BM_ReadDropdownAnswer, sogou, "sogou");
BENCHMARK_CAPTURE(BM_ReadDropdownAnswer, bing, "bing");

// A sink that takes every suggestion without its count page: one request per harvest.
class CountingSink final : public harvest::HarvestSink {
public:
    bool longTailTicked() override { return false; }
    int delayMs() override { return 0; }
    void processPendingEvents() override {}
    void delayWithEvents(int) override {}
    bool stopRequested() override { return false; }
    void seedFailed(harvest::SeedFailure) override { ++failures; }
    void dropdownMalformed(std::string_view) override { ++failures; }
    bool suggestionFound(const harvest::SuggestionBlock&, const text::Text&) override {
        ++rows;
        return false;
    }
    void suggestionCounted(const text::Text&, bool) override {}
    long long rows = 0;
    long long failures = 0;
};

// The development server on loopback as the fetcher's proxy, for the whole benchmark.
struct Loopback {
    devserver::DevSite site{"maker.invalid", ""};
    testing::HttpTestServer server;
    Loopback() {
        server.setRecording(false);
        devserver::serveDevSite(server, site);
        setenv("http_proxy", server.origin().c_str(), 1);
    }
};

Loopback& loopback() {
    static Loopback instance;
    return instance;
}

// CPU time is the benchmark thread's: the client's work, not the server's.
void BM_DropdownRequest(benchmark::State& state, const char* engine) {
    loopback();
    net::PageFetcher fetcher;
    CountingSink sink;
    harvest::DropdownHarvester harvester(builtin(engine), fetcher, sink);
    const text::Text seed = text::utf8ToLocal("手机");
    const text::Text typed = text::utf8ToLocal("手机 a");
    for (auto _ : state) harvester.harvest(seed, typed);
    if (sink.failures > 0 || sink.rows == 0) state.SkipWithError("no suggestion read");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_DropdownRequest, baidu, "baidu")->UseRealTime();
BENCHMARK_CAPTURE(BM_DropdownRequest, haosou, "haosou")->UseRealTime();
BENCHMARK_CAPTURE(BM_DropdownRequest, sogou, "sogou")->UseRealTime();
BENCHMARK_CAPTURE(BM_DropdownRequest, bing, "bing")->UseRealTime();

void BM_RelatedPageRequest(benchmark::State& state, const char* engine) {
    loopback();
    net::PageFetcher fetcher;
    CountingSink sink;
    harvest::KeywordHarvester harvester(builtin(engine), fetcher, sink);
    const text::Text seed = text::utf8ToLocal("手机");
    for (auto _ : state) harvester.harvest(seed);
    if (sink.failures > 0 || sink.rows == 0) state.SkipWithError("no suggestion read");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_RelatedPageRequest, baidu, "baidu")->UseRealTime();
BENCHMARK_CAPTURE(BM_RelatedPageRequest, sogou, "sogou")->UseRealTime();

}  // namespace
