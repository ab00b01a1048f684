#include "cli/command/RunBatch.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "cli/batch/Progress.h"
#include "cli/batch/StopSignal.h"
#include "cli/io/StatsFile.h"
#include "cli/options/FetchTimeout.h"
#include "cli/options/ProxyList.h"
#include "cli/pool/ProxyPool.h"
#include "cli/resume/ResumeState.h"
#include "net/PageFetcher.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

// The batch's last word: why it stopped, or its totals. The state file goes once the batch
// has finished.
int finishBatch(const Options& options, Streams& streams, const BatchOutcome& outcome,
                std::chrono::seconds elapsed, OutputFile* stateFile, const std::string& statePath) {
    const bool toFile = stateFile != nullptr;
    const BatchCounts& c = outcome.counts;
    const std::string filtered =
        options.filters.active() ? std::to_string(outcome.filtered) + " filtered, " : std::string();
    const std::string totals = counted(c.rows, "row") + ", " + filtered +
                               counted(c.failures, "failure") + ", " + clockText(elapsed);
    if (!outcome.blockedEngine.empty()) {
        // Said even with --quiet: it is why the batch stopped.
        streams.err.write("sowmere-mine: " + outcome.blockedEngine +
                          " asks for a human check at '" + text::localToUtf8(outcome.blockedSeed) +
                          "' (its blocked marker is on the seed page); stopped as "
                          "--stop-when-blocked asks\n");
    }
    if (outcome.interrupted) {
        if (!options.quiet) {
            streams.err.write("sowmere-mine: interrupted after " + std::to_string(c.seedsDone) +
                              " of " + counted(c.seedsTotal, "keyword") + ", " + totals +
                              (toFile            ? "; --resume continues it\n"
                               : outcome.retried ? "; --retry-failed again retries what is left\n"
                                                 : "\n"));
        }
        return kExitInterrupted;
    }
    if (toFile) {
        stateFile->close();
        ::unlink(statePath.c_str());
    }
    if (!options.quiet) {
        std::string kinds;
        if (outcome.unitsFetchFailed > 0)
            kinds += std::to_string(outcome.unitsFetchFailed) + " fetch-failed";
        if (outcome.blocked > 0)
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(outcome.blocked) + " blocked";
        streams.err.write("sowmere-mine: finished: " + counted(c.seedsDone, "keyword") + ", " +
                          totals + (kinds.empty() ? "" : " (" + kinds + ")") + "\n");
    }
    if (outcome.retried && !options.quiet) {
        streams.err.write(
            "sowmere-mine: retried " + counted(outcome.unitsMined, "failed unit") + ", " +
            std::to_string(outcome.unitsStillFailed) + " still failed" +
            (outcome.unitsStillFailed > 0 ? " (--retry-failed again retries them alone)\n" : "\n"));
        // The rows of a batch's files do not all say at which depth they were written, so a
        // retry cannot tell which of its suggestions the batch would have mined: it mines none.
        if (options.depth > 1 && outcome.unitsMined > outcome.unitsStillFailed) {
            streams.err.write(
                "sowmere-mine: the retried units' suggestions are not mined deeper "
                "(--depth " +
                std::to_string(options.depth) + "): a new batch with them as seeds mines them\n");
        }
    }
    if (outcome.unitsMined > 0 &&
        outcome.unitsFetchFailed + outcome.unitsBlocked >= outcome.unitsMined) {
        // Said even with --quiet: it is why the status is not 0.
        std::string proxies;
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
                proxies +=
                    std::string(proxies.empty() ? "" : ", ") + name + "=" + proxyLabel(value);
        }
        streams.err.write("sowmere-mine: no seed page could be mined: " +
                          (outcome.unitsFetchFailed > 0
                               ? std::to_string(outcome.unitsFetchFailed) +
                                     " did not come (last: " + outcome.fetchFailure + ")"
                               : std::string()) +
                          (outcome.unitsFetchFailed > 0 && outcome.unitsBlocked > 0 ? ", " : "") +
                          (outcome.unitsBlocked > 0
                               ? std::to_string(outcome.unitsBlocked) + " asked for a human check"
                               : std::string()) +
                          (outcome.unitsFetchFailed > 0
                               ? "; check the network" +
                                     (proxies.empty() ? "" : " and the proxy (" + proxies + ")")
                               : std::string()) +
                          "\n");
        return kExitNothingFetched;
    }
    return kExitFinished;
}

// The pool's statistics once the batch has ended, however it ended: per proxy after the summary,
// and in --stats FILE.
// The statistics cover the whole batch: those of the runs before a resume come from the state,
// and a run that stops short leaves its totals there for the next.
struct PoolEnd {
    const Options& options;
    Streams& streams;
    const ProxyPool* pool;
    const ResumedBatch* resumed;
    OutputFile* state;  // null when the batch keeps none
    bool interrupted = false;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~PoolEnd() {
        if (pool == nullptr) return;
        const auto stats = pool->stats();
        if (!options.quiet) streams.err.write("sowmere-mine: proxies:\n" + poolSummary(stats));
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const std::string earlier = resumed != nullptr ? resumed->summary.poolStats : "";
        if (interrupted && state != nullptr && state->isOpen()) {
            // Not said when it fails: the batch resumes all the same, its statistics from then.
            state->write(statePoolLine(
                batchPoolStatsJson(stats, elapsed, earlier, resumed != nullptr, true)));
        }
        if (options.statsPath.empty()) return;
        const files::Status e =
            writeStatsFile(options.statsPath,
                           batchPoolStatsJson(stats, elapsed, earlier, resumed != nullptr, false));
        if (!e) {
            streams.err.write("sowmere-mine: cannot write " + options.statsPath + ": " +
                              reason(e.error().errorNumber()) + "\n");
        }
    }
};

}  // namespace

int runBatch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
             Streams& streams, KeywordQueue& queue, BatchFiles files, const ResumedBatch* resumed,
             const std::string& statePath, std::vector<std::string> proxies,
             const RetryUnits* retry, long long serial) {
    const bool toFile = files.state != nullptr;
    ProgressLine progress(streams.err, !options.quiet);
    progress.shareTerminalWith(files.output);
    SignalPacing pacing;
    installStopHandlers();
    net::PageFetcher fetcher(batchFetchLimits(options.timeoutSeconds));
    // A stop gives up the fetch in progress at once; the unit is fetched again on --resume.
    fetcher.setWaitHook(
        [] { return stopSignalled() ? net::WaitAnswer::Abandon : net::WaitAnswer::KeepWaiting; });
    Batch run(options, engines, fetcher, pacing, files, progress, &queue);
    if (retry != nullptr) run.retryOnly(retry, serial);
    // With proxies, each is a client of its own harvesting ahead, and the batch writes in order.
    std::unique_ptr<ProxyPool> pool;
    if (!proxies.empty()) {
        pool = std::make_unique<ProxyPool>(poolSettings(options, std::move(proxies)), engines,
                                           pacing, [&](const std::string& line, bool why) {
                                               if (options.quiet && !why) return;
                                               progress.writeAbove(streams.err,
                                                                   "sowmere-mine: " + line + "\n");
                                           });
        run.harvestUnitsWith(pool.get());
        progress.setDetail([&pool] { return pool->progressText(); });
    }
    PoolEnd poolEnd{options, streams, pool.get(), resumed, files.state};

    const auto start = std::chrono::steady_clock::now();
    BatchOutcome outcome;
    try {
        outcome = run.run(resumed);
    } catch (const SpoolFailed& failed) {
        progress.clear();
        streams.err.write("sowmere-mine: " + std::string(failed.what()) +
                          (toFile ? "; --resume continues the batch once it can\n" : "\n"));
        return kExitFailed;
    } catch (const StateDamaged& damaged) {
        progress.clear();
        return usage(streams, statePath + " changed while the batch read it (" + damaged.what +
                                  "); run with --overwrite instead of --resume to start afresh");
    } catch (const BatchWriteFailed& failed) {
        progress.clear();
        streams.err.write("sowmere-mine: cannot write " + failed.name + ": " +
                          reason(failed.error) +
                          (toFile ? "; --resume continues the batch once it can\n" : "\n"));
        return kExitFailed;
    } catch (const BatchStateMismatch& mismatch) {
        progress.clear();
        return usage(streams, statePath + " does not fit this batch (" + mismatch.reason +
                                  "); run with --overwrite instead of --resume to start afresh");
    }
    poolEnd.interrupted = outcome.interrupted;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const int status = finishBatch(options, streams, outcome, elapsed, files.state, statePath);
    // Stopped by the pool, not by a signal: its own status, so that a cron job can tell them.
    if (status == kExitInterrupted && pool && pool->exhausted()) return kExitProxiesExhausted;
    return status;
}

}  // namespace sowmere::cli
