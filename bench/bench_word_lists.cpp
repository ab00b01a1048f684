// Reading word lists at start-up: --include/--exclude @FILE and --variants @FILE of 10^4 to
// 10^6 distinct lines, beside the floor of reading the same file and splitting its lines. The
// time per line stays flat as the list grows: each line is checked against those before it in
// constant time, so a list of a million lines is read in about a second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch/Variants.h"
#include "cli/options/Filters.h"
#include "files/ReadFile.h"

using namespace sowmere;

namespace {

// A file of `lines` distinct Chinese words in UTF-8, one a line, as a user's list would be.
std::string wordFile(long lines) {
    const std::string path = "/tmp/sowmere-bench-words-" + std::to_string(::getpid()) + "-" +
                             std::to_string(lines) + ".txt";
    std::ofstream out(path, std::ios::binary);
    const char* stems[] = {"手机", "旅游攻略", "英语学习", "减肥方法", "咖啡机", "汽车"};
    for (long i = 0; i < lines; ++i) out << stems[i % 6] << "价格" << i << "\n";
    return path;
}

void BM_ReadLinesOnly(benchmark::State& state) {
    const std::string path = wordFile(state.range(0));
    for (auto _ : state) {
        const auto bytes = files::readFile(path, std::size_t{1} << 30);
        std::vector<std::string> lines;
        std::string_view rest = *bytes;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            lines.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ::unlink(path.c_str());
}

void BM_FilterWordsFile(benchmark::State& state) {
    const std::string path = wordFile(state.range(0));
    for (auto _ : state) {
        const auto words = cli::readFilterWords("@" + path, false);
        if (!words || words->size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("words");
        else
            benchmark::DoNotOptimize(words->data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ::unlink(path.c_str());
}

void BM_VariantsFile(benchmark::State& state) {
    const std::string path = wordFile(state.range(0));
    for (auto _ : state) {
        const auto list = cli::expandVariants(
            {"@" + path}, cli::InputEncoding::Utf8,
            [](const std::string& p) { return files::readFile(p, std::size_t{1} << 30); });
        if (list.variants.size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("variants");
        benchmark::DoNotOptimize(list.variants.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_ReadLinesOnly)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterWordsFile)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariantsFile)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond);
