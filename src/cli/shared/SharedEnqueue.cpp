// enqueue: the batch's options and seeds as `sowmere-mine` takes them, recorded on the server.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <span>

#include "cli/batch/StopSignal.h"
#include "cli/batch/Variants.h"
#include "cli/io/SeedInput.h"
#include "cli/options/Options.h"
#include "cli/shared/SharedCommand.h"
#include "redis/RedisClient.h"
#include "redis/SharedBatch.h"

namespace sowmere::cli::shared {
namespace {

using namespace std::chrono_literals;

// What enqueue sends: the batch's record, its limits for the queue, and its seeds.
struct Enqueued {
    // Written once by enqueued(); its size is checked against the reply limit before anything is
    // sent.
    std::string recordText;
    redis::SharedLimits limits;
    std::vector<redis::SharedSeed> seeds;
};

// The command line's refusals that belong to enqueue alone; an exit status when refused.
std::optional<int> refusal(const Options& o, OutputFile& err) {
    // These are options parseCommandLine accepts for every batch command, so enqueue turns them
    // away itself.
    if (!o.outputPath.empty() || !o.failuresPath.empty() || o.resume || o.stopWhenBlocked ||
        o.dumpProfiles || !o.checkProfile.empty()) {
        return say(err,
                   "enqueue records the batch only: -o, --failures and -f belong to collect; "
                   "--resume and --stop-when-blocked do not apply to a shared batch",
                   kExitUsage);
    }
    return std::nullopt;
}

// Moves each seed's text out of `seeds`, leaving that vector's texts moved-from. Every seed is
// queued on all the batch's engines, numbered by position in the record's list: with o.engines {3,
// 7}, the record names engines[3] and engines[7], limits.engines is 2, and each seed carries {0,
// 1}.
Enqueued enqueued(const Options& o, const std::vector<harvest::NamedProfile>& engines,
                  std::vector<text::Text>& seeds) {
    Enqueued e;
    RecordedBatch record{{}, o};
    for (std::size_t i : o.engines) record.engines.push_back(engines[i].name);
    e.recordText = writeBatchRecord(record);
    e.limits.depth = o.depth;
    e.limits.maxKeywords = o.maxKeywords;
    e.limits.unique = o.unique;
    e.limits.uniqueAll = o.uniqueAll;
    e.limits.engines = static_cast<int>(o.engines.size());
    std::vector<int> all;
    // Positions, not indexes into `engines`: a worker maps them back through its own
    // batch.engines, which batchOfRecord rebuilt from the names.
    for (std::size_t i = 0; i < o.engines.size(); ++i) all.push_back(static_cast<int>(i));
    e.seeds.reserve(seeds.size());
    for (text::Text& seed : seeds) e.seeds.push_back({std::move(seed), all});
    return e;
}

// The batch queued a part at a time, each part one short step, and marked whole at the end:
// workers never see half a batch, a part sent again after a lost reply is not queued twice, and
// a failed enqueue removes what it queued (or, where it cannot, its hold lapses so that a retry
// removes it).
int queue(const Enqueued& batch, const redis::QueueAddress& address, int patienceSeconds,
          std::size_t engines, bool quiet, OutputFile& err) {
    // Installed before the link exists, so that a stop during the first connection is already seen
    // by the link's stopRequested.
    installStopHandlers();
    redis::ServerLink link(address, linkSettings(patienceSeconds));
    // The hold on the batch is this token's; every later step names it, and the server refuses
    // steps whose token no longer holds the batch.
    const std::string token = workerName();
    bool holding = false;
    // Only while holding does a failure try, once and within 2 s, to discard every part queued
    // under the token; lastStep's result picks which ending the message gets.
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
    const std::string takenOver = "another enqueue took the batch '" + address.name +
                                  "' over while this one waited for the server";
    try {
        using Begun = redis::SharedBatch::Begun;
        // On Remains, this token's parts are discarded one per call until none is left, then begin
        // is tried once more; a second Remains is refused below like Queued.
        const Begun begun = link.call([&](redis::SharedBatch& b) {
            Begun begun = b.begin(token, batch.recordText, batch.limits);
            if (begun == Begun::Remains) {
                while (b.discardPart(token)) {
                }
                begun = b.begin(token, batch.recordText, batch.limits);
            }
            return begun;
        });
        if (begun == Begun::Queued || begun == Begun::Remains) {
            return say(err,
                       "a batch named '" + address.name + "' is already queued at " +
                           describe(address) + "; choose another name",
                       kExitUsage);
        }
        if (begun == Begun::Filling) {
            return say(
                err,
                "a batch named '" + address.name + "' is being queued at " + describe(address) +
                    " by another enqueue; choose another name, or retry once it has "
                    "failed and " +
                    std::to_string(redis::SharedBatch::kFillLeaseMs / 1000) + " s have passed",
                kExitUsage);
        }
        // Set only after begin succeeded, so a refusal above never discards a batch that another
        // enqueue holds.
        holding = true;
        const std::span<const redis::SharedSeed> all(batch.seeds);
        // Were kSeedsPerStep 1000, 2500 seeds would go as parts of 1000, 1000 and 500 at offsets
        // 0, 1000 and 2000; the last part's length is what remains after `at`.
        for (std::size_t at = 0; at < all.size(); at += redis::SharedBatch::kSeedsPerStep) {
            const auto part =
                all.subspan(at, std::min(redis::SharedBatch::kSeedsPerStep, all.size() - at));
            const bool added = link.call([&](redis::SharedBatch& b) {
                // The offset travels with the part, which is what lets the server recognise a part
                // it already has.
                return b.addSeeds(token, static_cast<long long>(at), part);
            });
            // False means the hold is no longer this token's, so another enqueue has the batch.
            if (!added) return failed(takenOver, kExitFailed);
        }
        if (!link.call([&](redis::SharedBatch& b) { return b.seal(token); }))
            return failed(takenOver, kExitFailed);
        // Cleared once sealed, so that a failure reading the progress below never discards a
        // finished batch.
        holding = false;
        if (!quiet) {
            // The count comes back from the server after sealing rather than from batch.seeds.
            const long long entries =
                link.call([](redis::SharedBatch& b) { return b.progress().entries; });
            err.write(std::string(kName) + ": queued " + counted(entries, "seed") + " on " +
                      counted(static_cast<long long>(engines), "engine") + " at " +
                      describe(address) + "; start workers with: sowmere-mine work --queue " +
                      describe(address) + "\n");
        }
    } catch (const redis::RedisInterrupted&) {
        return failed("enqueue stopped", kExitInterrupted);
    } catch (const std::runtime_error& failure) {
        // The server's faults surface as runtime_error; the same discard attempt applies while
        // holding.
        return failed(failure.what(), kExitFailed);
    }
    return kExitFinished;
}

}  // namespace

int enqueue(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
            OutputFile& err) {
    // The words after "enqueue", read as a batch's.
    ParsedCommandLine parsed =
        parseCommandLine(argc - 1, argv + 1, loaded.engines, BatchCommand::Enqueue);
    // Engine names on the command line are resolved against the engine list given, so
    // --builtin-profiles needs a second parse against the built-in engines.
    if (parsed.options.builtinProfiles)
        parsed =
            parseCommandLine(argc - 1, argv + 1, harvest::builtinEngines(), BatchCommand::Enqueue);
    const std::string& url = parsed.queueUrl;
    const std::string patienceText = parsed.waitForServer.empty()
                                         ? std::to_string(kDefaultPatienceSeconds)
                                         : parsed.waitForServer;
    // Help, a version request or a refused command line: the parser's own text is passed on with
    // its status.
    if (!parsed.run) {
        out.write(parsed.out);
        err.write(parsed.err);
        return parsed.exitStatus;
    }
    const Options& o = parsed.options;
    const auto& engines = o.builtinProfiles ? harvest::builtinEngines() : loaded.engines;
    if (url.empty()) return say(err, "enqueue needs --queue redis://HOST[:PORT][/DB]/NAME", 2);
    int patienceSeconds = 0;
    {
        // The whole text must parse: "10s" stops before the 's' and is refused, while "-1" parses
        // but fails the range.
        const auto [end, ec] = std::from_chars(
            patienceText.data(), patienceText.data() + patienceText.size(), patienceSeconds);
        if (ec != std::errc() || end != patienceText.data() + patienceText.size() ||
            patienceSeconds < 0 || patienceSeconds > 86400)
            return say(err, "enqueue: --wait-for-server takes whole seconds from 0 to 86400",
                       kExitUsage);
    }
    if (const auto status = refusal(o, err)) return *status;
    // The variant files are read here, once: the workers mine what they held now.
    const VariantList variants = expandVariants(o.variantNames, o.inputEncoding);
    if (variants.error) return say(err, variants.error.why(), kExitUsage);
    // Written through parsed.options, which `o` refers to, so the record built below carries the
    // expanded variants.
    parsed.options.variants = variants.variants;
    // The shared queue's repeats are found by the server's scripts, which know no folding.
    if (o.foldChinese) {
        return say(err,
                   "a shared batch compares keywords as they are: run --fold-chinese batches "
                   "with sowmere-mine itself",
                   kExitUsage);
    }
    // The batch's record names no counting engine: its workers count on each source's own.
    if (o.countEngine) {
        return say(err,
                   "a shared batch counts each source on its own engine: run --count-engine "
                   "batches with sowmere-mine itself",
                   kExitUsage);
    }
    const auto address = queueAddress(url, err);
    if (!address) return kExitUsage;

    BatchSeeds read = readBatchSeeds(o);
    if (read.error) return say(err, read.error.why(), kExitUsage);
    // Unencodable seeds stop the enqueue unless --skip-unencodable was given; then each one is
    // only reported.
    if (!read.problems.empty() && !o.skipUnencodable) {
        return say(err, read.problems.front() + "; --skip-unencodable skips such seeds",
                   kExitUsage);
    }
    // Status 0 here only because say() needs one; its result is ignored.
    for (const std::string& problem : read.problems) say(err, "skipped " + problem, 0);

    const Enqueued batch = enqueued(o, engines, read.seeds);
    // The record must fit within half the largest reply the Redis client accepts, since workers
    // read it back as one reply.
    if (batch.recordText.size() > redis::kMaxReplyBytes / 2)
        return say(err, "the batch's filters are too long to share (over 32 MiB)", kExitUsage);
    // The engine count is passed only for the summary line.
    return queue(batch, *address, patienceSeconds, o.engines.size(), o.quiet, err);
}

}  // namespace sowmere::cli::shared
