// The segmenter and the roots command. `words` against the reference segmenter's command line
// (the Python original, dictionary mode) on the same file of 200,000 keywords, side by side, both
// as child processes with their start-up; the cut in process; the dictionary's size mapped and
// resident. `roots` on a part of 10^6 distinct keywords (wall time and peak resident memory from
// wait4).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "segment/Dictionary.h"
#include "segment/Segmenter.h"
#include "text/CodePage.h"

extern char** environ;

using namespace sowmere;

namespace {

// The real keywords of the segmenter's tests (related searches of real pages and the
// development server's), one a line.
std::vector<std::string> realKeywords() {
    std::ifstream in(SOWMERE_KEYWORDS_FILE);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// 200,000 lines: a real keyword, now and then followed by a second one, as deeper harvests
// give long tails.
const std::filesystem::path& wordsInput() {
    static const std::filesystem::path path = [] {
        const auto p = std::filesystem::temp_directory_path() / "sowmere-bench-words.txt";
        const auto words = realKeywords();
        std::mt19937 dice(7);
        std::ofstream out(p, std::ios::binary);
        for (int i = 0; i < 200'000; ++i) {
            out << words[dice() % words.size()];
            if (dice() % 10 < 3) out << words[dice() % words.size()];
            out << '\n';
        }
        return p;
    }();
    return path;
}

// Runs a command; its peak resident memory in MiB.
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

void cutFile(benchmark::State& state, const std::string& command) {
    const std::string script = command + " < '" + wordsInput().string() + "' > /dev/null";
    runChild({"/bin/sh", "-c", script}, state);  // warm: caches and page cache
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, runChild({"/bin/sh", "-c", script}, state));
    state.counters["peak_MiB"] = peak;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(wordsInput())));
}

void BM_ReferenceCutCommand(benchmark::State& state) {
    cutFile(state, "/usr/bin/python3 -m jieba -n -q");
}
void BM_WordsCommand(benchmark::State& state) {
    cutFile(state, std::string(SOWMERE_MINE_EXE) + " words");
}
BENCHMARK(BM_ReferenceCutCommand)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WordsCommand)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

long residentKiB() {
    std::ifstream in("/proc/self/statm");
    long size = 0;
    long resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The cut alone, in process, over the same lines; and what the dictionary costs: its file,
// and the memory it holds resident once mapped, checked and used.
void BM_Cut(benchmark::State& state) {
    std::ifstream in(wordsInput(), std::ios::binary);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (std::string line; std::getline(in, line);) {
        bytes += line.size() + 1;
        lines.push_back(std::move(line));
    }
    const long before = residentKiB();
    const segment::Dictionary dictionary = segment::Dictionary::open(SOWMERE_DICTIONARY_FILE);
    segment::Segmenter segmenter(dictionary);
    std::vector<std::string_view> words;
    for (const std::string& line : lines) {
        words.clear();
        segmenter.cut(line, words);
    }
    const long after = residentKiB();
    for (auto _ : state) {
        for (const std::string& line : lines) {
            words.clear();
            segmenter.cut(line, words);
            benchmark::DoNotOptimize(words.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["dictionary_file_MiB"] =
        static_cast<double>(dictionary.byteSize()) / (1024.0 * 1024.0);
    state.counters["dictionary_resident_MiB"] = static_cast<double>(after - before) / 1024.0;
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond);

// One part of the window's export with 10^6 distinct keywords: each real keyword followed by
// another, seeded by the first (so the seed's words are set aside as the command does).
const std::filesystem::path& rootsInput() {
    static const std::filesystem::path path = [] {
        const auto p = std::filesystem::temp_directory_path() / "sowmere-bench-roots.tsv";
        if (std::filesystem::exists(p)) return p;
        // Made by a child: a child started later inherits this process's peak resident memory.
        const pid_t maker = fork();
        if (maker != 0) {
            int status = 0;
            waitpid(maker, &status, 0);
            return p;
        }
        const auto words = realKeywords();
        std::string bytes = text::utf8ToLocal("编号\t来源\t关键词\t收录\t违禁\r\n");
        const std::string label = text::utf8ToLocal("百度相关：");
        const std::string no = text::utf8ToLocal("否");
        long long serial = 0;
        for (std::size_t i = 0; i < words.size() && serial < 1'000'000; ++i) {
            const std::string seed = text::utf8ToLocal(words[i]);
            for (std::size_t j = 0; j < words.size() && serial < 1'000'000; ++j) {
                if (i == j) continue;
                ++serial;
                bytes += std::to_string(serial) + "\t" + label + seed + "\t" + seed +
                         text::utf8ToLocal(words[j]) + "\t" + std::to_string(serial % 99991) +
                         "\t" + no + "\t\r\n";
            }
        }
        std::ofstream(p.string() + ".tmp", std::ios::binary) << bytes;
        std::filesystem::rename(p.string() + ".tmp", p);
        std::_Exit(0);
    }();
    return path;
}

void roots(benchmark::State& state, const std::string& extension) {
    const std::string out =
        (std::filesystem::temp_directory_path() / ("sowmere-bench-roots-out" + extension)).string();
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, runChild({SOWMERE_MINE_EXE, "roots", "-q", "--min-keywords", "5",
                                        "-o", out, rootsInput().string()},
                                       state));
    }
    state.counters["peak_MiB"] = peak;
    state.counters["keywords/s"] =
        benchmark::Counter(1'000'000, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_RootsCsv(benchmark::State& state) { roots(state, ".csv"); }
void BM_RootsWorkbook(benchmark::State& state) { roots(state, ".xlsx"); }
BENCHMARK(BM_RootsCsv)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RootsWorkbook)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
