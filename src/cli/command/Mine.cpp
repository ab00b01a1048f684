#include "cli/command/Mine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cli/batch/Batch.h"
#include "cli/batch/Progress.h"
#include "cli/batch/StopSignal.h"
#include "cli/batch/Variants.h"
#include "cli/io/OutputFile.h"
#include "cli/io/OutputTargets.h"
#include "cli/io/SeedInput.h"
#include "cli/merge/Merge.h"
#include "cli/pool/ProxyPool.h"
#include "cli/resume/ResumeCheck.h"
#include "cli/resume/ResumeState.h"
#include "cli/shared/Shared.h"
#include "files/ReadFile.h"
#include "harvest/Engines.h"
#include "net/PageFetcher.h"
#include "profiles/ProfileCheck.h"
#include "profiles/ProfileFile.h"
#include "runtime/Allocator.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

constexpr const char* kStateSuffix = ".sowmere-mine-state";

struct Streams {
    OutputFile out;
    OutputFile err;
    Streams() {
        out.useStream(STDOUT_FILENO, "standard output");
        err.useStream(STDERR_FILENO, "standard error");
    }
};

std::string reason(int error) { return std::strerror(error); }

int usage(Streams& streams, const std::string& message) {
    streams.err.write("sowmere-mine: " + message + "\n");
    return kExitUsage;
}

bool fileExists(const std::string& path, long long* size = nullptr) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (size != nullptr) *size = info.st_size;
    return true;
}

BatchFingerprint fingerprint(const Options& options,
                             const std::vector<harvest::NamedProfile>& engines,
                             const std::string& seeds) {
    std::string names;
    for (std::size_t e : options.engines) names += (names.empty() ? "" : ",") + engines[e].name;
    BatchFingerprint batch{
        {"engines", names},
        {"depth", std::to_string(options.depth)},
        {"max-keywords", std::to_string(options.maxKeywords)},
        {"unique", options.uniqueAll ? "all"
                   : options.unique  ? "yes"
                                     : "no"},
        {"long-tail", options.longTail ? "yes" : "no"},
        {"format", formatName(options.format)},
        {"seeds", seeds},
    };
    // The filters decide which rows are written; named only when given, so that the state of a
    // batch without them reads as it always has.
    const KeywordFilters& filters = options.filters;
    if (!filters.include().empty()) {
        batch.emplace_back(
            "include", digestOfTexts(filters.include()) + (filters.includeAll() ? " all" : " any"));
    }
    if (!filters.exclude().empty()) {
        batch.emplace_back("exclude", digestOfTexts(filters.exclude()));
    }
    return batch;
}

// The dropdown's options, in the fingerprint only when asked for, so that a batch of related
// searches alone records what it always has.
void addSourcesToFingerprint(BatchFingerprint& batch, const Options& options) {
    if (options.dropdown || !options.related) {
        batch.emplace_back("sources", std::string(options.related ? "related," : "") +
                                          (options.dropdown ? "dropdown" : ""));
    }
    if (!options.variants.empty()) {
        batch.emplace_back("variants", std::to_string(options.variants.size()) + " " +
                                           digestOfTexts(options.variants));
    }
    if (options.noCounts) batch.emplace_back("no-counts", "yes");
}

// Takes away what a refused batch had already created.
struct CreatedFiles {
    std::vector<std::string> paths;
    void keep() { paths.clear(); }
    ~CreatedFiles() {
        for (const std::string& p : paths) ::unlink(p.c_str());
    }
};

// The batch's last word: why it stopped, or its totals. The state file goes once the batch
// has finished.
int finishBatch(const Options& options, Streams& streams, const BatchOutcome& outcome,
                std::chrono::seconds elapsed, OutputFile* stateFile, const std::string& statePath) {
    const bool toFile = stateFile != nullptr;
    const BatchCounts& c = outcome.counts;
    const std::string filtered =
        options.filters.active() ? std::to_string(outcome.filtered) + " filtered, " : std::string();
    const std::string totals = std::to_string(c.rows) + " rows, " + filtered +
                               std::to_string(c.failures) + " failures, " + clockText(elapsed);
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
                              " of " + std::to_string(c.seedsTotal) + " keywords, " + totals +
                              (toFile ? "; --resume continues it\n" : "\n"));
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
        streams.err.write("sowmere-mine: finished: " + std::to_string(c.seedsDone) + " keywords, " +
                          totals + (kinds.empty() ? "" : " (" + kinds + ")") + "\n");
    }
    if (outcome.unitsMined > 0 &&
        outcome.unitsFetchFailed + outcome.unitsBlocked >= outcome.unitsMined) {
        // Said even with --quiet: it is why the status is not 0.
        std::string proxies;
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) {
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
                proxies += std::string(proxies.empty() ? "" : ", ") + name + "=" + value;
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
struct PoolEnd {
    const Options& options;
    Streams& streams;
    const ProxyPool* pool;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~PoolEnd() {
        if (pool == nullptr) return;
        const auto stats = pool->stats();
        if (!options.quiet) streams.err.write("sowmere-mine: proxies:\n" + poolSummary(stats));
        if (options.statsPath.empty()) return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        OutputFile file;
        bool made = false;
        files::Status e = file.create(options.statsPath, made);
        if (e) e = file.empty();
        if (e) e = file.write(poolStatsJson(stats, elapsed));
        if (!e) {
            streams.err.write("sowmere-mine: cannot write " + options.statsPath + ": " +
                              reason(e.error().errorNumber()) + "\n");
        }
    }
};

// Mines the batch into files made ready for it (the state file among them unless the rows go to
// standard output), until it finishes or a signal stops it.
int runBatch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
             Streams& streams, KeywordQueue& queue, BatchFiles files, const ResumedBatch* resumed,
             const std::string& statePath, std::vector<std::string> proxies) {
    const bool toFile = files.state != nullptr;
    ProgressLine progress(streams.err, !options.quiet);
    SignalPacing pacing;
    installStopHandlers();
    // --timeout: silence for that long ends a fetch, and so does the floor's window; the
    // connection may take up to half a minute of it, the whole fetch twice that long (the
    // defaults' proportions).
    net::FetchLimits limits;
    const std::chrono::milliseconds timeout{std::int64_t{options.timeoutSeconds} * 1000};
    limits.stallTimeout = timeout;
    limits.lowSpeedWindow = timeout;
    limits.connectTimeout = std::min<std::chrono::milliseconds>(timeout, limits.connectTimeout);
    limits.deadline = 2 * timeout;
    net::PageFetcher fetcher(limits);
    // A stop gives up the fetch in progress at once; the unit is fetched again on --resume.
    fetcher.setWaitHook(
        [] { return stopSignalled() ? net::WaitAnswer::Abandon : net::WaitAnswer::KeepWaiting; });
    Batch run(options, engines, fetcher, pacing, files, progress, &queue);
    // With proxies, each is a client of its own harvesting ahead, and the batch writes in order.
    std::unique_ptr<ProxyPool> pool;
    if (!proxies.empty()) {
        pool = std::make_unique<ProxyPool>(poolSettings(options, std::move(proxies)), engines,
                                           pacing, [&](const std::string& line, bool why) {
                                               if (options.quiet && !why) return;
                                               progress.clear();
                                               streams.err.write("sowmere-mine: " + line + "\n");
                                           });
        run.harvestUnitsWith(pool.get());
        progress.setDetail([&pool] { return pool->progressText(); });
    }
    const PoolEnd poolEnd{options, streams, pool.get()};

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
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    return finishBatch(options, streams, outcome, elapsed, files.state, statePath);
}

// -f xlsx: the batch streams its rows as JSON Lines (engine, seed and depth kept) into
// OUT.rows.jsonl beside the workbook, and resumes from it as any batch does; once the batch has
// finished the workbook is made from that file, which then goes. The state file stays
// OUT.sowmere-mine-state, recording the format as xlsx.
std::string workbookRowsPath(const std::string& workbook) { return workbook + ".rows.jsonl"; }

Options batchOptions(const Options& asked) {
    Options options = asked;
    if (asked.format == OutputFormat::Xlsx) {
        options.format = OutputFormat::Jsonl;
        options.outputPath = workbookRowsPath(asked.outputPath);
    }
    return options;
}

// The workbook of a finished -f xlsx batch, from the rows it kept beside it.
int writeBatchWorkbook(const Options& asked, const std::vector<harvest::NamedProfile>& engines,
                       Streams& streams) {
    const std::string rows = workbookRowsPath(asked.outputPath);
    MergeRequest request;
    request.parts = {rows};
    request.outputPath = asked.outputPath;
    request.format = OutputFormat::Xlsx;
    try {
        mergeParts(request, engines);
    } catch (const PartError& e) {
        streams.err.write("sowmere-mine: cannot make the workbook: " + e.describe() + "\n");
        return kExitFailed;
    } catch (const MergeWriteFailed& e) {
        streams.err.write("sowmere-mine: cannot write " + e.path + ": " + e.what +
                          "; the rows are in " + rows + " (sowmere-mine merge -f xlsx -o " +
                          asked.outputPath + " " + rows + " makes the workbook)\n");
        return kExitFailed;
    }
    ::unlink(rows.c_str());
    return kExitFinished;
}

// Mode::Mine: the seeds read, the files opened (afresh, or as an interrupted batch left them),
// then the batch run.
int mine(const Options& asked, const std::vector<harvest::NamedProfile>& engines,
         Streams& streams) {
    Options options = batchOptions(asked);
    // The variants' files are read before anything is written.
    const VariantList variants = expandVariants(
        options.variantNames, options.inputEncoding,
        [](const std::string& path, std::string& error) -> std::optional<std::string> {
            const auto bytes = files::readFile(path, kMaxSeedBytes);
            if (!bytes) {
                error = reason(bytes.error().errorNumber());
                return std::nullopt;
            }
            return std::string(*bytes);
        });
    if (!variants.error.empty()) return usage(streams, variants.error);
    options.variants = variants.variants;

    // Seeds: the arguments first, then each file in the order given; standard input when
    // there is neither. A seed that would be mined as something else is refused with its place,
    // before anything is fetched, unless --skip-unencodable; then each is said and skipped. The
    // seeds go straight into the queue, which keeps them on disk: a file of millions of seeds
    // is never held in memory.
    KeywordQueue queue(engines, queueLimits(options));
    long long seedCount = 0;
    TextDigest seedDigest;
    std::vector<std::string> inputs;
    std::string firstProblem;
    long long problems = 0;
    try {
        const std::string error = eachBatchSeed(
            options, inputs,
            [&](text::Text&& seed) {
                ++seedCount;
                seedDigest.add(seed);
                queue.addSeed(seed, options.engines);
            },
            [&](std::string problem) {
                if (options.skipUnencodable) {
                    streams.err.write("sowmere-mine: skipped " + problem + "\n");
                } else if (problems++ == 0) {
                    firstProblem = std::move(problem);
                }
            });
        if (!error.empty()) return usage(streams, error);
    } catch (const SpoolFailed& failed) {
        streams.err.write("sowmere-mine: " + std::string(failed.what()) + "\n");
        return kExitFailed;
    }
    if (problems > 0) {
        const std::string more = problems > 1 ? " (" + std::to_string(problems - 1) + " more)" : "";
        return usage(streams, firstProblem + more + "; --skip-unencodable skips such seeds");
    }

    const TargetKind outputKind = targetKind(options.outputPath);
    const TargetKind failureKind = options.failuresPath.empty() ? TargetKind::StandardOutput
                                                                : targetKind(options.failuresPath);
    // Rows to a regular file are resumable: the batch keeps its state beside them.
    const bool toFile = outputKind == TargetKind::File;
    const bool failuresToFile = !options.failuresPath.empty() && failureKind == TargetKind::File;
    // A workbook's state lies beside the workbook, not beside the rows kept for it.
    const std::string statePath = asked.outputPath + kStateSuffix;
    if (options.resume && !toFile) {
        return usage(streams, "--resume needs the batch's output file, and " + options.outputPath +
                                  " is a device or a FIFO, written with no state to resume from");
    }
    // Files are told apart by what they are, not by how they are spelt.
    for (const std::string& written : {options.outputPath, options.failuresPath}) {
        if (!written.empty() && namesStateFile(written)) {
            return usage(streams, written +
                                      " is named as a state file of sowmere-mine; give the "
                                      "batch's output another name");
        }
    }
    if (failuresToFile && toFile && sameFile(options.failuresPath, options.outputPath)) {
        return usage(streams,
                     "--failures and -o name the same file (" + options.failuresPath + ")");
    }
    if (failuresToFile && toFile && sameFile(options.failuresPath, statePath)) {
        return usage(streams, options.failuresPath + " is the state file of " + options.outputPath);
    }
    // Writing over a seed file or over the output would lose what the batch was made from.
    for (const std::string& path : inputs) {
        if (path == "-") continue;
        for (const std::string& written :
             {options.outputPath, options.failuresPath, statePath, asked.outputPath}) {
            if (written.empty() || written == kStateSuffix) continue;
            if (sameFile(path, written)) {
                return usage(streams, written + " is also an input file");
            }
        }
    }

    std::vector<std::string> proxies;
    if (const std::string refused = gatherProxies(options, proxies); !refused.empty()) {
        return usage(streams, refused);
    }
    if (!proxies.empty() && (options.dropdown || !options.related)) {
        return usage(streams,
                     "a proxy pool mines the related searches only: run --sources batches "
                     "without --proxy and --proxies");
    }

    BatchFingerprint batch =
        fingerprint(asked, engines, std::to_string(seedCount) + " " + seedDigest.hex());
    addSourcesToFingerprint(batch, options);

    OutputFile output;
    OutputFile failureFile;
    OutputFile stateFile;
    // Held until the process ends: a second batch on the same files is refused at once.
    FileLock outputLock;
    FileLock failureLock;
    CreatedFiles created;
    std::optional<ResumedBatch> resumed;
    std::unique_ptr<StateFileReader> replay;  // the records again, as the batch comes to them

    bool outputWasThere = true;  // before the lock made it
    auto lock = [&](FileLock& held, const std::string& path) -> std::optional<int> {
        bool made = false;
        int error = 0;
        const FileLock::Outcome taken = held.take(path, made, error);
        if (made) created.paths.push_back(path);
        if (made && &held == &outputLock) outputWasThere = false;
        if (taken == FileLock::Outcome::HeldElsewhere) {
            return usage(streams, path +
                                      " is in use by another sowmere-mine, whose batch is "
                                      "still running; wait for it to end, or stop it");
        }
        if (taken == FileLock::Outcome::Failed) {
            return usage(streams, "cannot write " + path + ": " + reason(error));
        }
        return std::nullopt;
    };
    if (toFile) {
        if (const auto refused = lock(outputLock, options.outputPath)) return *refused;
    }
    if (failuresToFile) {
        if (const auto refused = lock(failureLock, options.failuresPath)) return *refused;
    }
    if (toFile && !options.resume && !options.overwrite && fileExists(statePath)) {
        return usage(streams, options.outputPath + " holds an interrupted batch (" + statePath +
                                  " is there): --resume continues it, --overwrite starts afresh");
    }
    // Devices, FIFOs and standard output are written as they are.
    auto openStream = [&](OutputFile& file, TargetKind kind, const std::string& path,
                          int standardFd, const char* standardName) -> std::optional<int> {
        if (kind == TargetKind::StandardOutput) {
            file.useStream(standardFd, standardName);
            return std::nullopt;
        }
        if (const files::Status e = file.openStream(path); !e) {
            const int error = e.error().errorNumber();
            return usage(streams,
                         "cannot write " + path + ": " +
                             (error == ENXIO ? "no process reads this FIFO" : reason(error)));
        }
        return std::nullopt;
    };
    if (!toFile) {
        if (const auto refused = openStream(output, outputKind, options.outputPath, STDOUT_FILENO,
                                            "standard output")) {
            return *refused;
        }
    }
    if (!options.failuresPath.empty() && !failuresToFile) {
        if (const auto refused = openStream(failureFile, failureKind, options.failuresPath,
                                            STDOUT_FILENO, "standard output")) {
            return *refused;
        }
    }

    if (options.resume && fileExists(statePath)) {
        Resumption taken = takeUpInterruptedBatch(options, statePath, batch,
                                                  {output, failureFile, failuresToFile, stateFile});
        if (!taken.refusal.empty()) return usage(streams, taken.refusal);
        replay = std::move(taken.replay);
        resumed = ResumedBatch{std::move(taken.summary),
                               [&replay](UnitRecord& unit) { return replay->reader().next(unit); }};
    } else {
        // (a workbook's rows lie beside it: the workbook itself counts too)
        if (options.resume && (outputWasThere || (asked.outputPath != options.outputPath &&
                                                  fileExists(asked.outputPath)))) {
            return usage(streams, "nothing to resume: " + asked.outputPath + " exists but " +
                                      statePath + " does not (the batch finished)");
        }
        if (toFile) {
            bool made = false;
            if (const files::Status e = output.create(options.outputPath, made); !e) {
                return usage(streams, "cannot write " + options.outputPath + ": " +
                                          reason(e.error().errorNumber()));
            }
            if (made) created.paths.push_back(options.outputPath);
        }
        if (failuresToFile) {
            bool made = false;
            if (const files::Status e = failureFile.create(options.failuresPath, made); !e) {
                return usage(streams, "cannot write " + options.failuresPath + ": " +
                                          reason(e.error().errorNumber()));
            }
            if (made) created.paths.push_back(options.failuresPath);
        }
        if (toFile) {
            bool made = false;
            if (const files::Status e = stateFile.create(statePath, made); !e) {
                return usage(streams,
                             "cannot write " + statePath + ": " + reason(e.error().errorNumber()));
            }
            created.paths.push_back(statePath);
        }
        // Every file could be opened: only now are existing ones emptied; devices, FIFOs and
        // standard output never are.
        for (OutputFile* file : {&output, &failureFile, &stateFile}) {
            if (!file->isOpen() || (file == &output && !toFile) ||
                (file == &failureFile && !failuresToFile))
                continue;
            if (const files::Status e = file->empty(); !e) {
                return usage(streams, "cannot write " + file->name() + ": " +
                                          reason(e.error().errorNumber()));
            }
        }
        const std::string header =
            makeRowFormat(options.format,
                          {.variant = !options.variantNames.empty(), .engines = options.uniqueAll},
                          output.isTerminal())
                ->header();
        if (const files::Status e = output.write(header); !e) {
            return usage(streams,
                         "cannot write " + output.name() + ": " + reason(e.error().errorNumber()));
        }
        if (toFile) {
            if (const files::Status e =
                    stateFile.write(stateBatchLine(batch, output.bytesWritten(), 0));
                !e) {
                return usage(streams,
                             "cannot write " + statePath + ": " + reason(e.error().errorNumber()));
            }
        }
    }
    created.keep();

    const bool failuresToStderr = options.failuresPath.empty();
    const int status = runBatch(options, engines, streams, queue,
                                {output, failuresToStderr ? streams.err : failureFile,
                                 failuresToStderr, toFile ? &stateFile : nullptr},
                                resumed ? &*resumed : nullptr, statePath, std::move(proxies));
    if (status != kExitFinished || asked.format != OutputFormat::Xlsx) return status;
    return writeBatchWorkbook(asked, engines, streams);
}

// The directory that holds this program, where an engines.toml beside it is looked for.
std::string programDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

// --dump-profiles: the built-in profiles, to -o (never over an existing file, which may be a
// repaired profile) or to standard output.
int dumpBuiltinProfiles(const Options& options, Streams& streams) {
    const std::string file = profiles::dumpProfiles(harvest::builtinEngines());
    if (options.outputPath.empty()) {
        if (const files::Status e = streams.out.write(file); !e) {
            return usage(streams,
                         "cannot write standard output: " + reason(e.error().errorNumber()));
        }
        return kExitFinished;
    }
    const int fd =
        ::open(options.outputPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return usage(
            streams,
            "cannot write " + options.outputPath + ": " + reason(errno) +
                (errno == EEXIST ? " (remove it first: it may be a repaired profile)" : ""));
    }
    OutputFile out;
    out.useStream(fd, options.outputPath);
    const files::Status e = out.write(file);
    ::close(fd);
    if (!e) {
        ::unlink(options.outputPath.c_str());
        return usage(streams,
                     "cannot write " + options.outputPath + ": " + reason(e.error().errorNumber()));
    }
    return kExitFinished;
}

// --check-profile ENGINE PAGE [KEYWORD]: what the harvest sees of a saved page. The page is read
// as the fetcher reads a body (cut at a zero byte, UTF-8 to GBK); nothing is fetched.
int checkProfile(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                 Streams& streams) {
    // Engine names in any letter case, as with --engines.
    std::string name = options.checkProfile[0];
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string& pagePath = options.checkProfile[1];
    const auto engine =
        std::find_if(engines.begin(), engines.end(), [&](const auto& e) { return e.name == name; });
    if (engine == engines.end()) {
        std::string known;
        for (const auto& e : engines) known += (known.empty() ? "" : ",") + e.name;
        return usage(streams,
                     "unknown engine '" + options.checkProfile[0] + "' (known: " + known + ")");
    }
    const auto page = files::readFile(pagePath, net::FetchLimits{}.maxBodyBytes);
    if (!page) return usage(streams, page.error().describe());
    std::optional<text::Text> keyword;
    if (options.checkProfile.size() > 2) keyword = text::utf8ToLocal(options.checkProfile[2]);

    // A saved dropdown answer is read as the dropdown reads it, its bytes as they came.
    if (profiles::looksLikeDropdownAnswer(engine->profile, *page)) {
        if (const files::Status e = streams.out.write(
                "answer " + pagePath + "\n" + profiles::describeDropdownCheck(*engine, *page));
            !e) {
            return usage(streams,
                         "cannot write standard output: " + reason(e.error().errorNumber()));
        }
        return kExitFinished;
    }
    const text::Text gbkPage = text::utf8ToLocal(text::bytesToText(*page));
    const profiles::PageCheck check = profiles::checkPage(engine->profile, gbkPage, keyword);
    if (const files::Status e = streams.out.write("page " + pagePath + "\n" +
                                                  profiles::describeCheck(*engine, check, keyword));
        !e) {
        return usage(streams, "cannot write standard output: " + reason(e.error().errorNumber()));
    }
    return kExitFinished;
}

}  // namespace

// The order is that of the questions a user needs answered first: --help and --version always
// answer; the built-ins are written whatever the profile file holds (a fresh start for a broken
// file); a refused file is said before a usage error, since an engine name the command line
// could not place may be one of that file's.
Mode chooseMode(const ParsedCommandLine& parsed, bool profileFileRefused) {
    if (!parsed.run && parsed.exitStatus == kExitFinished) return Mode::HelpOrVersion;
    if (parsed.run && parsed.options.dumpProfiles) return Mode::DumpProfiles;
    if (profileFileRefused) return Mode::RefusedProfiles;
    if (!parsed.run) return Mode::UsageError;
    if (!parsed.options.checkProfile.empty()) return Mode::CheckProfile;
    return Mode::Mine;
}

int runMine(int argc, const char* const* argv) {
    runtime::tuneAllocator();
    // The one place where the engines enter the command: the built-ins, or a profile file's
    // engines over them.
    return runMine(
        argc, argv,
        profiles::loadEngineSet(profiles::ProfilePlaces::fromEnvironment(programDirectory())));
}

int runMine(int argc, const char* const* argv, const std::vector<harvest::NamedProfile>& engines) {
    return runMine(argc, argv, profiles::EngineSet{engines, {}, std::nullopt});
}

int runMine(int argc, const char* const* argv, const profiles::EngineSet& loaded) {
    Streams streams;
    // "merge" first: another command, which fetches nothing. A refused profile file costs it only
    // the added engines' labels.
    if (argc > 1 && std::string_view(argv[1]) == "merge") {
        return runMergeCommand(argc - 1, argv + 1,
                               loaded.refusal ? harvest::builtinEngines() : loaded.engines,
                               streams.out, streams.err);
    }
    if (argc > 1 && isSharedCommand(argv[1])) {
        if (loaded.refusal) {
            return usage(streams, "the engine profile file is refused: " +
                                      loaded.refusal->describe() + "; repair it first");
        }
        return runShared(argc, argv, loaded, streams.out, streams.err);
    }
    ParsedCommandLine parsed = parseCommandLine(argc, argv, loaded.engines);
    // Known even when the command line is refused later on, by an engine name for instance.
    const bool builtinOnly = parsed.options.builtinProfiles;
    if (builtinOnly && loaded.engines != harvest::builtinEngines()) {
        // Engine names are the built-ins' then, not the file's.
        parsed = parseCommandLine(argc, argv, harvest::builtinEngines());
    }
    const std::vector<harvest::NamedProfile>& engines =
        builtinOnly ? harvest::builtinEngines() : loaded.engines;
    switch (chooseMode(parsed, loaded.refusal && !builtinOnly)) {
        case Mode::HelpOrVersion:
            streams.out.write(parsed.out);
            return parsed.exitStatus;
        case Mode::DumpProfiles:
            return dumpBuiltinProfiles(parsed.options, streams);
        case Mode::RefusedProfiles:
            return usage(streams,
                         "the engine profile file is refused: " + loaded.refusal->describe() +
                             "; repair it (--check-profile helps), or run with "
                             "--builtin-profiles");
        case Mode::UsageError:
            streams.out.write(parsed.out);
            streams.err.write(parsed.err);
            return parsed.exitStatus;
        case Mode::CheckProfile:
            return checkProfile(parsed.options, engines, streams);
        case Mode::Mine:
            return mine(parsed.options, engines, streams);
    }
    return kExitUsage;
}

}  // namespace sowmere::cli
