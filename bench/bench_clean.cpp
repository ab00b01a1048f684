// Cleaning's costs. The normaliser's throughput on GBK keywords, beside a plain copy of the
// same bytes through the same loop. sowmere-mine merge of ten parts of 10^5 rows, as a child
// process (wall time and peak resident memory from wait4), beside the awk line it replaces
// doing its part (one header, serials renumbered); and the same merge with 10^4 distinct
// keywords against 10^6, to show the memory follows the distinct keywords, not the rows.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/options/Normalise.h"
#include "text/CodePage.h"

extern char** environ;

using namespace sowmere;

namespace {

constexpr int kParts = 10;
constexpr int kRowsPerPart = 100'000;

// Keywords as the engines give them: Chinese with now and then ASCII, full-width forms and
// blanks.
std::vector<text::Text> keywords(int n, int distinct) {
    const char* stems[] = {"手机",       "旅游攻略",  "iPhone",   "英语学习",
                           "ＡＢＣ汽车", "减肥 方法", "咖啡　机", "Python教程"};
    const char* ends[] = {"价格", "推荐", "怎么样", "排行榜", "2024最新", "官网"};
    std::vector<text::Text> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int k = i % distinct;
        out.push_back(text::utf8ToLocal(std::string(stems[k % 8]) + ends[(k / 8) % 6] +
                                        std::to_string(k / 48)));
    }
    return out;
}

void BM_Normalise(benchmark::State& state) {
    const auto words = keywords(10'000, 10'000);
    std::string out;
    std::size_t bytes = 0;
    for (const auto& w : words) bytes += w.size();
    for (auto _ : state) {
        for (const auto& w : words) {
            sowmere::cli::normaliseKeywordInto(out, w);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Normalise);

// The baseline: the same words copied byte by byte into the same reused buffer.
void BM_CopyBaseline(benchmark::State& state) {
    const auto words = keywords(10'000, 10'000);
    std::string out;
    std::size_t bytes = 0;
    for (const auto& w : words) bytes += w.size();
    for (auto _ : state) {
        for (const auto& w : words) {
            out.clear();
            for (char c : w) out.push_back(c);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CopyBaseline);

// Ten parts of the window's export, made once per number of distinct keywords.
std::filesystem::path partsDir(int distinct) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("sowmere-bench-merge-" + std::to_string(distinct));
    if (std::filesystem::exists(dir / "done")) return dir;
    // Made by a child process: a child started later inherits this process's peak resident
    // memory as its own starting figure, so this one must stay small.
    const pid_t maker = fork();
    if (maker != 0) {
        int status = 0;
        waitpid(maker, &status, 0);
        return dir;
    }
    std::filesystem::create_directories(dir);
    const std::string header = text::utf8ToLocal("编号\t来源\t关键词\t收录\t违禁\r\n");
    const std::string source = text::utf8ToLocal("百度相关搜索手机");
    const std::string no = text::utf8ToLocal("否");
    const auto words = keywords(kParts * kRowsPerPart, distinct);
    for (int p = 0; p < kParts; ++p) {
        std::string bytes = header;
        for (int r = 0; r < kRowsPerPart; ++r) {
            bytes += std::to_string(r + 1) + "\t" + source + "\t" +
                     words[static_cast<std::size_t>(p * kRowsPerPart + r)] + "\t" +
                     std::to_string(1000 + r) + "\t" + no + "\t\r\n";
        }
        std::ofstream(dir / ("part-" + std::to_string(p) + ".tsv"), std::ios::binary) << bytes;
    }
    std::ofstream(dir / "done") << "";
    std::_Exit(0);
}

// Runs a command, returning its peak resident memory in MiB.
double runChild(std::vector<std::string> args, benchmark::State& state) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("cannot start the command");
        return 0;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the command failed");
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::vector<std::string> partPaths(const std::filesystem::path& dir) {
    std::vector<std::string> paths;
    for (int p = 0; p < kParts; ++p)
        paths.push_back((dir / ("part-" + std::to_string(p) + ".tsv")).string());
    return paths;
}

void merge(benchmark::State& state, std::vector<std::string> options) {
    const int distinct = static_cast<int>(state.range(0));
    const auto dir = partsDir(distinct);
    std::vector<std::string> args{SOWMERE_MINE_EXE, "merge", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", (dir / "all.out").string()});
    for (const auto& p : partPaths(dir)) args.push_back(p);
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, runChild(args, state));
    state.counters["peak_MiB"] = peak;
    state.counters["rows/s"] =
        benchmark::Counter(kParts * kRowsPerPart, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MergeKeepAll(benchmark::State& state) { merge(state, {}); }
void BM_MergeUnique(benchmark::State& state) { merge(state, {"--unique"}); }
void BM_MergeUniqueAllCsv(benchmark::State& state) { merge(state, {"--unique=all", "-f", "csv"}); }
BENCHMARK(BM_MergeKeepAll)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeUnique)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MergeUniqueAllCsv)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The baseline: the README's former awk line over the same parts (no duplicates dropped).
void BM_AwkBaseline(benchmark::State& state) {
    const auto dir = partsDir(static_cast<int>(state.range(0)));
    std::string script =
        "LC_ALL=C awk -F '\\t' -v OFS='\\t' 'FNR == 1 && NR != 1 { next } FNR > 1 { $1 = ++n } 1'";
    for (const auto& p : partPaths(dir)) script += " '" + p + "'";
    script += " > '" + (dir / "awk.out").string() + "'";
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, runChild({"/bin/sh", "-c", script}, state));
    state.counters["peak_MiB"] = peak;
    state.counters["rows/s"] =
        benchmark::Counter(kParts * kRowsPerPart, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AwkBaseline)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
