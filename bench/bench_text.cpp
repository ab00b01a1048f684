// Throughput of the text layer on result-page-like input: mostly ASCII markup with Chinese text.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>

#include "ResultPage.h"
#include "regex/RegexObject.h"
#include "text/CodePage.h"
#include "text/Text.h"

using namespace sowmere;
using sowmere::bench::makeUtf8Page;

namespace {

const std::string& gbkPage() {
    static const std::string page = text::utf8ToLocal(makeUtf8Page(1 << 20));
    return page;
}

void BM_FindCaseSensitive_MarkerAtEnd(benchmark::State& state) {
    const std::string page = gbkPage() + text::utf8ToLocal("相关搜索</div>");
    const std::string marker = text::utf8ToLocal("相关搜索</div>");
    for (auto _ : state) benchmark::DoNotOptimize(text::findText(page, marker));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_FindCaseSensitive_MarkerAtEnd);

// The withheld-results notice is absent from most suggestion pages: a scan of the whole page.
void BM_FindCaseSensitive_AbsentNotice(benchmark::State& state) {
    const std::string& page = gbkPage();
    const std::string notice = text::utf8ToLocal("根据相关法律法规和政策，部分搜索结果未予显示。");
    for (auto _ : state) benchmark::DoNotOptimize(text::findText(page, notice));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_FindCaseSensitive_AbsentNotice);

void BM_FindCaseInsensitive_MarkerAtEnd(benchmark::State& state) {
    const std::string page = gbkPage() + "</TABLE>";
    for (auto _ : state) benchmark::DoNotOptimize(text::findText(page, "</table>", 1, true));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_FindCaseInsensitive_MarkerAtEnd);

void BM_Utf8ToLocal(benchmark::State& state) {
    const std::string page = makeUtf8Page(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(text::utf8ToLocal(page));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_Utf8ToLocal);

// Result pages in the two mixes the engines serve, and a page of ASCII only: the conversion
// must run at memory speed whatever the share of Chinese.
std::string mixPage(int which) {
    using bench::PageMix;
    if (which == 0) {
        return bench::makeBaiduPage("abc", bench::relatedFor("abc"),
                                    bench::makeFiller(PageMix::Real, 370 << 10), 1);
    }
    if (which == 1) {
        return bench::makeBaiduPage("abc", bench::relatedFor("abc"),
                                    bench::makeFiller(PageMix::Dense, 430 << 10), 1);
    }
    std::string ascii = bench::makeFiller(PageMix::Real, 430 << 10);
    for (char& c : ascii) {
        if (static_cast<unsigned char>(c) >= 0x80) c = 'x';
    }
    return ascii;
}

void labelMix(benchmark::State& state, const std::string& page) {
    std::size_t high = 0;
    for (const char c : page) high += static_cast<unsigned char>(c) >= 0x80;
    state.SetLabel(state.range(0) == 0 ? "real" : state.range(0) == 1 ? "dense" : "ascii");
    state.counters["KB"] = static_cast<double>(page.size()) / 1024.0;
    state.counters["chinese_%"] = 100.0 * static_cast<double>(high) / page.size();
}

void BM_Utf8ToLocal_Mix(benchmark::State& state) {
    const std::string page = mixPage(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(text::utf8ToLocal(page));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
    labelMix(state, page);
}
BENCHMARK(BM_Utf8ToLocal_Mix)->DenseRange(0, 2);

// The conversion by its definition, through UTF-16 one character at a time: the baseline the
// page conversion is measured against, side by side.
void BM_Utf8ToLocalThroughWide_Mix(benchmark::State& state) {
    const std::string page = mixPage(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(text::fromWide(text::toWide(page)));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
    labelMix(state, page);
}
BENCHMARK(BM_Utf8ToLocalThroughWide_Mix)->DenseRange(0, 2);

// The withheld-results notice, absent from most suggestion pages, on pages in each mix: the
// one scan of a whole page per suggestion besides the conversion.
void BM_FindAbsentNotice_Mix(benchmark::State& state) {
    const std::string page = text::utf8ToLocal(mixPage(static_cast<int>(state.range(0))));
    const std::string notice = text::utf8ToLocal("根据相关法律法规和政策，部分搜索结果未予显示。");
    for (auto _ : state) benchmark::DoNotOptimize(text::findText(page, notice));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
    labelMix(state, page);
}
BENCHMARK(BM_FindAbsentNotice_Mix)->DenseRange(0, 2);

// The markers the built-in engines cut pages with, searched ignoring letter case across a whole
// result page the way a block or count is looked for: most are absent from any one engine's
// page, so each is a scan of the page to its end.
struct FoldedMarker {
    const char* label;
    const char* utf8;
};
constexpr FoldedMarker kFoldedMarkers[] = {
    {"block-start-at-end", "相关搜索</div>"},                 // present, in the block near the end
    {"block-end-at-end", "</TABLE>"},                         // present, only after the block
    {"absent-tag-led", "</i>为您推荐：</span>"},              // absent, led by '<'
    {"absent-chinese-led", "找到约<resnum id=\"scd_num\">"},  // absent, led by a lead byte
    {"absent-letter-led", "Sb_count\">"},                     // absent, led by a letter
    {"absent-caption", "<caption>相关搜索：</caption>"},      // absent
};

// Arguments: page mix (0 real, 1 dense, 2 ASCII), marker index.
void BM_FindCaseInsensitive_Marker(benchmark::State& state) {
    const std::string page = text::utf8ToLocal(mixPage(static_cast<int>(state.range(0))));
    const FoldedMarker& marker = kFoldedMarkers[state.range(1)];
    const std::string what = text::utf8ToLocal(marker.utf8);
    for (auto _ : state) benchmark::DoNotOptimize(text::findText(page, what, 1, true));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
    labelMix(state, page);
    static const char* const kMix[] = {"real", "dense", "ascii"};
    state.SetLabel(std::string(kMix[state.range(0)]) + " " + marker.label);
}
BENCHMARK(BM_FindCaseInsensitive_Marker)
    ->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, std::size(kFoldedMarkers) - 1, 1)});

void BM_BytesToText_Mix(benchmark::State& state) {
    const std::string page = mixPage(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(text::bytesToText(std::string_view(page)));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
    labelMix(state, page);
}
BENCHMARK(BM_BytesToText_Mix)->DenseRange(0, 2);

// 500 anchors in a 64 KiB block, the way a related-searches block is matched: run, count,
// second group of every match, conversions included.
void BM_RegexAnchors64K(benchmark::State& state) {
    std::string block;
    int i = 0;
    while (block.size() < 64 * 1024) {
        block +=
            "<a href=\"/s?wd=" + std::to_string(i) + "&rsv_re=" + std::to_string(i * 7) +
            "&from=related&tn=baiduhome_pg&ie=utf-8&f=8&oq=seedword&rsp=" + std::to_string(i % 10) +
            "\">" + text::utf8ToLocal("相关关键词") + std::to_string(i) + "</a>" +
            std::string(i % 3 ? "</th><th>" : "</tr>\n<tr>");
        ++i;
    }
    state.counters["anchors"] = i;
    for (auto _ : state) {
        regex::RegexObject re;
        re.run("<a href=(.*?)>(.*?)</a>", block, true);
        const int n = re.matchCount();
        for (int m = 1; m <= n; ++m) benchmark::DoNotOptimize(re.groupText(m, 2));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_RegexAnchors64K);

}  // namespace
