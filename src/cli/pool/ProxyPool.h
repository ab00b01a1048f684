// sowmere-mine's proxy pool: each proxy one client, paced on its own, cooled down when blocked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/batch/UnitHarvest.h"
#include "cli/options/CountPolicy.h"
#include "cli/options/Refusal.h"
#include "cli/pool/PoolClient.h"
#include "harvest/Engines.h"
#include "net/PageFetcher.h"

namespace sowmere::cli {

class Pacing;

struct PoolSettings {
    std::vector<std::string> proxies;  // URLs, each once
    int delayMs = 1000;                // per proxy and engine: at most one page per delay
    bool longTail = false;
    CountPolicy counts;  // the count pages a unit needs, as the batch wants them
    // A blocked proxy rests from the engine that blocked it for `cooldownMin`, doubling with
    // every block in a row up to `cooldownMax`, each time give or take a fifth at random.
    std::chrono::milliseconds cooldownMin{60'000};
    std::chrono::milliseconds cooldownMax{1'800'000};
    int maxTries = 4;     // a unit blocked on this many tries is a blocked failure
    int retireAfter = 3;  // a proxy whose fetches fail this many times in a row is retired
    // When every proxy is cooling down for the engine of the unit to be written next: stop the
    // batch (an interruption --resume continues) instead of waiting.
    bool stopWhenBlocked = false;
    // How long the pool's fetches may take (--timeout, as for one client); the proxy of each
    // client is set from the list.
    net::FetchLimits limits;
    // How each client's page source is made from those limits; null: the program's fetcher
    // through the proxy (proxyFetcher). The command leaves it so; tests stand in for the proxies.
    ClientPages clientPages;
};

// How a proxy stands, for the summary and the statistics.
struct ProxyStats {
    std::string proxy;  // without its password
    long long pages = 0;
    long long bans = 0;
    long long failures = 0;  // fetches that got no answer
    std::string state;       // "working", "cooling" or "retired"
    long long asks = 0;      // dropdown requests, not among the pages
    long long askBans = 0;   // dropdown requests blocked, not among the bans
};

// The pool: one thread per proxy, each a client with a page source of its own going through
// that proxy (settings.clientPages), harvesting units ahead of the batch into recordings; the
// batch writes them in queue order. Threads rather than libcurl's multi interface: the harvest
// of a unit is a plain sequence of blocking fetches (the same code the window runs), and a thread
// per client keeps it so, with each client's pacing a plain wait; the threads sleep out their
// delays, so the CPU a page costs is the fetch and the reading of the page, as for one client.
//
// A page is blocked when it holds the engine's blocked marker, comes with HTTP 403, 429 or 503,
// or was reached by a redirect to another path than the one asked for (the engines answer a
// query in place; a redirect goes to their verification page). The proxy then cools down for
// that engine and the unit goes back to be tried on another proxy. A fetch that gets no answer
// (refused, timed out) counts against its proxy; `retireAfter` of them in a row retire it.
class ProxyPool final : public UnitHarvester {
public:
    // `notice` says a line to the user (waiting, a proxy retired; `why` when it tells why the
    // batch stops); always on the batch's thread, with no lock of the pool held.
    using Notice = std::function<void(const std::string& line, bool why)>;
    ProxyPool(PoolSettings settings, const std::vector<harvest::NamedProfile>& engines,
              Pacing& pacing, Notice notice);
    ~ProxyPool() override;
    ProxyPool(const ProxyPool&) = delete;
    ProxyPool& operator=(const ProxyPool&) = delete;

    // Waits for `unit`, the next unit to be written, harvested ahead by the clients, and tells
    // it to the batch; units from the host's unitsAhead are harvested meanwhile.
    void harvest(const UnitAhead& unit, UnitHost& host) override;

    std::vector<ProxyStats> stats() const;
    // Whether the pool stopped the batch itself: every proxy retired, or every one cooling down
    // with --stop-when-blocked.
    bool exhausted() const { return m_exhausted; }
    // "proxies 6 working, 1 cooling, 1 retired, 5.8 pages/s, 3 bans"
    std::string progressText() const;

private:
    enum class Outcome {
        Harvested,  // `harvest` holds the unit's events
        Blocked,    // every try was blocked: the unit is a blocked failure
        Stopped,    // the batch is to stop here, as an interruption --resume continues
    };
    struct Result {
        Outcome outcome = Outcome::Stopped;
        // The unit's harvest as the client recorded it, its seed page kept; valid until the
        // next call.
        const harvest::HarvestRecording* harvest = nullptr;
    };
    Result harvested(const UnitAhead& unit, const UnitHost& host);

    using Clock = std::chrono::steady_clock;
    using UnitKey = std::tuple<std::size_t, std::size_t, int>;  // (entry, engine, part)
    // Where a request goes, for pacing and cooling: an engine's own host (its search and result
    // pages), lanes 0 to engines - 1, or its dropdown's endpoint, a host of its own, lanes from
    // `engines`.
    std::size_t engineLane(std::size_t engine) const { return engine; }
    std::size_t dropdownLane(std::size_t engine) const { return m_engines.size() + engine; }
    // The lane of a unit's first request, which a proxy cooling for it may not take.
    std::size_t laneOf(const UnitAhead& unit) const {
        return unit.part.dropdown && unit.storedSeedPage == nullptr ? dropdownLane(unit.engine)
                                                                    : engineLane(unit.engine);
    }

    // A page of a unit: wanted by the unit's own client, being fetched (by it, or by an idle
    // client helping it), or fetched and kept until the unit's client comes to it.
    struct PageSlot {
        enum class State { Wanted, Fetching, Ready } state = State::Wanted;
        text::Text page;
    };
    struct Job {
        UnitAhead unit;
        std::map<std::string, PageSlot> pages;  // by URL
        std::vector<std::string> spare;         // wanted URLs an idle client may fetch
        int helpers = 0;                        // idle clients fetching for it now
        enum class State { Waiting, Running, Harvested, Blocked } state = State::Waiting;
        // Tries that ended blocked, and that got no answer: `maxTries` of the first make a
        // blocked failure; the try after `maxTries` - 1 of the second takes what comes, as one
        // client would (an empty page: a failure line).
        int blockedTries = 0;
        int unansweredTries = 0;
        std::size_t lastProxy = static_cast<std::size_t>(-1);
        std::vector<bool> triedOn;  // by proxy: a try of the unit ended there without it
        harvest::HarvestRecording harvest;
    };
    struct Proxy {
        std::string url;
        std::string label;
        long long pages = 0;
        long long bans = 0;
        long long asks = 0;     // dropdown requests
        long long askBans = 0;  // of them, those blocked
        long long failures = 0;
        int failuresInRow = 0;
        bool retired = false;
        std::vector<Clock::time_point> coolUntil;  // per lane
        std::vector<int> bansInRow;                // per lane
        std::thread thread;
    };
    struct Banned {};
    struct NoAnswer {};
    struct ShuttingDown {};

    struct Client;
    class UnitPages;
    enum class Ending { Harvested, Banned, NoAnswer };
    // A client's loop: a job taken and tried, or another's count pages fetched, until shutdown.
    void work(std::size_t proxy);
    // One try of `job` on this client; nothing when the pool shuts down meanwhile.
    std::optional<Ending> tryJob(Client& client, Proxy& proxy, Job& job, bool lastTry,
                                 harvest::HarvestRecording& recording);
    // The try's end written into the job and its proxy (under the lock).
    void settle(Job& job, std::size_t proxy, Client& client, Ending ending,
                harvest::HarvestRecording recording);
    // An idle client fetches a count page of a unit running on another one; false when none
    // is to be had.
    bool help(std::size_t proxy, Client& client, std::unique_lock<std::mutex>& lock);
    // A page through the client's proxy, paced; throws Banned, NoAnswer (unless `lastTry`:
    // then the empty page) or ShuttingDown.
    // A dropdown's answer (its lane a dropdown lane) comes as the bytes it was sent in.
    text::Text fetchThrough(Client& client, Proxy& proxy, std::size_t lane, std::string_view url,
                            bool lastTry);
    // The count pages the unit's harvest will ask for, in order, read off its seed page.
    std::vector<std::string> countUrls(const UnitAhead& unit, const text::Text& seedPage) const;
    // How a client records a unit's harvest (the pages it fetched through `pages`).
    harvest::HarvestRecorder::Runner recorderRunner(const UnitAhead& unit,
                                                    const text::Text* storedSeedPage,
                                                    std::function<void()> checkpoint,
                                                    const net::PageSource* pages) const;
    void blockedOn(Proxy& proxy, std::size_t lane, Client& client);  // under the lock
    void noAnswerOn(Proxy& proxy, Client& client);                   // under the lock
    // The first waiting job that `proxy` may take now; null when none.
    Job* pick(std::size_t proxy, Clock::time_point now);
    // Whether some proxy that is not retired could take a job of `engine` now.
    bool anyProxyFor(std::size_t lane, Clock::time_point now) const;
    Clock::time_point coolingEnds(std::size_t lane) const;
    std::chrono::milliseconds cooldown(int bansInRow, unsigned random) const;
    void add(const UnitAhead& unit);
    long long liveProxies() const;

    PoolSettings m_settings;
    const std::vector<harvest::NamedProfile>& m_engines;
    Pacing& m_pacing;
    Notice m_notice;
    const Clock::time_point m_start = Clock::now();

    mutable std::mutex m_mutex;             // guards everything below but the threads themselves
    std::condition_variable m_workChanged;  // a job to take: wakes the idle clients
    std::condition_variable m_jobDone;      // a job harvested, blocked or given up: the batch
    std::condition_variable m_pageReady;    // a helper's fetch ended
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_exhausted{false};
    // The clients' pacing waits end early only for the shutdown.
    std::mutex m_shutdownMutex;
    std::condition_variable m_shutdown;
    std::vector<std::unique_ptr<Proxy>> m_proxies;
    std::list<Job> m_jobs;  // in queue order
    std::map<UnitKey, std::list<Job>::iterator> m_jobOf;
    std::list<Job>::iterator m_written = m_jobs.end();  // the job handed out last
    std::vector<std::string> m_notices;                 // the clients' lines, to be said
};

struct Options;

// The pool's proxies from the command line: the --proxy URLs, then those of --proxies FILE, each
// once; refused when they cannot be had (a file unread, or a bad line with its number).
Refusal gatherProxies(const Options& options, std::vector<std::string>& proxies);
PoolSettings poolSettings(const Options& options, std::vector<std::string> proxies);

// The pool's last word for the summary: one line per proxy.
std::string poolSummary(const std::vector<ProxyStats>& stats);
// The statistics as JSON, for --stats FILE.
std::string poolStatsJson(const std::vector<ProxyStats>& stats, std::chrono::milliseconds elapsed);
// The same over the whole batch: `earlier`, the statistics of the runs before this one as
// recorded in the state (compact JSON; empty when none was recorded), added per proxy. With
// `resumed` and nothing recorded the earlier runs are said to be missing ("earlierRuns":
// "not recorded"). `compact`: on one line, as the state keeps it.
std::string batchPoolStatsJson(const std::vector<ProxyStats>& stats,
                               std::chrono::milliseconds elapsed, const std::string& earlier,
                               bool resumed, bool compact);

// --retry-failed's count pages through the pool's proxies (PoolCounts.cpp), one page at a time:
// each on the next proxy in turn that is neither retired nor cooling for the page's engine,
// paced per proxy and engine as the pool's clients are. A blocked page (as the pool tells one)
// cools its proxy for that engine and goes to the next; a fetch that gets no answer counts
// against its proxy, and `retireAfter` of them in a row retire it.
// How long a proxy blocked `bansInRow` times in a row before rests from that engine; `random`
// spreads proxies blocked together.
std::chrono::milliseconds cooldownAfter(const PoolSettings& settings, int bansInRow,
                                        unsigned random);

class PoolCountPages {
public:
    PoolCountPages(PoolSettings settings, const std::vector<harvest::NamedProfile>& engines,
                   Pacing& pacing);
    ~PoolCountPages();
    PoolCountPages(const PoolCountPages&) = delete;
    PoolCountPages& operator=(const PoolCountPages&) = delete;

    // The result page of `url` on `engine`, in the engine's user agent; nothing when `maxTries`
    // tries were blocked or got no answer, when no proxy may ask the engine now, or when a stop
    // was asked for.
    std::optional<text::Text> fetch(std::size_t engine, std::string_view url);

private:
    struct Client;
    PoolSettings m_settings;
    const std::vector<harvest::NamedProfile>& m_engines;
    Pacing& m_pacing;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::size_t m_next = 0;  // the client whose turn it is
};

}  // namespace sowmere::cli
