// The headless command's batch at scale: peak memory for a million and five million seeds, the
// state file's bytes per engine-keyword, and the time a resume of a million-seed batch takes.
// The batch runs as the command runs it (the seed file read in pieces into the queue, the rows,
// failures and state written to files, the state read a line at a time on resume) over a page
// source that answers at once, so that what is measured is the command's own cost, not the
// network's. Side by side, the baseline: the seeds and the state read whole and held, as the
// command did before it streamed them. Each run is a child process, so that its peak resident
// size is its own.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch/Batch.h"
#include "cli/batch/KeywordQueue.h"
#include "cli/io/OutputTargets.h"
#include "cli/io/SeedInput.h"
#include "cli/resume/ResumeState.h"
#include "files/ReadFile.h"
#include "harvest/Engines.h"
#include "text/CodePage.h"

using namespace sowmere;

namespace {

// A page for every fetch at once, one that does not mention the keyword: each unit is one fetch,
// one failure line and one record in the state file, the least a unit costs.
class InstantPages final : public net::PageSource {
public:
    text::Text fetchText(std::string_view url) override { return text::Text(url); }
    text::Text fetchPage(std::string_view url) override { return text::Text(url); }
};

// Stops the batch after `stopAfter` seed pauses (0: never).
class CountingPacing final : public cli::Pacing {
public:
    explicit CountingPacing(long long stopAfter) : m_stopAfter(stopAfter) {}
    bool stopRequested() override { return m_stopAfter > 0 && m_pauses >= m_stopAfter; }
    void wait(int) override { ++m_pauses; }

private:
    long long m_stopAfter;
    long long m_pauses = 0;
};

// Distinct seeds, Chinese keywords of three to six characters, as a seed file holds them.
std::string seedFile(long long count) {
    const char* words[] = {"手机", "电脑", "旅游", "英语", "汽车", "房价", "减肥", "美食",
                           "电影", "游戏", "考研", "股票", "装修", "宠物", "相机", "耳机"};
    std::string file;
    for (long long i = 0; i < count; ++i) {
        file += words[i % 16];
        file += words[(i / 16) % 16];
        file += std::to_string(i / 256);
        file += '\n';
    }
    return file;
}

struct Figures {
    long long peakKb = 0;
    long long stateBytes = 0;
    long long units = 0;
    double seconds = 0;  // of the whole batch: its seeds read, its state read, its run
};

enum class Reading { Streamed, Whole };

// The command's batch in a child: the seeds read and decoded from `seedPath`, the batch mined
// into `dir` (or resumed there), stopped after `stopAfter` seeds when not 0.
Figures runChild(const std::filesystem::path& dir, const std::string& seedPath, bool resume,
                 long long stopAfter, Reading reading) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        cli::Options options;
        options.engines = {0};
        options.delayMs = 0;
        options.inputFiles = {seedPath};
        const auto& engines = harvest::builtinEngines();
        const auto start = std::chrono::steady_clock::now();
        cli::KeywordQueue queue(engines, cli::queueLimits(options));
        std::vector<text::Text> seeds;
        cli::TextDigest digest;
        long long seedCount = 0;
        if (reading == Reading::Whole) {
            const auto bytes = files::readFile(seedPath, std::size_t{1} << 30);
            seeds = std::move(cli::decodeSeeds(*bytes, cli::InputEncoding::Utf8).seeds);
            seedCount = static_cast<long long>(seeds.size());
            for (const text::Text& seed : seeds) digest.add(seed);
        } else {
            std::vector<std::string> inputs;
            cli::eachBatchSeed(
                options, inputs,
                [&](text::Text&& seed) {
                    ++seedCount;
                    digest.add(seed);
                    queue.addSeed(seed, options.engines);
                },
                [](std::string) {});
        }
        const std::string out = (dir / "out.tsv").string();
        const std::string statePath = out + cli::kStateSuffix;
        cli::OutputFile output;
        cli::OutputFile failures;
        cli::OutputFile state;
        std::optional<cli::StateContents> whole;
        std::optional<cli::ResumedBatch> streamed;
        std::FILE* replay = nullptr;
        std::optional<cli::StateReader> replayReader;
        bool made = false;
        if (resume && reading == Reading::Whole) {
            const auto stateBytes = files::readFile(statePath, std::size_t{1} << 30);
            auto read = cli::readState(*stateBytes);
            if (!read || cli::stateInconsistency(*read)) ::_exit(2);
            if (!state.reopenAt(statePath, static_cast<long long>(stateBytes->size()))) ::_exit(2);
            output.setName(out);
            whole = std::move(*read);
        } else if (resume) {
            // As the command does: one pass that checks and sums up, then the records read
            // again as the batch comes to their units.
            std::FILE* scan = std::fopen(statePath.c_str(), "rb");
            if (scan == nullptr) ::_exit(2);
            auto from = [](std::FILE* f) {
                return [f](char* to, std::size_t n) { return std::fread(to, 1, n, f); };
            };
            cli::StateReader reader(from(scan), -1);
            cli::StateContents head;
            reader.readBatchLine(head);
            cli::StateSummary summary = cli::summariseState(head);
            cli::StateChecker checker(head.outputBytes);
            cli::UnitRecord unit;
            while (reader.next(unit)) {
                if (checker.check(unit)) ::_exit(2);
                summary.add(unit);
            }
            std::fclose(scan);
            if (!state.reopenAt(statePath, reader.wholeBytes())) ::_exit(2);
            output.setName(out);
            replay = std::fopen(statePath.c_str(), "rb");
            if (replay == nullptr) ::_exit(2);
            replayReader.emplace(from(replay), reader.wholeBytes());
            replayReader->readBatchLine(head);
            streamed = cli::ResumedBatch{
                std::move(summary),
                [&replayReader](cli::UnitRecord& record) { return replayReader->next(record); }};
        } else {
            if (!output.create(out, made) || !output.empty()) ::_exit(2);
            if (!state.create(statePath, made) || !state.empty()) ::_exit(2);
            output.write(cli::makeRowFormat(options.format)->header());
            state.write(
                cli::stateBatchLine({{"seeds", std::to_string(seedCount) + " " + digest.hex()}},
                                    output.bytesWritten(), 0));
        }
        const int devNull = ::open("/dev/null", O_WRONLY);
        failures.useStream(devNull, "/dev/null");
        InstantPages pages;
        CountingPacing pacing(stopAfter);
        cli::OutputFile terminal;
        cli::ProgressLine progress(terminal, false);
        cli::Batch batch(options, engines, pages, pacing,
                         cli::BatchFiles{output, failures, false, &state}, progress, &queue);
        const cli::BatchOutcome outcome = reading == Reading::Whole
                                              ? batch.run(seeds, whole ? &*whole : nullptr)
                                              : batch.run(streamed ? &*streamed : nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Figures figures;
        figures.seconds = seconds;
        figures.units = outcome.counts.seedsDone;
        (void)!::write(pipeFds[1], &figures, sizeof figures);
        if (replay != nullptr) std::fclose(replay);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    Figures figures;
    (void)!::read(pipeFds[0], &figures, sizeof figures);
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    figures.peakKb = usage.ru_maxrss;
    std::error_code error;
    figures.stateBytes = static_cast<long long>(
        std::filesystem::file_size(dir / ("out.tsv" + std::string(cli::kStateSuffix)), error));
    return figures;
}

// Peak memory of a whole batch of N seeds on one engine, and its state file's size while it
// runs (taken one seed before its end, when the state is at its largest). Second argument: 0
// streamed, 1 the baseline held whole.
void BM_MineBatchMemory(benchmark::State& state) {
    const long long seeds = state.range(0);
    const Reading reading = state.range(1) == 0 ? Reading::Streamed : Reading::Whole;
    const auto dir = std::filesystem::temp_directory_path() / "sowmere-bench-scale";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string seedPath = (dir / "seeds.txt").string();
    // Written, then let go of: a child's peak counts what it shares with this process.
    std::size_t fileBytes = 0;
    {
        const std::string file = seedFile(seeds);
        fileBytes = file.size();
        std::ofstream(seedPath, std::ios::binary) << file;
    }
    Figures figures;
    for (auto _ : state) {
        figures = runChild(dir, seedPath, false, seeds - 1, reading);
    }
    state.counters["seed_file_MB"] = static_cast<double>(fileBytes) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(figures.peakKb) / 1024.0;
    state.counters["peak_bytes/seed"] = static_cast<double>(figures.peakKb) * 1024.0 / seeds;
    state.counters["state_bytes/unit"] =
        static_cast<double>(figures.stateBytes) / static_cast<double>(figures.units);
    state.counters["run_s"] = figures.seconds;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MineBatchMemory)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({5'000'000, 0})
    ->Args({5'000'000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// A million-seed batch stopped one seed before its end, then resumed: the time from start to the
// end of the batch, most of it reading the state and replaying its records.
void BM_MineResumeMillionSeeds(benchmark::State& state) {
    const long long seeds = 1'000'000;
    const Reading reading = state.range(0) == 0 ? Reading::Streamed : Reading::Whole;
    const auto dir = std::filesystem::temp_directory_path() / "sowmere-bench-resume";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string seedPath = (dir / "seeds.txt").string();
    std::ofstream(seedPath, std::ios::binary) << seedFile(seeds);
    Figures first;
    Figures resumed;
    for (auto _ : state) {
        first = runChild(dir, seedPath, false, seeds - 1, reading);
        resumed = runChild(dir, seedPath, true, 0, reading);
    }
    state.counters["first_run_s"] = first.seconds;
    state.counters["resume_s"] = resumed.seconds;
    state.counters["resume_peak_MB"] = static_cast<double>(resumed.peakKb) / 1024.0;
    state.counters["state_MB"] = static_cast<double>(first.stateBytes) / 1e6;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MineResumeMillionSeeds)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The queue alone taking N distinct seeds (and every tenth again, a repeat to drop): its index kept
// in memory up to 8 MB and moved out to a sorted file beyond (0), against an index all in memory
// (1), the cost of the bounded memory.
void BM_QueueSeeds(benchmark::State& state) {
    const long long seeds = state.range(0);
    const std::size_t slots =
        state.range(1) == 0 ? cli::KeywordQueue::kSlotsInMemory : std::size_t{1} << 26;
    std::vector<std::string> keywords;
    {
        const std::string file = seedFile(seeds);
        for (std::size_t at = 0; at < file.size();) {
            const std::size_t end = file.find('\n', at);
            keywords.push_back(text::utf8ToLocal(file.substr(at, end - at)));
            at = end + 1;
        }
    }
    for (auto _ : state) {
        cli::KeywordQueue queue(harvest::builtinEngines(), {}, slots);
        for (const std::string& keyword : keywords) queue.addSeed(keyword, {0});
        for (std::size_t i = 0; i < keywords.size(); i += 10) queue.addSeed(keywords[i], {0});
        if (queue.size() != keywords.size()) state.SkipWithError("a seed lost or doubled");
    }
    state.counters["per_seed"] =
        benchmark::Counter(static_cast<double>(seeds) * 1.1,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueueSeeds)
    ->Args({5'000'000, 0})
    ->Args({5'000'000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
