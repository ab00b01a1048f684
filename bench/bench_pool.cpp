// The proxy pool at scale: 64 clients on loopback, each a development-site proxy in front of
// Baidu's pages (padded to a real page's size), the real sowmere-mine as a child process with a
// delay of 1000 ms and one engine. Pages per second against the pacing bound (64 a second), the
// processor time per page beside one client's on the same pages, the peak memory at a quarter
// of the pages and at all of them (flat: it does not grow with the batch), then the same batch
// with a quarter of the proxies blocking after 20 requests a minute: every unit done, the output
// equal to the one client's, and the time it took.
//
// SOWMERE_POOL_PAGES sets the pages of the full batch (default 6400); each run takes about that
// many pages divided by 64 seconds.
//
// Measured on a shared 2-core machine, 300 KB pages: 6935 pages in 110 s, 63.0 pages/s (bound
// 64); 545 us of processor time per page, against 273 us for one client without pauses and
// 1143 us for one client at the same delay (its sleep in slices); peak memory 106 MB at 1714
// pages and 113 MB at 6935 (each client keeps a page-sized buffer). With 16 proxies blocking:
// 137 s, 32 bans, output equal, no failure line.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DevSite.h"
#include "ResultPage.h"
#include "Serve.h"
#include "httpserver/HttpTestServer.h"

extern char** environ;

using namespace sowmere;

namespace {

constexpr int kProxies = 64;
constexpr std::size_t kPageBytes = 300 << 10;
// Pages of one unit (a seed page and one count page per suggestion) on the development site's
// Baidu, for the seeds below: measured, about twelve.
constexpr double kPagesPerSeed = 12.0;

long long fullPages() {
    const char* set = std::getenv("SOWMERE_POOL_PAGES");
    return set ? std::atoll(set) : 6400;
}

// Distinct seeds: two words each, from two lists.
std::string seedFile(std::size_t count) {
    const char* first[] = {"手机", "电脑", "旅游", "英语", "汽车", "房价", "减肥", "美食",
                           "电影", "游戏", "考研", "股票", "装修", "宠物", "相机", "耳机",
                           "跑步", "咖啡", "钢琴", "花园", "手表", "书包", "鞋子", "帽子"};
    const char* second[] = {"北京",   "上海", "广州", "深圳", "杭州", "成都", "武汉", "南京",
                            "西安",   "重庆", "天津", "苏州", "长沙", "郑州", "青岛", "厦门",
                            "昆明",   "大连", "宁波", "合肥", "福州", "济南", "沈阳", "哈尔滨",
                            "石家庄", "南宁", "贵阳", "兰州", "太原", "海口"};
    std::string file;
    std::size_t n = 0;
    for (const char* b : second) {
        for (const char* a : first) {
            if (n++ == count) return file;
            file += std::string(b) + a + "\n";
        }
    }
    return file;
}

// The proxies: each answers Baidu's page padded to a real page's size; those given a ban window
// answer as a blocked client past its limit (the verification page, a 429, or a redirect to it,
// by turns).
class Proxies {
public:
    Proxies(int count, int banning, int banAfter) {
        const devserver::BlockStyle styles[] = {devserver::BlockStyle::VerificationPage,
                                                devserver::BlockStyle::TooManyRequests,
                                                devserver::BlockStyle::Redirect};
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<testing::HttpTestServer>();
            server->setRecording(false);
            std::shared_ptr<devserver::BanWindow> bans;
            if (i < banning) {
                bans = std::make_shared<devserver::BanWindow>(banAfter, std::chrono::minutes(1));
            }
            const devserver::BlockStyle style = styles[i % 3];
            server->setDefaultHandler([this, bans, style](const testing::HttpRequest& request) {
                ++requests;
                if (bans && request.path != "/verify" && bans->blocked()) {
                    return devserver::toResponse(
                        devserver::blockedReply(style, request.pathWithQuery(), request.host));
                }
                auto reply = m_site.answer(request.pathWithQuery(), request.host);
                const std::size_t at = reply.body.find("<body>\n");
                if (at != std::string::npos) reply.body.insert(at + 7, m_filler);
                return devserver::toResponse(reply);
            });
            m_servers.push_back(std::move(server));
        }
    }
    std::string file() const {
        std::string out;
        for (const auto& s : m_servers) out += s->origin() + "\n";
        return out;
    }
    std::string first() const { return m_servers.front()->origin(); }
    std::atomic<long long> requests{0};

private:
    devserver::DevSite m_site{"maker.invalid", ""};
    std::string m_filler = bench::makeUtf8Page(kPageBytes);
    std::vector<std::unique_ptr<testing::HttpTestServer>> m_servers;
};

struct Run {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    long maxRssKb = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

Run mine(std::vector<std::string> args, const std::vector<std::string>& env) {
    args.insert(args.begin(), SOWMERE_MINE_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    envStrings.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Dir {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "sowmere-bench-pool";
    Dir() { std::filesystem::create_directories(path); }
    ~Dir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary | std::ios::trunc) << bytes;
        return (path / name).string();
    }
    std::string at(const std::string& name) const { return (path / name).string(); }
};

// One client over the same pages, without pauses (they cost no processor time): the baseline
// of processor time per page, and the output every pool run must write.
void oneClient(const Dir& dir, Proxies& proxies, const std::string& seeds, const std::string& out,
               Run& run, long long& pages) {
    proxies.requests = 0;
    run = mine({"-q", "-d", "0", "-e", "baidu", "-i", seeds, "-o", dir.at(out)},
               {"http_proxy=" + proxies.first()});
    pages = proxies.requests;
}

void report(benchmark::State& state, const Run& run, long long pages, const char* prefix = "") {
    const std::string p = prefix;
    state.counters[p + "pages"] = static_cast<double>(pages);
    state.counters[p + "pages/s"] = static_cast<double>(pages) / run.wall;
    state.counters[p + "cpu_us/page"] = run.cpu * 1e6 / static_cast<double>(pages);
    state.counters[p + "maxrss_MB"] = static_cast<double>(run.maxRssKb) / 1024.0;
    state.counters[p + "wall_s"] = run.wall;
}

// 64 clients at 1000 ms, a quarter of the batch and then all of it, beside one client.
void BM_Pool64Paced(benchmark::State& state) {
    Proxies proxies(kProxies, 0, 0);
    Dir dir;
    const std::string list = dir.write("proxies.txt", proxies.file());
    const auto seedsFor = [](long long pages) {
        return static_cast<std::size_t>(static_cast<double>(pages) / kPagesPerSeed + 0.5);
    };
    for (auto _ : state) {
        const std::string seeds = dir.write("seeds.txt", seedFile(seedsFor(fullPages())));
        Run single;
        long long singlePages = 0;
        oneClient(dir, proxies, seeds, "one.tsv", single, singlePages);
        if (!single.ok) {
            state.SkipWithError("one client failed");
            return;
        }
        report(state, single, singlePages, "one_");

        // One client as it runs at the same delay, over a few seeds (a minute): the processor
        // time per page it spends, sleeping between pages included.
        const std::string few = dir.write("few.txt", seedFile(5));
        proxies.requests = 0;
        const Run paced =
            mine({"-q", "-d", "1000", "-e", "baidu", "-i", few, "-o", dir.at("few.tsv")},
                 {"http_proxy=" + proxies.first()});
        if (!paced.ok) {
            state.SkipWithError("the paced client failed");
            return;
        }
        report(state, paced, proxies.requests, "paced_one_");

        const std::string quarter = dir.write("quarter.txt", seedFile(seedsFor(fullPages() / 4)));
        proxies.requests = 0;
        const Run small = mine({"-q", "-d", "1000", "-e", "baidu", "-i", quarter, "-o",
                                dir.at("quarter.tsv"), "--proxies", list},
                               {});
        if (!small.ok) {
            state.SkipWithError("the quarter batch failed");
            return;
        }
        report(state, small, proxies.requests, "quarter_");

        proxies.requests = 0;
        const Run pool = mine({"-q", "-d", "1000", "-e", "baidu", "-i", seeds, "-o",
                               dir.at("pool.tsv"), "--proxies", list},
                              {});
        if (!pool.ok) {
            state.SkipWithError("the pool batch failed");
            return;
        }
        report(state, pool, proxies.requests);
        state.counters["bound_pages/s"] = kProxies;
        state.counters["equal"] = readFile(dir.at("pool.tsv")) == readFile(dir.at("one.tsv"));
    }
}
BENCHMARK(BM_Pool64Paced)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same batch with 16 of the 64 proxies blocking after 20 requests a minute (the default
// cooldown: a minute, doubling).
void BM_Pool64QuarterBlocking(benchmark::State& state) {
    Proxies proxies(kProxies, kProxies / 4, 20);
    Proxies reference(1, 0, 0);
    Dir dir;
    const std::string list = dir.write("proxies.txt", proxies.file());
    for (auto _ : state) {
        const std::string seeds = dir.write(
            "seeds.txt", seedFile(static_cast<std::size_t>(fullPages() / kPagesPerSeed + 0.5)));
        Run single;
        long long singlePages = 0;
        oneClient(dir, reference, seeds, "one.tsv", single, singlePages);
        proxies.requests = 0;
        const Run pool = mine(
            {"-q", "-d", "1000", "-e", "baidu", "-i", seeds, "-o", dir.at("pool.tsv"), "--failures",
             dir.at("failed.txt"), "--proxies", list, "--stats", dir.at("stats.json")},
            {});
        if (!single.ok || !pool.ok) {
            state.SkipWithError("a batch failed");
            return;
        }
        report(state, pool, proxies.requests);
        state.counters["equal"] = readFile(dir.at("pool.tsv")) == readFile(dir.at("one.tsv"));
        state.counters["failure_lines"] =
            static_cast<double>(readFile(dir.at("failed.txt")).size());
        const std::string stats = readFile(dir.at("stats.json"));
        const auto at = stats.rfind("\"bans\": ");
        state.counters["bans"] = at == std::string::npos ? -1 : std::atof(stats.c_str() + at + 8);
    }
}
BENCHMARK(BM_Pool64QuarterBlocking)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Dropdown asks: Baidu's dropdown with the letter variants (53 asks a seed), no count pages, at
// a delay of 200 ms, one client beside 16 proxies (the bound: 5 asks a second a client). Asks
// per second each, their ratio, and whether the outputs are equal.
//
// Measured on the shared 2-core machine (load about 10): 212 asks each, outputs equal; one
// client 0.71 asks/s (it pauses after every suggestion of an answer, as the window does, so an
// answer of seven suggestions costs 1.4 s), the pool 71.2 asks/s against its bound of 80 (each
// client waits the delay between its requests to a host, not between suggestions): 100 times
// as fast.
void BM_Pool16DropdownAsks(benchmark::State& state) {
    constexpr int kAskProxies = 16;
    Proxies proxies(kAskProxies, 0, 0);
    Dir dir;
    const std::string list = dir.write("proxies.txt", proxies.file());
    const std::string seeds = dir.write("seeds.txt", seedFile(4));
    const std::vector<std::string> batch = {"-q",      "-d",          "200",      "-e",
                                            "baidu",   "--sources",   "dropdown", "--variants",
                                            "letters", "--no-counts", "-i",       seeds};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    for (auto _ : state) {
        proxies.requests = 0;
        const Run single = mine(with({"-o", dir.at("one.tsv")}), {"http_proxy=" + proxies.first()});
        const long long singleAsks = proxies.requests;
        proxies.requests = 0;
        const Run pool = mine(with({"-o", dir.at("pool.tsv"), "--proxies", list}), {});
        if (!single.ok || !pool.ok) {
            state.SkipWithError("a batch failed");
            return;
        }
        state.counters["one_asks"] = static_cast<double>(singleAsks);
        state.counters["one_asks/s"] = static_cast<double>(singleAsks) / single.wall;
        state.counters["pool_asks"] = static_cast<double>(proxies.requests);
        state.counters["pool_asks/s"] = static_cast<double>(proxies.requests) / pool.wall;
        state.counters["speedup"] = single.wall / pool.wall;
        state.counters["bound_asks/s"] = kAskProxies * 5;
        state.counters["equal"] = readFile(dir.at("pool.tsv")) == readFile(dir.at("one.tsv"));
    }
}
BENCHMARK(BM_Pool16DropdownAsks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
