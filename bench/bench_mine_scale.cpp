// The headless command's batch at scale: peak memory for a million and five million seeds, the
// state file's bytes per engine-keyword, and the time a resume of a million-seed batch takes to
// reach its first new unit. The batch runs as the command runs it (the seed file read and
// decoded, the queue, the rows, failures and state written to files) over a page source that
// answers at once, so that what is measured is the command's own cost, not the network's. Each
// run is a child process, so that its peak resident size is its own.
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

#include "cli/Batch.h"
#include "cli/OutputTargets.h"
#include "cli/ResumeState.h"
#include "cli/SeedInput.h"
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
    double seconds = 0;  // of the batch's run, after the seeds were read
};

// The command's batch in a child: the seeds read and decoded from `seedPath`, the batch mined
// into `dir` (or resumed there), stopped after `stopAfter` seeds when not 0.
Figures runChild(const std::filesystem::path& dir, const std::string& seedPath, bool resume,
                 long long stopAfter) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const auto bytes = files::readFile(seedPath, std::size_t{1} << 30);
        std::vector<text::Text> seeds =
            std::move(cli::decodeSeeds(*bytes, cli::InputEncoding::Utf8).seeds);
        cli::Options options;
        options.engines = {0};
        options.delayMs = 0;
        const std::string out = (dir / "out.tsv").string();
        const std::string statePath = out + cli::kStateSuffix;
        cli::OutputFile output;
        cli::OutputFile failures;
        cli::OutputFile state;
        std::optional<cli::StateContents> resumed;
        bool made = false;
        const auto start = std::chrono::steady_clock::now();
        if (resume) {
            const auto stateBytes = files::readFile(statePath, std::size_t{1} << 30);
            cli::StateReading reading = cli::readState(*stateBytes);
            if (!reading.ok) ::_exit(2);
            if (!state.reopenAt(statePath, static_cast<long long>(stateBytes->size()))) ::_exit(2);
            output.setName(out);
            resumed = std::move(reading.contents);
        } else {
            if (!output.create(out, made) || !output.empty()) ::_exit(2);
            if (!state.create(statePath, made) || !state.empty()) ::_exit(2);
            output.write(cli::makeRowFormat(options.format)->header());
            state.write(cli::stateBatchLine(
                {{"seeds", std::to_string(seeds.size()) + " " + cli::digestOfTexts(seeds)}},
                output.bytesWritten(), 0));
        }
        const int devNull = ::open("/dev/null", O_WRONLY);
        failures.useStream(devNull, "/dev/null");
        InstantPages pages;
        CountingPacing pacing(stopAfter);
        cli::OutputFile terminal;
        cli::ProgressLine progress(terminal, false);
        cli::Batch batch(options, harvest::builtinEngines(), pages, pacing,
                         cli::BatchFiles{output, failures, false, &state}, progress);
        // A resume is timed to its first new unit: the replay of the records is what it costs.
        const cli::BatchOutcome outcome = batch.run(seeds, resumed ? &*resumed : nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Figures figures;
        figures.seconds = seconds;
        figures.units = outcome.counts.seedsDone;
        (void)!::write(pipeFds[1], &figures, sizeof figures);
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
// runs (taken one seed before its end, when the state is at its largest).
void BM_MineBatchMemory(benchmark::State& state) {
    const long long seeds = state.range(0);
    const auto dir = std::filesystem::temp_directory_path() / "sowmere-bench-scale";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string seedPath = (dir / "seeds.txt").string();
    const std::string file = seedFile(seeds);
    std::ofstream(seedPath, std::ios::binary) << file;
    Figures figures;
    for (auto _ : state) {
        figures = runChild(dir, seedPath, false, seeds - 1);
    }
    state.counters["seed_file_MB"] = static_cast<double>(file.size()) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(figures.peakKb) / 1024.0;
    state.counters["peak_bytes/seed"] = static_cast<double>(figures.peakKb) * 1024.0 / seeds;
    state.counters["state_bytes/unit"] =
        static_cast<double>(figures.stateBytes) / static_cast<double>(figures.units);
    state.counters["run_s"] = figures.seconds;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MineBatchMemory)
    ->Arg(1'000'000)
    ->Arg(5'000'000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// A million-seed batch stopped one seed before its end, then resumed: the time from start to the
// end of the batch, most of it reading the state and replaying its records.
void BM_MineResumeMillionSeeds(benchmark::State& state) {
    const long long seeds = 1'000'000;
    const auto dir = std::filesystem::temp_directory_path() / "sowmere-bench-resume";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string seedPath = (dir / "seeds.txt").string();
    std::ofstream(seedPath, std::ios::binary) << seedFile(seeds);
    Figures first;
    Figures resumed;
    for (auto _ : state) {
        first = runChild(dir, seedPath, false, seeds - 1);
        resumed = runChild(dir, seedPath, true, 0);
    }
    state.counters["first_run_s"] = first.seconds;
    state.counters["resume_s"] = resumed.seconds;
    state.counters["resume_peak_MB"] = static_cast<double>(resumed.peakKb) / 1024.0;
    state.counters["state_MB"] = static_cast<double>(first.stateBytes) / 1e6;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MineResumeMillionSeeds)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
