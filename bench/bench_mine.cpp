// The headless command's processor time per page on Baidu-sized pages (the development site's
// Baidu page with its results padded to a real page's size), measured on the real executable
// as a child process, beside the same harvest made in this process through the same harvester
// and fetcher with a host that only keeps the rows: what the command adds (output, state
// records, start-up) is the difference.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DevSite.h"
#include "ResultPage.h"
#include "harvest/Engines.h"
#include "harvest/HarvestHost.h"
#include "harvest/RunState.h"
#include "httpserver/HttpTestServer.h"
#include "net/PageFetcher.h"
#include "text/CodePage.h"

extern char** environ;

using namespace sowmere;

namespace {

// Each page gets 300 << 10 = 307,200 bytes of filler, so every page the site serves is at least
// that size.
constexpr std::size_t kPageBytes = 300 << 10;

// Both benchmarks use the same twenty seeds: the command reads them from a file as UTF-8 lines,
// and the in-process run converts each one with utf8ToLocal.
std::vector<std::string> seedsUtf8() {
    const char* words[] = {"手机", "电脑", "旅游", "英语", "汽车", "房价", "减肥",
                           "美食", "电影", "游戏", "考研", "股票", "装修", "宠物",
                           "相机", "耳机", "跑步", "咖啡", "钢琴", "花园"};
    return {std::begin(words), std::end(words)};
}

// Baidu's pages, each padded with a real page's worth of results before its own.
class BaiduSizedSite {
public:
    BaiduSizedSite() {
        // Every request is answered by the development site, then padded. requests and bytes are
        // atomic because the handler updates them while the benchmark thread resets and reads
        // them.
        m_server.setDefaultHandler([this](const testing::HttpRequest& request) {
            ++requests;
            const auto reply = m_site.answer(request.pathWithQuery(), request.host);
            std::string body = reply.body;
            const std::size_t at = body.find("<body>\n");
            // The offset 7 is the length of "<body>\n", so the filler lands just after that
            // newline and ahead of the page's own results. A reply without that marker is sent
            // unpadded.
            if (at != std::string::npos) body.insert(at + 7, m_filler);
            bytes += body.size();
            return testing::HttpResponse::ok(std::move(body), "text/html; charset=utf-8");
        });
    }
    std::string origin() const { return m_server.origin(); }
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> bytes{0};

private:
    // m_site and m_filler are declared before m_server, so they are destroyed after it. The
    // handler captures this and reads both, so they must outlive the server.
    devserver::DevSite m_site{"maker.invalid", ""};
    std::string m_filler = bench::makeUtf8Page(kPageBytes);
    testing::HttpTestServer m_server;
};

// For example, 1 s and 500000 µs gives 1.5.
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Processor time of the calling thread.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The command is spawned and its user plus system time is read back through wait4. That time is
// divided by the pages the site answered, so the command's start-up and output costs fall into the
// per-page figure.
void BM_MineCommandCpuPerPage(benchmark::State& state) {
    BaiduSizedSite site;
    const auto dir = std::filesystem::temp_directory_path() / "sowmere-bench-mine";
    std::filesystem::create_directories(dir);
    {
        std::ofstream seeds(dir / "seeds.txt", std::ios::binary | std::ios::trunc);
        for (const std::string& s : seedsUtf8()) seeds << s << "\n";
    }
    const std::string seedsPath = (dir / "seeds.txt").string();
    const std::string outPath = (dir / "out.tsv").string();
    std::vector<std::string> args{SOWMERE_MINE_EXE, "-q", "-d",      "0",  "-e",
                                  "baidu",          "-i", seedsPath, "-o", outPath};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child sees only these two variables, so no no_proxy from this process can send requests
    // past the site.
    std::vector<std::string> env{"http_proxy=" + site.origin(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    double cpu = 0;
    std::size_t pages = 0;
    for (auto _ : state) {
        // Resetting the count here lets pages add only this run's requests.
        site.requests = 0;
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            state.SkipWithError("cannot start sowmere-mine");
            return;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sowmere-mine failed");
            return;
        }
        // For example, three runs totalling 0.6 s over 60 pages give 10,000 µs per page.
        cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        pages += site.requests;
    }
    state.counters["cpu_us/page"] = cpu * 1e6 / static_cast<double>(pages);
    state.counters["pages/run"] =
        static_cast<double>(pages) / static_cast<double>(state.iterations());
    // bytes is never reset, so it totals every run, just as pages does, and the ratio stays per
    // page.
    state.counters["KB/page"] =
        static_cast<double>(site.bytes) / 1024.0 / static_cast<double>(pages);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MineCommandCpuPerPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The window side reduced to keeping the rows.
class RowsHost final : public harvest::HarvestHost {
public:
    bool longTailTicked() override { return false; }
    int readDelayBox() override { return 0; }
    void processPendingEvents() override {}
    void delayWithEvents(int) override {}
    void appendRow() override { rows.emplace_back(); }
    int rowCount() override { return static_cast<int>(rows.size()); }
    void setCell(int row, int column, std::string_view text) override {
        rows[row][column] = std::string(text);
    }
    std::vector<std::array<std::string, 5>> rows;
};

void BM_HarvestInProcessCpuPerPage(benchmark::State& state) {
    BaiduSizedSite site;
    setenv("http_proxy", site.origin().c_str(), 1);
    // Both variables are cleared so that no host bypasses the proxy and every request reaches the
    // padded site.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    net::PageFetcher fetcher;
    RowsHost host;
    harvest::RunState runState;
    runState.stopRequested = 0;
    auto engineSlots = harvest::makeEngineSlots(fetcher, runState, host);

    double cpu = 0;
    std::size_t pages = 0;
    for (auto _ : state) {
        site.requests = 0;
        host.rows.clear();
        // Thread processor time leaves out work done on other threads, so what is counted is the
        // client's side of each fetch.
        const double start = threadCpuSeconds();
        for (const std::string& seed : seedsUtf8()) {
            runState.currentKeyword = text::utf8ToLocal(seed);
            // Only the first slot harvests, once per seed, with currentKeyword set beforehand
            // because that is where the slot reads its keyword.
            engineSlots[0]->harvest();
        }
        cpu += threadCpuSeconds() - start;
        pages += site.requests;
    }
    state.counters["cpu_us/page"] = cpu * 1e6 / static_cast<double>(pages);
    state.counters["pages/run"] =
        static_cast<double>(pages) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HarvestInProcessCpuPerPage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
