/*
 * Runs a batch shared through a Redis server, in three commands. enqueue records the batch's
 * options and seeds, work takes units one at a time and hands in each unit's harvest as a
 * recording, and collect replays the finished recordings through Batch to write rows in the order
 * a single process would. runShared picks the command from argv[1]. Each command reaches the
 * server through a ServerLink whose client checks the stop signal, so installStopHandlers is
 * called before the link is made. enqueue keeps a hold on the batch with its token until the batch
 * is sealed, a worker gives back what it holds on every new connection, and collect writes beside
 * the output and renames only once the file is whole.
 */
#include "cli/shared/Shared.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <thread>

#include "cli/batch/Batch.h"
#include "cli/batch/Progress.h"
#include "cli/batch/StopSignal.h"
#include "cli/io/SeedInput.h"
#include "cli/options/CountPolicy.h"
#include "cli/options/Filters.h"
#include "cli/options/Normalise.h"
#include "cli/options/OptionChecks.h"
#include "cli/options/Options.h"
#include "cli/options/ProxyList.h"
#include "cli/output/Rows.h"
#include "cli/shared/SharedRecord.h"
#include "files/ReadFile.h"
#include "harvest/EngineHarvester.h"
#include "harvest/HarvestRecording.h"
#include "net/PageFetcher.h"
#include "redis/QueueAddress.h"
#include "redis/RedisClient.h"
#include "redis/ServerLink.h"
#include "redis/SharedBatch.h"
#include "text/CodePage.h"

namespace sowmere::cli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Prefix of every message that say writes.
constexpr const char* kName = "sowmere-mine";
// Limit for each connection attempt that a link makes; patience, the wait for an absent server, is
// set apart from it.
constexpr auto kConnectTimeout = 5s;

// Writes "sowmere-mine: MESSAGE" and a line end to err, and returns status so that callers can
// write `return say(...)`; a status of 0 marks a note that does not end the command.
int say(OutputFile& err, const std::string& message, int status) {
    err.write(std::string(kName) + ": " + message + "\n");
    return status;
}

// The record's engines as indexes into the engines this process knows, in the record's order.
std::optional<std::vector<std::size_t>> engineIndexes(
    const BatchRecord& record, const std::vector<harvest::NamedProfile>& engines,
    std::string& error) {
    // A linear search by name for each recorded engine. The first name this process does not know
    // fails the whole call with `error` set. Example: record engines ["b", "a"] against known [a,
    // b, c] give [1, 0].
    std::vector<std::size_t> indexes;
    for (const std::string& name : record.engines) {
        const auto found = std::find_if(engines.begin(), engines.end(),
                                        [&](const auto& e) { return e.name == name; });
        if (found == engines.end()) {
            error = "the batch mines engine '" + name +
                    "', which this machine's engine profiles do not have";
            return std::nullopt;
        }
        indexes.push_back(static_cast<std::size_t>(found - engines.begin()));
    }
    return indexes;
}

// On a parse failure the URL is reported without its password; say's status is dropped here, so
// the caller returns kExitUsage itself.
std::optional<redis::QueueAddress> queueAddress(const std::string& url, OutputFile& err) {
    std::string error;
    auto address = redis::parseQueueAddress(url, error);
    if (!address) say(err, "--queue " + redis::withoutPassword(url) + ": " + error, kExitUsage);
    return address;
}

// Takes "--queue URL" and "--wait-for-server S" (or "--OPTION=VALUE") out of the arguments.
std::vector<const char*> withoutQueue(int argc, const char* const* argv, std::string& url,
                                      std::string& patience) {
    // Scanning starts at 2 so that argv[1], the command word, is dropped, while argv[0] is kept so
    // the rest parses as an ordinary command line. A later occurrence overrides an earlier one. A
    // bare "--queue" or "--wait-for-server" given as the last argument has no value, so it is
    // passed on in `rest`.
    std::vector<const char*> rest{argv[0]};
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--queue" && i + 1 < argc) {
            url = argv[++i];
        } else if (arg.substr(0, 8) == "--queue=") {
            url = std::string(arg.substr(8));
        } else if (arg == "--wait-for-server" && i + 1 < argc) {
            patience = argv[++i];
        } else if (arg.substr(0, 18) == "--wait-for-server=") {
            patience = std::string(arg.substr(18));
        } else {
            rest.push_back(argv[i]);
        }
    }
    return rest;
}

// Shared by all three commands; enqueue parses it as text, the others through CLI11.
constexpr int kDefaultPatienceSeconds = 60;
constexpr const char* kPatienceHelp =
    "seconds to wait for a server that is away, restarting or busy (default 60)";

// The link every shared command keeps to the server: a stop asked for by SIGINT or SIGTERM
// abandons whatever it waits for.
redis::ServerLink::Settings linkSettings(int patienceSeconds) {
    // Settings of the link that each shared command keeps to the server. A stop asked for by
    // SIGINT or SIGTERM abandons whatever the link is waiting for.
    redis::ServerLink::Settings settings;
    settings.patience = std::chrono::seconds(patienceSeconds);
    settings.client.connectTimeout = kConnectTimeout;
    settings.client.stopRequested = [] { return stopSignalled(); };
    return settings;
}

// Reads a shared command's own options; an exit status when it is not to run (its help was
// asked for, or its command line is refused).
std::optional<int> parseCommand(CLI::App& app, int argc, const char* const* argv, OutputFile& err,
                                const std::string& word) {
    // argv + 1 makes the command word stand where CLI11 expects the program's name, so it is
    // skipped like one.
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::Success& e) {
        std::ostringstream text;
        app.exit(e, text, text);
        err.write(text.str());
        return kExitFinished;
    } catch (const CLI::ParseError& e) {
        return say(err, word + ": " + plainError(e), kExitUsage);
    }
    return std::nullopt;
}

// Names this process to the server: a worker's units, an enqueue's hold on the batch it fills.
std::string workerName() {
    // The buffer is zeroed and gethostname is given one byte less, so the name stays terminated
    // even when it is cut short. The result looks like "host:4242:31337", with a random suffix
    // below 100000.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::random_device random;
    return std::string(host) + ":" + std::to_string(::getpid()) + ":" +
           std::to_string(random() % 100000);
}

// enqueue: the batch's options and seeds as `sowmere-mine` takes them, recorded on the server.
int enqueue(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
            OutputFile& err) {
    std::string url;
    // The default is kept as text, so that it passes through the same from_chars check below as a
    // value the user gave.
    std::string patienceText = std::to_string(kDefaultPatienceSeconds);
    const std::vector<const char*> rest = withoutQueue(argc, argv, url, patienceText);
    // Engine indexes in the options refer to the engine set they were parsed against. When the
    // options ask for the built-in profiles, the line is therefore parsed again against those
    // engines.
    ParsedCommandLine parsed =
        parseCommandLine(static_cast<int>(rest.size()), rest.data(), loaded.engines);
    if (parsed.options.builtinProfiles)
        parsed =
            parseCommandLine(static_cast<int>(rest.size()), rest.data(), harvest::builtinEngines());
    // Help was asked for or the command line was refused: its texts and status are passed through
    // unchanged.
    if (!parsed.run) {
        out.write(parsed.out);
        err.write(parsed.err);
        return parsed.exitStatus;
    }
    const Options& o = parsed.options;
    const auto& engines = o.builtinProfiles ? harvest::builtinEngines() : loaded.engines;
    // The queue URL is the one thing enqueue needs beyond a mining command line.
    if (url.empty()) return say(err, "enqueue needs --queue redis://HOST[:PORT][/DB]/NAME", 2);
    int patienceSeconds = 0;
    {
        // The whole text must be a number from 0 to 86400. For example, "30s" stops parsing at 's'
        // and is refused, and "-5" parses but is below 0.
        const auto [end, ec] = std::from_chars(
            patienceText.data(), patienceText.data() + patienceText.size(), patienceSeconds);
        if (ec != std::errc() || end != patienceText.data() + patienceText.size() ||
            patienceSeconds < 0 || patienceSeconds > 86400)
            return say(err, "enqueue: --wait-for-server takes whole seconds from 0 to 86400",
                       kExitUsage);
    }
    // Output, resume and profile-checking options belong to other commands, so they are refused
    // here rather than silently ignored.
    if (!o.outputPath.empty() || !o.failuresPath.empty() || o.resume || o.stopWhenBlocked ||
        o.dumpProfiles || !o.checkProfile.empty()) {
        return say(err,
                   "enqueue records the batch only: -o, --failures and -f belong to collect; "
                   "--resume and --stop-when-blocked do not apply to a shared batch",
                   kExitUsage);
    }
    if (o.dropdown || !o.related || !o.variantNames.empty()) {
        return say(err,
                   "a shared batch mines the related searches only: run --sources and "
                   "--variants batches with sowmere-mine itself",
                   kExitUsage);
    }
    // The shared queue's repeats are found by the server's scripts, which know no folding.
    if (o.foldChinese) {
        return say(err,
                   "a shared batch compares keywords as they are: run --fold-chinese batches "
                   "with sowmere-mine itself",
                   kExitUsage);
    }
    const auto address = queueAddress(url, err);
    if (!address) return kExitUsage;

    BatchSeeds read = readBatchSeeds(o);
    if (!read.error.empty()) return say(err, read.error, kExitUsage);
    // Without --skip-unencodable, the first seed problem refuses the batch. With it, each problem
    // is reported as a note with status 0, and those seeds are left out.
    if (!read.problems.empty() && !o.skipUnencodable) {
        return say(err, read.problems.front() + "; --skip-unencodable skips such seeds",
                   kExitUsage);
    }
    for (const std::string& problem : read.problems) say(err, "skipped " + problem, 0);
    std::vector<text::Text>& seeds = read.seeds;

    BatchRecord record;
    // Engines are recorded by name, so that a worker whose profiles are ordered differently maps
    // them back through engineIndexes.
    for (std::size_t e : o.engines) record.engines.push_back(engines[e].name);
    record.delayMs = o.delayMs;
    record.longTail = o.longTail;
    record.depth = o.depth;
    record.maxKeywords = o.maxKeywords;
    record.unique = o.unique;
    record.uniqueAll = o.uniqueAll;
    record.noCounts = o.noCounts;
    record.include = o.filters.include();
    record.includeAll = o.filters.includeAll();
    record.exclude = o.filters.exclude();
    // Limits that the server side is given along with the record.
    redis::SharedLimits limits;
    limits.depth = o.depth;
    limits.maxKeywords = o.maxKeywords;
    limits.unique = o.unique;
    limits.uniqueAll = o.uniqueAll;
    limits.engines = static_cast<int>(o.engines.size());
    // Each seed is queued for every engine, numbered 0..n-1 in the batch's own order and not by
    // this process's engine indexes.
    std::vector<int> all;
    for (std::size_t i = 0; i < o.engines.size(); ++i) all.push_back(static_cast<int>(i));
    std::vector<redis::SharedSeed> shared;
    shared.reserve(seeds.size());
    // The seeds are moved out; `seeds` holds no usable texts after this loop.
    for (text::Text& seed : seeds) shared.push_back({std::move(seed), all});

    const std::string recordText = writeBatchRecord(record);
    // The record has to fit within half of the largest reply that redis::kMaxReplyBytes allows.
    if (recordText.size() > redis::kMaxReplyBytes / 2)
        return say(err, "the batch's filters are too long to share (over 32 MiB)", kExitUsage);

    // The batch is queued a part at a time, each part one short step, and marked whole at the
    // end: workers never see half a batch, a part sent again after a lost reply is not queued
    // twice, and a failed enqueue removes what it queued (or, where it cannot, its hold lapses
    // so that a retry removes it).
    installStopHandlers();
    redis::ServerLink link(*address, linkSettings(patienceSeconds));
    // This token names the hold on the batch being filled; every step below passes it.
    const std::string token = workerName();
    bool holding = false;
    // Once the batch is held, a failure discards this token's parts one at a time, in one last
    // step given 2 s. The message then says whether the server was left clean, or after how long
    // the hold lapses.
    auto failed = [&](const std::string& message, int status) {
        if (holding) {
            const bool removed = link.lastStep(
                [&](redis::SharedBatch& b) {
                    while (b.discardPart(token)) {
                    }
                },
                2s);
            return say(
                err,
                message + (removed ? "; nothing of the batch was left on the server"
                                   : "; a retry may queue it once " +
                                         std::to_string(redis::SharedBatch::kFillLeaseMs / 1000) +
                                         " s have passed"),
                status);
        }
        return say(err, message, status);
    };
    try {
        using Begun = redis::SharedBatch::Begun;
        // When begin reports Remains, parts are discarded under this token until none are left,
        // and begin is tried once more. The result of that second try decides below.
        auto begin = [&] {
            return link.call([&](redis::SharedBatch& b) {
                Begun begun = b.begin(token, recordText, limits);
                if (begun == Begun::Remains) {
                    while (b.discardPart(token)) {
                    }
                    begun = b.begin(token, recordText, limits);
                }
                return begun;
            });
        };
        const Begun begun = begin();
        // Still Queued or Remains after the retry: the name is taken by a batch that exists.
        if (begun == Begun::Queued || begun == Begun::Remains) {
            return say(err,
                       "a batch named '" + address->name + "' is already queued at " +
                           describe(*address) + "; choose another name",
                       kExitUsage);
        }
        // Filling: another enqueue holds the name. It can be reused only once that hold has
        // lapsed.
        if (begun == Begun::Filling) {
            return say(
                err,
                "a batch named '" + address->name + "' is being queued at " + describe(*address) +
                    " by another enqueue; choose another name, or retry once it has "
                    "failed and " +
                    std::to_string(redis::SharedBatch::kFillLeaseMs / 1000) + " s have passed",
                kExitUsage);
        }
        // From here on, any failure removes what this enqueue queued.
        holding = true;
        const std::span<const redis::SharedSeed> all(shared);
        // Seeds go in parts of kSeedsPerStep, each with its offset, so that a part sent again
        // after a lost reply lands in the same place. If the step were 1000, 2500 seeds would go
        // as 1000 at 0, 1000 at 1000 and 500 at 2000.
        for (std::size_t at = 0; at < all.size(); at += redis::SharedBatch::kSeedsPerStep) {
            const auto part =
                all.subspan(at, std::min(redis::SharedBatch::kSeedsPerStep, all.size() - at));
            const bool added = link.call([&](redis::SharedBatch& b) {
                return b.addSeeds(token, static_cast<long long>(at), part);
            });
            // false from addSeeds means this token no longer holds the batch.
            if (!added)
                return failed("another enqueue took the batch '" + address->name +
                                  "' over while this one waited for the server",
                              kExitFailed);
        }
        // Sealing marks the batch whole; after it, the batch is no longer discarded on failure.
        if (!link.call([&](redis::SharedBatch& b) { return b.seal(token); }))
            return failed("another enqueue took the batch '" + address->name +
                              "' over while this one waited for the server",
                          kExitFailed);
        holding = false;
        if (!o.quiet) {
            // The entry count is read back from the server for the summary.
            const long long entries =
                link.call([](redis::SharedBatch& b) { return b.progress().entries; });
            err.write(std::string(kName) + ": queued " + std::to_string(entries) + " seeds on " +
                      std::to_string(o.engines.size()) + " engines at " + describe(*address) +
                      "; start workers with: sowmere-mine work --queue " + describe(*address) +
                      "\n");
        }
    } catch (const redis::RedisInterrupted&) {
        // RedisInterrupted comes from a stop while the link waited; other runtime errors end with
        // a failed status. In both cases the hold, if still kept, is undone first.
        return failed("enqueue stopped", kExitInterrupted);
    } catch (const std::runtime_error& failure) {
        return failed(failure.what(), kExitFailed);
    }
    return kExitFinished;
}

// Thrown from the loop or from the harvester's pendingEvents hook, to unwind to stopped().
struct WorkerStopped {};

// work: takes units until the batch is done; each unit's harvest recorded and handed in.
int work(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& err) {
    CLI::App app("Mines units of a batch shared on a Redis server until it is done.",
                 "sowmere-mine work");
    std::string url;
    int leaseSeconds = 60;
    int patienceSeconds = kDefaultPatienceSeconds;
    bool quiet = false;
    bool builtin = false;
    app.add_option("--queue", url, "the batch, redis://HOST[:PORT][/DB]/NAME")->required();
    app.add_option("--lease", leaseSeconds,
                   "seconds a unit stays this worker's without a sign of life (default 60)")
        ->check(wholeNumber(1, 3600, "seconds"));
    app.add_option("--wait-for-server", patienceSeconds, kPatienceHelp)
        ->check(wholeNumber(0, 86400, "seconds"));
    std::string proxy;
    app.add_option("--proxy", proxy,
                   "fetch through this proxy (http://, https://, socks5h://, user:password@ "
                   "allowed) instead of the system's proxy configuration");
    app.add_flag("-q,--quiet", quiet, "no summary line");
    app.add_flag("--builtin-profiles", builtin, "mine with the built-in engine profiles");
    // An exit status here means help was shown or the command line was refused.
    if (const auto status = parseCommand(app, argc, argv, err, "work")) return *status;
    const auto address = queueAddress(url, err);
    if (!address) return kExitUsage;
    const auto& engines = builtin ? harvest::builtinEngines() : loaded.engines;
    // The proxy is checked only when one is given.
    if (const std::string problem = proxyUrlProblem(proxy); !proxy.empty() && !problem.empty())
        return say(err, "work: --proxy " + proxyLabel(proxy) + ": " + problem, kExitUsage);

    installStopHandlers();
    const long long leaseMs = leaseSeconds * 1000LL;
    const std::string worker = workerName();
    redis::ServerLink::Settings settings = linkSettings(patienceSeconds);
    // A step cut short may have given this worker a unit it never heard of: on every new
    // connection what it holds goes back, so that nothing is held for ever.
    settings.onConnect = [&](redis::SharedBatch& b) { b.giveBackAll(worker); };
    redis::ServerLink link(*address, std::move(settings));
    long long units = 0;
    long long rows = 0;
    // The unit taken and not yet finished. It is reset right after finish, so stopped() gives back
    // only an unfinished unit.
    std::optional<redis::SharedUnit> inHand;
    // A stopping worker gives back its unit in hand at once (on a connection of its own, since a
    // stop may cut a step short), or leaves it to its lease where the server cannot be reached.
    auto stopped = [&] {
        // The give-back runs as one last step of at most 600 ms; if the server cannot be reached,
        // the unit waits out its lease.
        if (inHand)
            link.lastStep([&](redis::SharedBatch& b) { b.giveBack(worker, *inHand); }, 600ms);
        if (!quiet)
            say(err,
                "worker stopped after " + std::to_string(units) +
                    " units; its unit in hand goes back to the queue",
                0);
        return kExitInterrupted;
    };
    try {
        const auto recordText = link.call([](redis::SharedBatch& b) { return b.record(); });
        if (!recordText) return say(err, "no batch is queued at " + describe(*address), kExitUsage);
        std::string error;
        // The filters and count policy are rebuilt from the record, so every worker drops the same
        // suggestions as the batch would.
        const auto record = readBatchRecord(*recordText, error);
        if (!record) return say(err, error, kExitUsage);
        const auto indexes = engineIndexes(*record, engines, error);
        if (!indexes) return say(err, error, kExitUsage);
        const KeywordFilters filters(record->include, record->includeAll, record->exclude);
        const CountPolicy counts(record->noCounts, filters);

        SignalPacing pacing;
        net::FetchLimits limits;
        // The proxy's password is taken from the environment variable, not from the command line.
        limits.proxy = withProxyPassword(proxy, std::getenv(kProxyPasswordVariable));
        net::PageFetcher fetcher(limits);
        // While a fetch waits: a stop abandons it, and the lease is kept alive.
        auto renewed = Clock::now();
        auto keepAlive = [&] {
            // The lease is renewed at most once per third of it. With a 60 s lease, a renewal
            // happens only when 20 s or more have passed since the last one.
            if (Clock::now() - renewed < std::chrono::milliseconds(leaseMs / 3)) return;
            link.call([&](redis::SharedBatch& b) {
                b.renew(worker, leaseMs);
                return 0;
            });
            renewed = Clock::now();
        };
        // Called while a fetch waits: a stop abandons the fetch, and otherwise the lease is kept
        // alive.
        fetcher.setWaitHook([&] {
            if (stopSignalled()) return net::WaitAnswer::Abandon;
            keepAlive();
            return net::WaitAnswer::KeepWaiting;
        });
        // Starting at the clock's epoch makes the first pass requeue expired units at once.
        auto lastRequeue = Clock::time_point{};
        for (;;) {
            if (stopSignalled()) throw WorkerStopped{};
            // Every half lease, for example every 30 s with a 60 s lease, units whose lease lapsed
            // in other workers' hands are put back.
            if (Clock::now() - lastRequeue > std::chrono::milliseconds(leaseMs / 2)) {
                link.call([](redis::SharedBatch& b) { return b.requeueExpired(); });
                lastRequeue = Clock::now();
            }
            const auto unit =
                link.call([&](redis::SharedBatch& b) { return b.take(worker, leaseMs); });
            inHand = unit;
            // No unit free: the loop ends only when the server reports the batch done. Otherwise
            // it waits 200 ms and tries again.
            if (!unit) {
                if (link.call([](redis::SharedBatch& b) { return b.progress(); }).done) break;
                pacing.wait(200);  // units in other workers' hands may yet bring more
                continue;
            }
            // take started a fresh lease, so the renewal clock restarts from it.
            renewed = Clock::now();
            // The unit's engine number indexes the record's engines; a number outside them means
            // the data on the server is damaged.
            if (unit->engine < 0 || static_cast<std::size_t>(unit->engine) >= indexes->size())
                throw redis::SharedBatchDamaged("a unit names an engine the batch does not have");
            const auto& profile =
                engines[(*indexes)[static_cast<std::size_t>(unit->engine)]].profile;
            harvest::HarvestRecorder::Runner runner;
            runner.longTail = record->longTail;
            // What the batch drops before its count (the filters, --no-counts) costs no
            // request here either.
            runner.wanted = [&](const text::Text& suggestion) { return counts.wants(suggestion); };
            runner.delayMs = record->delayMs;
            runner.pages = &fetcher;
            // A delay longer than the lease is waited in slices, the lease kept alive between.
            runner.wait = [&](int ms) {
                // The delay is waited in slices of a third of the lease, renewing before each one.
                // Example: a 50000 ms delay with a 60 s lease waits 20000, 20000 and 10000 ms. A
                // stop cuts the wait short.
                const int slice = static_cast<int>(std::max<long long>(leaseMs / 3, 1));
                for (int left = ms; left > 0 && !stopSignalled(); left -= slice) {
                    keepAlive();
                    pacing.wait(std::min(left, slice));
                }
            };
            // Lets a stop end a harvest between its events, not only between units.
            runner.pendingEvents = [&] {
                if (stopSignalled()) throw WorkerStopped{};
            };
            // The harvest is recorded as events rather than written as rows; collect replays the
            // recording later.
            harvest::HarvestRecorder recorder(profile, runner);
            harvest::KeywordHarvester(profile, fetcher, recorder).harvest(unit->keyword);
            const harvest::HarvestRecording recording = recorder.take();
            // The rows the filters keep, with the keys the unique rule compares: the commit
            // queues their keywords as the batch would.
            std::vector<redis::SharedSuggestion> suggestions;
            for (const auto& event : recording.events) {
                if (event.kind != harvest::RecordedEvent::Kind::Suggestion) continue;
                // Each suggestion is normalised into the key that the filters and the unique rule
                // compare, while the text as suggested is kept beside it.
                text::Text key = normaliseKeyword(event.text);
                if (filters.keeps(key)) suggestions.push_back({event.text, std::move(key)});
            }
            // finish hands in the encoded recording with the kept suggestions, so that the server
            // can queue their keywords.
            link.call([&](redis::SharedBatch& b) {
                b.finish(worker, *unit, harvest::encodeRecording(recording), suggestions);
                return 0;
            });
            // The unit is finished, so a stop from here gives nothing back.
            inHand.reset();
            ++units;
            rows += static_cast<long long>(suggestions.size());
            // The pause after every keyword, as one process makes it.
            pacing.wait(record->delayMs);
        }
    } catch (const WorkerStopped&) {
        return stopped();
    } catch (const redis::RedisInterrupted&) {
        return stopped();
    } catch (const std::runtime_error& failure) {
        // On any other runtime error the worker only reports it; a unit still held is left to its
        // lease or to the next connection's give-back.
        return say(err, failure.what(), kExitFailed);
    }
    if (!quiet)
        say(err,
            "the batch is done; this worker mined " + std::to_string(units) + " units (" +
                std::to_string(rows) + " suggestions)",
            0);
    return kExitFinished;
}

// The recorded units, told to the batch in its queue order; a unit the server does not hold as
// the batch expects is a batch that does not fit.
class StoredUnits final : public UnitSource {
public:
    // Holds references only: the link, engines and order must outlive this source, as they do in
    // collect.
    StoredUnits(redis::ServerLink& link, const std::vector<harvest::NamedProfile>& engines,
                const std::vector<std::size_t>& order)
        : m_link(link), m_engines(engines), m_order(order) {}

    harvest::HarvestRecording recording(std::size_t entry, std::size_t engine,
                                        const text::Text& keyword) override {
        // `engine` indexes this process's engines; its position in the batch's order is the engine
        // number stored on the server. Example: order [2, 0], engine 0 and entry 5 give number 1
        // and unit "5:1".
        const auto position = std::find(m_order.begin(), m_order.end(), engine);
        const int number = static_cast<int>(position - m_order.begin());
        const std::string unit = std::to_string(entry) + ":" + std::to_string(number);
        const auto stored = m_link.call(
            [&](redis::SharedBatch& b) { return b.entry(static_cast<long long>(entry)); });
        // The entry must hold the very keyword the replay reached; otherwise the replay and the
        // server have parted ways.
        if (!stored || stored->keyword != keyword)
            throw BatchStateMismatch{"entry " + std::to_string(entry) +
                                     " on the server holds another keyword"};
        const auto bytes = m_link.call([&](redis::SharedBatch& b) {
            return b.recording(static_cast<long long>(entry), number);
        });
        if (!bytes) throw BatchStateMismatch{"unit " + unit + " has no recording"};
        std::string error;
        // Decoding needs the profile's block count, so a recording made with other profiles is
        // refused here.
        auto recording =
            harvest::decodeRecording(*bytes, m_engines[engine].profile.blocks.size(), error);
        if (!recording) throw BatchStateMismatch{"unit " + unit + ": " + error};
        return std::move(*recording);
    }

private:
    redis::ServerLink& m_link;
    const std::vector<harvest::NamedProfile>& m_engines;
    const std::vector<std::size_t>& m_order;
};

// collect: the finished batch's rows, in the order and with the serials one process gives them.
int collect(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& err) {
    CLI::App app("Writes the rows of a batch shared on a Redis server, once it is done.",
                 "sowmere-mine collect");
    std::string url;
    std::string outputPath;
    std::string failuresPath;
    bool quiet = false;
    bool builtin = false;
    int patienceSeconds = kDefaultPatienceSeconds;
    OutputFormat format = OutputFormat::Tsv;
    app.add_option("--queue", url, "the batch, redis://HOST[:PORT][/DB]/NAME")->required();
    app.add_option("-o,--output", outputPath, "write the rows to OUTPUT (\"-\": stdout)")
        ->required();
    app.add_option("-f,--format", format, "tsv (default), csv or jsonl")
        ->transform(oneOf<OutputFormat>({{"tsv", OutputFormat::Tsv},
                                         {"csv", OutputFormat::Csv},
                                         {"jsonl", OutputFormat::Jsonl}}));
    app.add_option("--failures", failuresPath, "write the failure lines to FILE, not stderr");
    app.add_flag("-q,--quiet", quiet, "no summary line");
    app.add_option("--wait-for-server", patienceSeconds, kPatienceHelp)
        ->check(wholeNumber(0, 86400, "seconds"));
    app.add_flag("--builtin-profiles", builtin, "read with the built-in engine profiles");
    if (const auto status = parseCommand(app, argc, argv, err, "collect")) return *status;
    const auto address = queueAddress(url, err);
    if (!address) return kExitUsage;
    const auto& engines = builtin ? harvest::builtinEngines() : loaded.engines;
    // "-" becomes an empty path, which selects standard output below.
    if (outputPath == "-") outputPath.clear();

    installStopHandlers();
    redis::ServerLink link(*address, linkSettings(patienceSeconds));
    try {
        redis::SharedProgress progress =
            link.call([](redis::SharedBatch& b) { return b.progress(); });
        // A batch not done yet has what its units done allow committed first: one whose last
        // steps were cut short is done now, and one that can never be done says why.
        if (progress.exists && !progress.done) {
            link.call([](redis::SharedBatch& b) { return b.advance(); });
            progress = link.call([](redis::SharedBatch& b) { return b.progress(); });
        }
        const auto recordText = link.call([](redis::SharedBatch& b) { return b.record(); });
        if (!progress.exists || !recordText)
            return say(err, "no batch is queued at " + describe(*address), kExitUsage);
        // The wait and work counts tell the user what is still outstanding.
        if (!progress.done) {
            return say(err,
                       "the batch is not done: " + std::to_string(progress.pending) +
                           " units wait and " + std::to_string(progress.taken) +
                           " are being mined; collect once the workers have finished",
                       kExitNotFinished);
        }
        std::string error;
        const auto record = readBatchRecord(*recordText, error);
        if (!record) return say(err, error, kExitUsage);
        const auto indexes = engineIndexes(*record, engines, error);
        if (!indexes) return say(err, error, kExitUsage);

        // The options are rebuilt from the record so that Batch applies the same limits, filters
        // and unique rules as the workers did.
        Options options;
        options.engines = *indexes;
        options.delayMs = 0;  // nothing is fetched
        options.longTail = record->longTail;
        options.depth = record->depth;
        options.maxKeywords = record->maxKeywords;
        options.unique = record->unique;
        options.uniqueAll = record->uniqueAll;
        options.noCounts = record->noCounts;
        options.filters = KeywordFilters(record->include, record->includeAll, record->exclude);
        options.format = format;
        options.quiet = quiet;

        // The seeds as queued: the entries of depth 1, in order.
        std::vector<text::Text> seeds;
        for (long long i = 0; i < progress.entries; ++i) {
            const auto entry = link.call([&](redis::SharedBatch& b) { return b.entry(i); });
            // Seeds are the leading entries of depth 1; the first missing entry, or one at another
            // depth, ends them.
            if (!entry || entry->depth != 1) break;
            seeds.push_back(entry->keyword);
        }

        // Into a file beside the output, put in its place once whole: an interrupted or failed
        // collect leaves the output as it was.
        const std::string partPath = outputPath.empty() ? "" : outputPath + ".collecting";
        OutputFile output;
        OutputFile failures;
        if (partPath.empty()) {
            output.useStream(STDOUT_FILENO, "standard output");
        } else {
            bool made = false;
            // Refused when the file cannot be created or already holds bytes, so an existing file
            // is never appended to.
            if (const auto e = output.create(partPath, made); !e || !output.empty())
                return say(err, "cannot write " + partPath, kExitFailed);
        }
        if (!failuresPath.empty()) {
            bool made = false;
            if (const auto e = failures.create(failuresPath, made); !e || !failures.empty())
                return say(err, "cannot write " + failuresPath, kExitFailed);
        }
        // The header is written first, as Batch expects; the engine column appears only with
        // --unique-all.
        if (!output.write(makeRowFormat(format, {.engines = options.uniqueAll})->header()))
            return say(err, "cannot write " + output.name(), kExitFailed);

        SignalPacing pacing;
        ProgressLine progressLine(err, !quiet);
        const bool failuresToStderr = failuresPath.empty();
        // Batch needs a fetcher, but every unit is told from its recording, so this one is never
        // used.
        net::PageFetcher unused;  // nothing is fetched: every unit is told from its recording
        Batch run(options, engines, unused, pacing,
                  {output, failuresToStderr ? err : failures, failuresToStderr, nullptr},
                  progressLine);
        // The order passed is options.engines, which gives StoredUnits the mapping to the batch's
        // engine numbers.
        StoredUnits stored(link, engines, options.engines);
        run.setUnitSource(&stored);
        BatchOutcome outcome;
        try {
            // Batch asks `stored` for each unit's recording in queue order, and assigns the
            // serials as one process would.
            outcome = run.run(seeds, nullptr);
        } catch (const BatchStateMismatch& mismatch) {
            // Every failure or stop removes the partial file, so the output stays as it was.
            if (!partPath.empty()) ::unlink(partPath.c_str());
            return say(err,
                       "the batch on the server does not fit together (" + mismatch.reason + ")",
                       kExitFailed);
        } catch (const BatchWriteFailed& failed) {
            if (!partPath.empty()) ::unlink(partPath.c_str());
            return say(err, "cannot write " + failed.name, kExitFailed);
        } catch (const SpoolFailed& failed) {
            if (!partPath.empty()) ::unlink(partPath.c_str());
            return say(err, failed.what(), kExitFailed);
        } catch (const redis::RedisInterrupted&) {
            if (!partPath.empty()) ::unlink(partPath.c_str());
            return kExitInterrupted;
        } catch (const std::runtime_error& failure) {
            if (!partPath.empty()) ::unlink(partPath.c_str());
            return say(err, failure.what(), kExitFailed);
        }
        if (outcome.interrupted) {
            if (!partPath.empty()) ::unlink(partPath.c_str());
            return kExitInterrupted;
        }
        // The file is closed before the rename, so that the renamed file holds every row.
        output.close();
        // rename replaces an existing OUTPUT in one step.
        if (!partPath.empty() && std::rename(partPath.c_str(), outputPath.c_str()) != 0)
            return say(err, "cannot put " + partPath + " in place of " + outputPath, kExitFailed);
        if (!quiet)
            say(err,
                "collected " + std::to_string(outcome.counts.rows) + " rows and " +
                    std::to_string(outcome.counts.failures) + " failures of " +
                    std::to_string(outcome.counts.seedsDone) + " keywords",
                0);
    } catch (const redis::RedisInterrupted&) {
        return kExitInterrupted;
    } catch (const std::runtime_error& failure) {
        return say(err, failure.what(), kExitFailed);
    }
    return kExitFinished;
}

}  // namespace

// Tells the caller whether argv[1] names a command that runShared handles.
bool isSharedCommand(std::string_view word) {
    return word == "enqueue" || word == "work" || word == "collect";
}

// Expects argv[1] to be one of the words isSharedCommand accepts; any word other than enqueue or
// work runs collect.
int runShared(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
              OutputFile& err) {
    const std::string_view word = argv[1];
    if (word == "enqueue") return enqueue(argc, argv, loaded, out, err);
    if (word == "work") return work(argc, argv, loaded, err);
    return collect(argc, argv, loaded, err);
}

}  // namespace sowmere::cli
