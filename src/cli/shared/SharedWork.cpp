// work: takes units of a shared batch until it is done; each unit's harvest recorded and handed in.
//
// A worker is not a Batch: the batch writes its units in queue order, and a worker takes
// whichever unit the server hands out next, so it records each unit's harvest (recordUnit, as a
// proxy pool's client does) and collect tells the recordings to a Batch in queue order. The
// harvest, the count policy and the pacing of one unit are the batch's own.
#include <chrono>
#include <cstdlib>

#include "cli/batch/Batch.h"
#include "cli/batch/StopSignal.h"
#include "cli/options/CountPolicy.h"
#include "cli/options/Filters.h"
#include "cli/options/Normalise.h"
#include "cli/options/OptionChecks.h"
#include "cli/options/Options.h"
#include "cli/options/ProxyList.h"
#include "cli/shared/SharedCommand.h"
#include "harvest/HarvestRecording.h"
#include "net/PageFetcher.h"
#include "redis/RedisClient.h"
#include "redis/SharedBatch.h"

namespace sowmere::cli::shared {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct WorkerStopped {};

struct WorkSettings {
    std::string url;
    int leaseSeconds = 60;
    int patienceSeconds = kDefaultPatienceSeconds;
    bool quiet = false;
    bool builtin = false;
    std::string proxy;
};

// One worker's run: the units it takes, each harvested on its own fetcher and handed in.
class Worker {
public:
    Worker(redis::ServerLink& link, std::string name, long long leaseMs, const std::string& proxy)
        : m_link(link), m_name(std::move(name)), m_leaseMs(leaseMs), m_fetcher([&] {
              net::FetchLimits limits;
              limits.proxy = withProxyPassword(proxy, std::getenv(kProxyPasswordVariable));
              return limits;
          }()) {
        // While a fetch waits: a stop abandons it, and the lease is kept alive.
        m_fetcher.setWaitHook([this] {
            if (stopSignalled()) return net::WaitAnswer::Abandon;
            keepAlive();
            return net::WaitAnswer::KeepWaiting;
        });
    }

    // Mines units until the batch is done. Throws WorkerStopped, RedisInterrupted and
    // runtime_error (the server's faults).
    void run(const Options& batch, const std::vector<harvest::NamedProfile>& engines);

    std::optional<redis::SharedUnit> inHand;
    long long units = 0;
    long long rows = 0;

private:
    void keepAlive() {
        if (Clock::now() - m_renewed < std::chrono::milliseconds(m_leaseMs / 3)) return;
        m_link.call([&](redis::SharedBatch& b) {
            b.renew(m_name, m_leaseMs);
            return 0;
        });
        m_renewed = Clock::now();
    }
    // One unit's harvest, its rows handed in with the keys the unique rule compares.
    void mine(const redis::SharedUnit& unit, const harvest::EngineProfile& profile,
              const Options& batch, const CountPolicy& counts);

    redis::ServerLink& m_link;
    const std::string m_name;
    const long long m_leaseMs;
    net::PageFetcher m_fetcher;
    SignalPacing m_pacing;
    Clock::time_point m_renewed = Clock::now();
};

void Worker::run(const Options& batch, const std::vector<harvest::NamedProfile>& engines) {
    const std::vector<std::size_t>& indexes = batch.engines;
    const CountPolicy counts(batch.noCounts, batch.filters);
    auto lastRequeue = Clock::time_point{};
    for (;;) {
        if (stopSignalled()) throw WorkerStopped{};
        if (Clock::now() - lastRequeue > std::chrono::milliseconds(m_leaseMs / 2)) {
            m_link.call([](redis::SharedBatch& b) { return b.requeueExpired(); });
            lastRequeue = Clock::now();
        }
        const auto unit =
            m_link.call([&](redis::SharedBatch& b) { return b.take(m_name, m_leaseMs); });
        inHand = unit;
        if (!unit) {
            if (m_link.call([](redis::SharedBatch& b) { return b.progress(); }).done) return;
            m_pacing.wait(200);  // units in other workers' hands may yet bring more
            continue;
        }
        m_renewed = Clock::now();
        if (unit->engine < 0 || static_cast<std::size_t>(unit->engine) >= indexes.size())
            throw redis::SharedBatchDamaged("a unit names an engine the batch does not have");
        mine(*unit, engines[indexes[static_cast<std::size_t>(unit->engine)]].profile, batch,
             counts);
        inHand.reset();
        ++units;
        // The pause after every keyword, as one process makes it.
        m_pacing.wait(batch.delayMs);
    }
}

void Worker::mine(const redis::SharedUnit& unit, const harvest::EngineProfile& profile,
                  const Options& batch, const CountPolicy& counts) {
    const KeywordFilters& filters = batch.filters;
    harvest::HarvestRecorder::Runner runner;
    runner.longTail = batch.longTail;
    // What the batch drops before its count (the filters, --no-counts) costs no request here
    // either.
    runner.wanted = [&](const text::Text& suggestion) { return counts.wants(suggestion); };
    runner.delayMs = batch.delayMs;
    runner.pages = &m_fetcher;
    // A delay longer than the lease is waited in slices, the lease kept alive between.
    runner.wait = [&](int ms) {
        const int slice = static_cast<int>(std::max<long long>(m_leaseMs / 3, 1));
        for (int left = ms; left > 0 && !stopSignalled(); left -= slice) {
            keepAlive();
            m_pacing.wait(std::min(left, slice));
        }
    };
    runner.pendingEvents = [&] {
        if (stopSignalled()) throw WorkerStopped{};
    };
    // A queue unit is a keyword on an engine: its parts (the related searches, each typed text
    // of the dropdown) are harvested here in turn, as one process mines them, and stored one
    // recording after another.
    const std::vector<UnitPart> parts =
        unitParts(batch, profile.dropdown.has_value(), text::Text(unit.keyword), unit.depth);
    std::string stored;
    // The rows the filters keep, with the keys the unique rule compares: the commit queues
    // their keywords as the batch would.
    std::vector<redis::SharedSuggestion> suggestions;
    for (const UnitPart& part : parts) {
        const harvest::HarvestRecording recording =
            recordUnit(profile, m_fetcher, runner, unit.keyword, part);
        for (const auto& event : recording.events) {
            if (event.kind != harvest::RecordedEvent::Kind::Suggestion) continue;
            text::Text key = normaliseKeyword(event.text);
            if (filters.keeps(key)) suggestions.push_back({event.text, std::move(key)});
        }
        stored += harvest::encodeRecording(recording);
    }
    m_link.call([&](redis::SharedBatch& b) {
        b.finish(m_name, unit, stored, suggestions);
        return 0;
    });
    rows += static_cast<long long>(suggestions.size());
}

std::optional<int> parseWork(int argc, const char* const* argv, OutputFile& out, OutputFile& err,
                             WorkSettings& s) {
    CLI::App app("Mines units of a batch shared on a Redis server until it is done.",
                 "sowmere-mine work");
    app.add_option("--queue", s.url, "the batch, redis://HOST[:PORT][/DB]/NAME")->required();
    app.add_option("--lease", s.leaseSeconds,
                   "seconds a unit stays this worker's without a sign of life (default 60)")
        ->check(wholeNumber(1, 3600, "seconds"));
    app.add_option("--wait-for-server", s.patienceSeconds, kPatienceHelp)
        ->check(wholeNumber(0, 86400, "seconds"));
    app.add_option("--proxy", s.proxy,
                   "fetch through this proxy (http://, https://, socks5h://, user:password@ "
                   "allowed) instead of the system's proxy configuration");
    app.add_flag("-q,--quiet", s.quiet, "no summary line");
    app.add_flag("--builtin-profiles", s.builtin, "mine with the built-in engine profiles");
    return parseCommand(app, argc, argv, out, err, "work");
}

}  // namespace

int work(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
         OutputFile& err) {
    WorkSettings s;
    if (const auto status = parseWork(argc, argv, out, err, s)) return *status;
    const auto address = queueAddress(s.url, err);
    if (!address) return kExitUsage;
    const auto& engines = s.builtin ? harvest::builtinEngines() : loaded.engines;
    if (const Refusal problem = proxyUrlProblem(s.proxy); !s.proxy.empty() && problem)
        return say(err, "work: --proxy " + proxyLabel(s.proxy) + ": " + problem.why(), kExitUsage);

    installStopHandlers();
    const long long leaseMs = s.leaseSeconds * 1000LL;
    const std::string name = workerName();
    redis::ServerLink::Settings settings = linkSettings(s.patienceSeconds);
    // A step cut short may have given this worker a unit it never heard of: on every new
    // connection what it holds goes back, so that nothing is held for ever.
    settings.onConnect = [&](redis::SharedBatch& b) { b.giveBackAll(name); };
    redis::ServerLink link(*address, std::move(settings));
    Worker worker(link, name, leaseMs, s.proxy);
    // A stopping worker gives back its unit in hand at once (on a connection of its own, since a
    // stop may cut a step short), or leaves it to its lease where the server cannot be reached.
    auto stopped = [&] {
        if (worker.inHand)
            link.lastStep([&](redis::SharedBatch& b) { b.giveBack(name, *worker.inHand); }, 600ms);
        if (!s.quiet)
            say(err,
                "worker stopped after " + std::to_string(worker.units) +
                    " units; its unit in hand goes back to the queue",
                0);
        return kExitInterrupted;
    };
    try {
        const auto recordText = link.call([](redis::SharedBatch& b) { return b.record(); });
        if (!recordText) return say(err, "no batch is queued at " + describe(*address), kExitUsage);
        auto record = readBatchRecord(*recordText);
        if (!record) return say(err, record.refusal().why(), kExitUsage);
        const auto batch = batchOfRecord(std::move(*record), engines);
        if (!batch) return say(err, batch.refusal().why(), kExitUsage);
        worker.run(*batch, engines);
    } catch (const WorkerStopped&) {
        return stopped();
    } catch (const redis::RedisInterrupted&) {
        return stopped();
    } catch (const std::runtime_error& failure) {
        return say(err, failure.what(), kExitFailed);
    }
    if (!s.quiet)
        say(err,
            "the batch is done; this worker mined " + counted(worker.units, "unit") + " (" +
                counted(worker.rows, "suggestion") + ")",
            0);
    return kExitFinished;
}

}  // namespace sowmere::cli::shared
