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
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#include "cli/batch/Batch.h"
#include "cli/batch/Plan.h"
#include "cli/batch/Progress.h"
#include "cli/batch/RetryUnits.h"
#include "cli/batch/StopSignal.h"
#include "cli/batch/Variants.h"
#include "cli/command/Messages.h"
#include "cli/command/ProfileCommands.h"
#include "cli/command/RunBatch.h"
#include "cli/io/OutputFile.h"
#include "cli/io/OutputTargets.h"
#include "cli/io/SeedInput.h"
#include "cli/io/StatsFile.h"
#include "cli/merge/Merge.h"
#include "cli/options/CommandTable.h"
#include "cli/output/PartReader.h"
#include "cli/pool/ProxyPool.h"
#include "cli/resume/ResumeCheck.h"
#include "cli/resume/ResumeState.h"
#include "cli/shared/Shared.h"
#include "files/ReadFile.h"
#include "harvest/Engines.h"
#include "net/PageFetcher.h"
#include "profiles/ProfileCheck.h"
#include "profiles/ProfileFile.h"
#include "roots/RootsCommand.h"
#include "roots/SegmenterSetup.h"
#include "roots/Words.h"
#include "runtime/Allocator.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

constexpr const char* kStateSuffix = ".sowmere-mine-state";

bool fileExists(const std::string& path, long long* size = nullptr) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (size != nullptr) *size = info.st_size;
    return true;
}

// The first line of a file, at most 1 MiB of it; empty when there is none.
std::string firstLineOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line(1 << 20, '\0');
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<std::size_t>(in.gcount()));
    line.resize(std::min(line.size(), line.find('\n')));
    return line;
}

// Takes away what a refused batch had already created.
struct CreatedFiles {
    std::vector<std::string> paths;
    void keep() { paths.clear(); }
    ~CreatedFiles() {
        for (const std::string& p : paths) ::unlink(p.c_str());
    }
};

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

// Where the failure lines go when --failures names no place: beside the output as asked (the
// workbook, not the rows kept for it), OUT.failures.
std::string defaultFailuresPath(const Options& asked) { return asked.outputPath + ".failures"; }

// The workbook of a finished -f xlsx batch, from the rows it kept beside it.
int writeBatchWorkbook(const Options& asked, const std::vector<harvest::NamedProfile>& engines,
                       Streams& streams) {
    const std::string rows = workbookRowsPath(asked.outputPath);
    MergeRequest request;
    request.parts = {rows};
    request.outputPath = asked.outputPath;
    request.format = OutputFormat::Xlsx;
    // The root words and groups as roots -o OUTPUT.xlsx writes them, after the batch's sheets.
    std::optional<roots::BatchRootSheets> rootSheets;
    try {
        if (!asked.noRoots) rootSheets.emplace(asked.outputPath);
    } catch (const segment::DictionaryError& e) {
        streams.err.write("sowmere-mine: cannot make the workbook's root words: " + e.describe() +
                          "; the rows are in " + rows +
                          " (--no-roots leaves the root words out)\n");
        return kExitFailed;
    }
    if (rootSheets) request.moreSheets = &*rootSheets;
    try {
        // Said even with --quiet: the workbook does not hold these texts whole.
        streams.err.write(cutLines("sowmere-mine: ", mergeParts(request, engines).cuts));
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

// The variants' files read, before anything is written; an exit status when one cannot be.
std::optional<int> readVariants(Options& options, Streams& streams) {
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
    return std::nullopt;
}

// The seeds counted and digested as they went into the queue, and the files they came from.
struct QueuedSeeds {
    long long count = 0;
    TextDigest digest;
    std::vector<std::string> inputs;
};

// Seeds: the arguments first, then each file in the order given; standard input when
// there is neither. A seed that would be mined as something else is refused with its place,
// before anything is fetched, unless --skip-unencodable; then each is said and skipped. The
// seeds go straight into the queue, which keeps them on disk: a file of millions of seeds
// is never held in memory. An exit status when the batch cannot start.
std::optional<int> queueSeeds(const Options& options, Streams& streams, KeywordQueue& queue,
                              QueuedSeeds& seeds) {
    std::string firstProblem;
    long long problems = 0;
    try {
        const std::string error = eachBatchSeed(
            options, seeds.inputs,
            [&](text::Text&& seed) {
                ++seeds.count;
                seeds.digest.add(seed);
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
    return std::nullopt;
}

// Why the batch's paths cannot be written as asked (rows to a device with --resume, a state
// file's name, two names of one file, an input written over); empty when they can.
// `workbookPath`: the output as asked, a workbook's own name where its rows go beside it.
std::string pathClash(const Options& options, const std::string& workbookPath,
                      const std::vector<std::string>& inputs, bool toFile, bool failuresToFile,
                      const std::string& statePath) {
    if (options.resume && !toFile) {
        return "--resume needs the batch's output file, and " + options.outputPath +
               " is a device or a FIFO, written with no state to resume from";
    }
    // Files are told apart by what they are, not by how they are spelt.
    for (const std::string& written : {options.outputPath, options.failuresPath}) {
        if (!written.empty() && namesStateFile(written)) {
            return written +
                   " is named as a state file of sowmere-mine; give the "
                   "batch's output another name";
        }
    }
    if (failuresToFile && toFile && sameFile(options.failuresPath, options.outputPath)) {
        return "--failures and -o name the same file (" + options.failuresPath + ")";
    }
    if (failuresToFile && toFile && sameFile(options.failuresPath, statePath)) {
        return options.failuresPath + " is the state file of " + options.outputPath;
    }
    // Writing over a seed file or over the output would lose what the batch was made from.
    for (const std::string& path : inputs) {
        if (path == "-") continue;
        for (const std::string& written :
             {options.outputPath, options.failuresPath, statePath, workbookPath}) {
            if (written.empty() || written == kStateSuffix) continue;
            if (sameFile(path, written)) {
                return written + " is also an input file";
            }
        }
    }
    return {};
}

// Takes the hold on an output file a batch keeps until the process ends, so that a second batch
// on the same file is refused at once; `made`: the hold made the file. Why it cannot be had;
// empty when it is held.
std::string lockOutput(FileLock& held, const std::string& path, bool& made) {
    int error = 0;
    const FileLock::Outcome taken = held.take(path, made, error);
    if (taken == FileLock::Outcome::HeldElsewhere) {
        return path +
               " is in use by another sowmere-mine, whose batch is still running; wait for it "
               "to end, or stop it";
    }
    if (taken == FileLock::Outcome::Failed) return "cannot write " + path + ": " + reason(error);
    return {};
}

// Devices, FIFOs and standard output are written as they are. Why one cannot be opened; empty
// when it is.
std::string openStream(OutputFile& file, TargetKind kind, const std::string& path) {
    if (kind == TargetKind::StandardOutput) {
        file.useStream(STDOUT_FILENO, "standard output");
        return {};
    }
    if (const files::Status e = file.openStream(path); !e) {
        const int error = e.error().errorNumber();
        return "cannot write " + path + ": " +
               (error == ENXIO ? "no process reads this FIFO" : reason(error));
    }
    return {};
}

// A new batch's files and where they stand.
struct FreshFiles {
    OutputFile& output;
    OutputFile& failures;
    OutputFile& state;
    bool toFile = false;          // the rows go to a regular file, with the state beside it
    bool failuresToFile = false;  // the failures go to a regular file of their own
};

// A new batch's files made where missing (each noted in `created`, to go if the batch is refused
// later), emptied only once every one could be opened, then the rows' header and the state's
// batch line written. Why they cannot be; empty when they are ready.
std::string startFreshFiles(const Options& options,
                            const std::vector<harvest::NamedProfile>& engines,
                            const std::string& statePath, const BatchFingerprint& batch,
                            FreshFiles fresh, CreatedFiles& created) {
    if (fresh.toFile) {
        bool made = false;
        if (const files::Status e = fresh.output.create(options.outputPath, made); !e) {
            return "cannot write " + options.outputPath + ": " + reason(e.error().errorNumber());
        }
        if (made) created.paths.push_back(options.outputPath);
    }
    if (fresh.failuresToFile) {
        bool made = false;
        if (const files::Status e = fresh.failures.create(options.failuresPath, made); !e) {
            return "cannot write " + options.failuresPath + ": " + reason(e.error().errorNumber());
        }
        if (made) created.paths.push_back(options.failuresPath);
    }
    if (fresh.toFile) {
        bool made = false;
        if (const files::Status e = fresh.state.create(statePath, made); !e) {
            return "cannot write " + statePath + ": " + reason(e.error().errorNumber());
        }
        created.paths.push_back(statePath);
    }
    // Every file could be opened: only now are existing ones emptied; devices, FIFOs and
    // standard output never are.
    for (OutputFile* file : {&fresh.output, &fresh.failures, &fresh.state}) {
        if (!file->isOpen() || (file == &fresh.output && !fresh.toFile) ||
            (file == &fresh.failures && !fresh.failuresToFile))
            continue;
        if (const files::Status e = file->empty(); !e) {
            return "cannot write " + file->name() + ": " + reason(e.error().errorNumber());
        }
    }
    const std::string header =
        makeRowFormat(options.format, columnsOf(options), options.rowsAsText)->header();
    if (const files::Status e = fresh.output.write(header); !e) {
        return "cannot write " + fresh.output.name() + ": " + reason(e.error().errorNumber());
    }
    if (fresh.toFile) {
        if (const files::Status e = fresh.state.write(
                stateBatchLine(batch, fresh.output.bytesWritten(), 0, options.recordedCommand));
            !e) {
            return "cannot write " + statePath + ": " + reason(e.error().errorNumber());
        }
    }
    return {};
}

// The statistics, written when the batch ends, never take the place of a file it reads or
// writes; why not, when they would.
std::string statsClash(const Options& options, const Options& asked,
                       const std::vector<std::string>& inputs, TargetKind outputKind,
                       TargetKind failureKind, const std::string& statePath) {
    if (options.statsPath.empty()) return {};
    BatchPaths paths;
    paths.read = inputs;
    paths.read.push_back(options.proxiesPath);
    for (const std::string& name : options.variantNames) {
        if (name.starts_with('@')) paths.read.push_back(name.substr(1));
    }
    paths.read.insert(paths.read.end(), options.wordFiles.begin(), options.wordFiles.end());
    paths.written = {options.outputPath, options.failuresPath, statePath, asked.outputPath};
    paths.rowsOnStandardOutput =
        outputKind == TargetKind::StandardOutput ||
        (!options.failuresPath.empty() && failureKind == TargetKind::StandardOutput);
    return statsPathClash(options.statsPath, paths);
}

// The files a retry adds to: the batch's rows and its failure lines.
struct RetryFiles {
    OutputFile& output;
    OutputFile& failures;
};

// --retry-failed on a finished batch: the units its failure lines leave failed are mined again
// through the clients given now. Retried rows are added at the end of the output, numbered on
// from its last serial; before each retried unit a "retried" line in the failure file takes up
// its earlier failure lines, and a unit that fails again gets a new failure line after it, so
// that the file says what is still failed and a second retry mines only that. A retry queues
// no deeper keyword; with --unique the rows already written count as written. Nothing is
// written when nothing is left to retry.
int retryFailedUnits(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                     Streams& streams, RetryFiles files, const std::string& statePath,
                     std::vector<std::string> proxies) {
    const auto lines = files::readFile(options.failuresPath, kMaxSeedBytes);
    if (!lines) {
        return usage(streams, "cannot read " + options.failuresPath + ": " +
                                  reason(lines.error().errorNumber()));
    }
    const std::vector<FailedUnit> failed = failedUnits(*lines, options.format, options, engines);
    if (failed.empty()) {
        if (!options.quiet) {
            streams.err.write("sowmere-mine: nothing to retry: " + options.failuresPath +
                              " leaves no unit failed\n");
        }
        return kExitFinished;
    }
    KeywordQueue::Limits limits = queueLimits(options);
    limits.depth = 1;  // the rows of retried units bring no keyword to mine
    limits.maxKeywords = 0;
    KeywordQueue queue(engines, limits);
    long long serial = 0;
    long long outputBytes = 0;
    try {
        FileSource source(options.outputPath);
        PartReader rows(source, options.outputPath, engines);
        MinedRow row;
        while (rows.next(row)) {
            serial = std::max(serial, std::stoll(row.cells[0].empty() ? "0" : row.cells[0]));
            const auto engine = std::find_if(engines.begin(), engines.end(),
                                             [&](const auto& e) { return e.name == row.engine; });
            if (engine != engines.end()) {
                queue.rowWritten(static_cast<std::size_t>(engine - engines.begin()), row.cells[2],
                                 1);
            }
        }
        const OutputFormat format = options.format == OutputFormat::Csv     ? OutputFormat::Csv
                                    : options.format == OutputFormat::Jsonl ? OutputFormat::Jsonl
                                                                            : OutputFormat::Tsv;
        if (rows.format() && formatName(format) != std::string(partFormatName(*rows.format()))) {
            return usage(streams, options.outputPath + " holds " + partFormatName(*rows.format()) +
                                      " rows, not " + formatName(format) +
                                      "; retry with the batch's own arguments");
        }
    } catch (const PartError& e) {
        return usage(streams, "cannot retry: " + e.describe());
    }
    fileExists(options.outputPath, &outputBytes);
    long long failureBytes = 0;
    fileExists(options.failuresPath, &failureBytes);
    for (const FailedUnit& unit : failed) queue.addSeed(unit.keyword, {unit.engine});
    for (auto [file, path, size] :
         {std::tuple{&files.output, options.outputPath, outputBytes},
          std::tuple{&files.failures, options.failuresPath, failureBytes}}) {
        if (const files::Status e = file->reopenAt(path, size); !e) {
            return usage(streams, "cannot write " + path + ": " + reason(e.error().errorNumber()));
        }
    }
    const RetryUnits retry(failed);
    return runBatch(options, engines, streams, queue,
                    {files.output, files.failures, false, nullptr}, nullptr, statePath,
                    std::move(proxies), &retry, serial);
}

// Mode::Mine: the seeds read, the files opened (afresh, or as an interrupted batch left them),
// then the batch run.
int mine(const Options& asked, const std::vector<harvest::NamedProfile>& engines,
         Streams& streams) {
    Options options = batchOptions(asked);
    if (const auto refused = readVariants(options, streams)) return *refused;
    // A workbook's root words need the word dictionary: a damaged or missing one is refused
    // before anything is fetched, not found once the batch is done.
    if (asked.format == OutputFormat::Xlsx && !asked.noRoots) {
        try {
            roots::LoadedSegmenter check{roots::SegmenterFiles{}};
        } catch (const segment::DictionaryError& e) {
            return usage(streams, e.describe() +
                                      " (--no-roots writes the workbook without its "
                                      "root words)");
        }
    }

    KeywordQueue queue(engines, queueLimits(options));
    QueuedSeeds seeds;
    if (const auto refused = queueSeeds(options, streams, queue, seeds)) return *refused;

    const TargetKind outputKind = targetKind(options.outputPath);
    if (options.outputEncodingGiven && outputKind == TargetKind::File) {
        return usage(streams, "--output-encoding is that of rows on standard output; " +
                                  asked.outputPath +
                                  " keeps its format's encoding (.tsv: the window's GBK export)");
    }

    // Rows to a regular file are resumable: the batch keeps its state beside them.
    const bool toFile = outputKind == TargetKind::File;
    // Their failure lines are kept beside them too, in the rows' format (a workbook's in its
    // rows' JSON Lines), unless --failures names another place: a finished batch's failures
    // are then still there to be read, and retried, after the terminal has gone. Rows to
    // standard output, a device or a FIFO keep their failures on standard error.
    if (toFile && options.failuresPath.empty()) options.failuresPath = defaultFailuresPath(asked);
    const TargetKind failureKind = options.failuresPath.empty() ? TargetKind::StandardOutput
                                                                : targetKind(options.failuresPath);
    const bool failuresToFile = !options.failuresPath.empty() && failureKind == TargetKind::File;
    // A workbook's state lies beside the workbook, not beside the rows kept for it.
    const std::string statePath = asked.outputPath + kStateSuffix;
    if (const std::string clash =
            pathClash(options, asked.outputPath, seeds.inputs, toFile, failuresToFile, statePath);
        !clash.empty()) {
        return usage(streams, clash);
    }

    std::vector<std::string> proxies;
    if (const std::string refused = gatherProxies(options, proxies); !refused.empty()) {
        return usage(streams, refused);
    }
    // A proxy's client paces and bans each request by the engine of its unit; a count page of
    // another engine would be paced and judged as the source's.
    if (!proxies.empty() && options.countEngine) {
        return usage(streams,
                     "a proxy pool counts each source on its own engine: run --count-engine "
                     "batches without --proxy and --proxies");
    }
    if (options.plan) {
        // Before any file is locked, made or emptied: a plan leaves everything as it was.
        streams.out.write(describePlan(planBatch(options, engines, queue), options, engines,
                                       std::max<std::size_t>(proxies.size(), 1)));
        return kExitFinished;
    }
    if (const std::string clash =
            statsClash(options, asked, seeds.inputs, outputKind, failureKind, statePath);
        !clash.empty()) {
        return usage(streams, clash);
    }

    const BatchFingerprint batch = batchFingerprint(
        options, engines, std::to_string(seeds.count) + " " + seeds.digest.hex(), asked.format);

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
    if (toFile) {
        bool made = false;
        const std::string refused = lockOutput(outputLock, options.outputPath, made);
        if (made) created.paths.push_back(options.outputPath);
        if (made) outputWasThere = false;
        if (!refused.empty()) return usage(streams, refused);
    }
    bool failuresWereThere = true;  // likewise
    if (failuresToFile) {
        bool made = false;
        const std::string refused = lockOutput(failureLock, options.failuresPath, made);
        if (made) created.paths.push_back(options.failuresPath);
        if (made) failuresWereThere = false;
        if (!refused.empty()) return usage(streams, refused);
    }
    if (toFile && !options.resume && !options.overwrite && fileExists(statePath)) {
        return usage(streams, options.outputPath + " holds an interrupted batch (" + statePath +
                                  " is there): --resume continues it, --overwrite starts afresh");
    }
    if (options.retryFailed && (!toFile || !failuresToFile)) {
        return usage(streams,
                     "--retry-failed reads the batch's failure lines and adds to its rows: "
                     "both must be regular files, not " +
                         (toFile ? options.failuresPath : options.outputPath));
    }
    // A finished result or another program's file is never written over unasked: the lock made
    // none of these, so what they hold was there before this batch. A retry adds to its own
    // batch's files.
    if (!options.resume && !options.overwrite && !options.retryFailed) {
        for (const std::string& path : {asked.outputPath, options.outputPath,
                                        failuresToFile ? options.failuresPath : std::string()}) {
            if (const std::string refused = existingOutputRefusal(path); !refused.empty()) {
                return usage(streams, refused);
            }
        }
    }
    if (!toFile) {
        const std::string refused = openStream(output, outputKind, options.outputPath);
        if (!refused.empty()) return usage(streams, refused);
        // Rows a person or a pipe reads are UTF-8 text; a file gets its format's bytes, and so
        // does a device or a FIFO named with -o unless it is a terminal or the encoding is said.
        const bool asked8 = options.outputEncoding == OutputEncoding::Utf8;
        options.rowsAsText = outputKind == TargetKind::StandardOutput ? asked8
                             : options.outputEncodingGiven            ? asked8
                                                                      : output.isTerminal();
    }
    if (!options.failuresPath.empty() && !failuresToFile) {
        const std::string refused = openStream(failureFile, failureKind, options.failuresPath);
        if (!refused.empty()) return usage(streams, refused);
    }

    if (options.retryFailed && !fileExists(statePath)) {
        // A finished batch: its failed units straight away. A failure file the lock made held
        // nothing to retry, and goes again.
        if (!outputWasThere) {
            return usage(streams, "nothing to retry: " + options.outputPath +
                                      " was not there (no batch has written it)");
        }
        if (!failuresWereThere) {
            return usage(streams, "nothing to retry: " + options.failuresPath +
                                      " was not there (a batch whose failure lines went "
                                      "elsewhere is retried with --failures naming them)");
        }
        return retryFailedUnits(options, engines, streams, {output, failureFile}, statePath,
                                std::move(proxies));
    }
    if (options.resume && fileExists(statePath)) {
        Resumption taken = takeUpInterruptedBatch(options, statePath, batch,
                                                  {output, failureFile, failuresToFile, stateFile});
        if (!taken.refusal.empty()) return usage(streams, taken.refusal);
        replay = std::move(taken.replay);
        options.earlierColumns =
            writtenWithEarlierColumns(options.format, firstLineOf(options.outputPath));
        resumed = ResumedBatch{std::move(taken.summary),
                               [&replay](UnitRecord& unit) { return replay->reader().next(unit); }};
    } else {
        // (a workbook's rows lie beside it: the workbook itself counts too)
        if (options.resume && (outputWasThere || (asked.outputPath != options.outputPath &&
                                                  fileExists(asked.outputPath)))) {
            return usage(streams, "nothing to resume: " + asked.outputPath + " exists but " +
                                      statePath + " does not (the batch finished)");
        }
        if (const std::string refused =
                startFreshFiles(options, engines, statePath, batch,
                                {output, failureFile, stateFile, toFile, failuresToFile}, created);
            !refused.empty()) {
            return usage(streams, refused);
        }
    }
    created.keep();

    const bool failuresToStderr = options.failuresPath.empty();
    const int status = runBatch(options, engines, streams, queue,
                                {output, failuresToStderr ? streams.err : failureFile,
                                 failuresToStderr, toFile ? &stateFile : nullptr},
                                resumed ? &*resumed : nullptr, statePath, proxies);
    if (options.retryFailed && (status == kExitFinished || status == kExitNothingFetched)) {
        // The resumed batch has finished: now its failed units, through the same clients.
        output.close();
        failureFile.close();
        return retryFailedUnits(options, engines, streams, {output, failureFile}, statePath,
                                std::move(proxies));
    }
    if (status != kExitFinished || asked.format != OutputFormat::Xlsx) return status;
    return writeBatchWorkbook(asked, engines, streams);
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

namespace {

// Whether a command line is "--resume -o OUTPUT" and nothing that says what the batch is
// (-q aside): the batch is then the one its state records.
bool resumesAlone(const std::vector<std::string>& words) {
    bool output = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--resume" || word == "-r" || word == "-q" || word == "--quiet") continue;
        if ((word == "-o" || word == "--output") && i + 1 < words.size()) {
            output = true;
            ++i;
        } else if (word.starts_with("--output=") || (word.starts_with("-o") && word.size() > 2)) {
            output = true;
        } else {
            return false;
        }
    }
    return output;
}

// The words a new batch records: those given, but for --resume and --overwrite, with file names
// made absolute so that --resume alone finds them from any directory.
std::vector<std::string> wordsToRecord(const std::vector<std::string>& words) {
    const CommandRow& mine = *findCommand("mine");
    auto absolute = [](const std::string& path) {
        if (path.empty() || path == "-") return path;
        std::error_code error;
        const std::filesystem::path made = std::filesystem::absolute(path, error);
        return error ? path : made.lexically_normal().string();
    };
    std::vector<std::string> recorded;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            recorded.insert(recorded.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.end());
            break;
        }
        if (word == "--resume" || word == "-r" || word == "--overwrite") continue;
        const std::size_t equals = word.find('=');
        const OptionRow* option = findOption(mine, word.substr(0, equals));
        const bool file = option != nullptr && option->completion == ValueCompletion::Files;
        if (file && equals != std::string::npos) {
            recorded.push_back(word.substr(0, equals + 1) + absolute(word.substr(equals + 1)));
        } else if (file && i + 1 < words.size()) {
            recorded.push_back(word);
            recorded.push_back(absolute(words[++i]));
        } else {
            recorded.push_back(word);
        }
    }
    return recorded;
}

// --resume -o OUTPUT alone: the command line the state of OUTPUT records, with --resume (and -q
// when given); `refusal` when the state is there but keeps none.
std::optional<std::vector<std::string>> recordedCommandLine(const Options& options,
                                                            const std::vector<std::string>& given,
                                                            std::string& refusal) {
    const std::string statePath = options.outputPath + kStateSuffix;
    StateContents head;
    try {
        StateFileReader file(statePath, kMaxStateLineBytes);
        if (!file.opened()) return std::nullopt;  // nothing to resume: said as before
        file.reader().readBatchLine(head);
    } catch (const StateDamaged&) {
        return std::nullopt;  // said, with its line, as the batch takes its state up
    }
    if (head.command.empty()) {
        std::string values;
        for (const auto& [name, value] : head.batch) {
            values += (values.empty() ? "" : ", ") + name + " " + value;
        }
        refusal = statePath +
                  " was written by an earlier sowmere-mine, which did not record the batch's "
                  "command line: give the batch's arguments again with --resume (it recorded " +
                  values + ")";
        return std::nullopt;
    }
    std::vector<std::string> words{"sowmere-mine"};
    words.insert(words.end(), head.command.begin(), head.command.end());
    words.push_back("--resume");
    for (const std::string& word : given) {
        if (word == "-q" || word == "--quiet") words.push_back(word);
    }
    return words;
}

// The batch modes: the options read, then the mode they ask for.
int runBatchCommand(int argc, const char* const* argv, const profiles::EngineSet& loaded,
                    Streams& streams) {
    const std::vector<std::string> given(argv + std::min(argc, 1), argv + argc);
    ParsedCommandLine parsed = parseCommandLine(argc, argv, loaded.engines);
    std::vector<const char*> recordedArgv;
    std::optional<std::vector<std::string>> recorded;
    if (parsed.run && parsed.options.resume && resumesAlone(given)) {
        std::string refusal;
        recorded = recordedCommandLine(parsed.options, given, refusal);
        if (!refusal.empty()) return usage(streams, refusal);
        if (recorded) {
            for (const std::string& word : *recorded) recordedArgv.push_back(word.c_str());
            argc = static_cast<int>(recordedArgv.size());
            argv = recordedArgv.data();
            parsed = parseCommandLine(argc, argv, loaded.engines);
        }
    }
    if (!recorded) parsed.options.recordedCommand = wordsToRecord(given);
    // Known even when the command line is refused later on, by an engine name for instance.
    const bool builtinOnly = parsed.options.builtinProfiles;
    if (builtinOnly && loaded.engines != harvest::builtinEngines()) {
        // Engine names are the built-ins' then, not the file's.
        std::vector<std::string> keep = std::move(parsed.options.recordedCommand);
        parsed = parseCommandLine(argc, argv, harvest::builtinEngines());
        parsed.options.recordedCommand = std::move(keep);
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
        case Mode::Merge:
        case Mode::Enqueue:
        case Mode::Work:
        case Mode::Collect:
        case Mode::Roots:
        case Mode::Words:
            break;  // chosen by their first word, never by a batch's options
    }
    return kExitUsage;
}

const std::vector<std::pair<std::string_view, Mode>> kCommandModes = {
    {"merge", Mode::Merge},     {"enqueue", Mode::Enqueue}, {"work", Mode::Work},
    {"collect", Mode::Collect}, {"roots", Mode::Roots},     {"words", Mode::Words},
};

// The command of a known name; "mine" and any other word a batch.
Mode modeOfCommand(std::string_view name) {
    for (const auto& [word, mode] : kCommandModes) {
        if (word == name) return mode;
    }
    return Mode::Mine;
}

}  // namespace

ChosenCommand chooseCommand(const std::vector<std::string>& arguments) {
    ChosenCommand chosen;
    std::vector<std::string> rest = arguments;
    std::string name = "mine";
    const std::string first = rest.empty() ? std::string() : rest.front();
    if (first == "help") {
        // "help COMMAND" is "COMMAND --help"; "help" alone, "help mine" and "help help" the
        // batch's, which lists every command.
        // "help --help" asks for the help as much as "help" does.
        const std::string asked = rest.size() > 1 && !rest[1].starts_with('-') ? rest[1] : "mine";
        if (rest.size() > 2) {
            chosen.mode = Mode::UsageError;
            chosen.refusal = "help takes one command: sowmere-mine help COMMAND";
            return chosen;
        }
        if (findCommand(asked) == nullptr) {
            const auto near = nearestCommand(asked);
            chosen.mode = Mode::UsageError;
            chosen.refusal = "help: no command '" + asked + "'" +
                             (near ? "; did you mean '" + *near + "'?" : "") +
                             " (the commands: sowmere-mine --help)";
            return chosen;
        }
        name = asked == "help" ? "mine" : asked;
        rest = {"--help"};
    } else if (!first.empty() && first != "mine" && findCommand(first) != nullptr) {
        name = first;
        rest.erase(rest.begin());
    } else if (first == "mine") {
        rest.erase(rest.begin());
    } else if (const auto near = nearestCommand(first)) {
        chosen.mode = Mode::UsageError;
        chosen.refusal = "'" + first + "' is not a command; did you mean '" + *near +
                         "'? (to mine it as a seed: sowmere-mine [OPTIONS] -- " + first + ")";
        return chosen;
    }
    chosen.mode = modeOfCommand(name);
    if (std::string refused = normaliseChoices(*findCommand(name), rest); !refused.empty()) {
        chosen.mode = Mode::UsageError;
        chosen.refusal = std::move(refused);
        return chosen;
    }
    chosen.words = {name == "mine" ? std::string("sowmere-mine") : name};
    chosen.words.insert(chosen.words.end(), rest.begin(), rest.end());
    return chosen;
}

int runMine(int argc, const char* const* argv, const profiles::EngineSet& loaded) {
    Streams streams;
    const ChosenCommand chosen =
        chooseCommand(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    std::vector<const char*> words;
    for (const std::string& word : chosen.words) words.push_back(word.c_str());
    const int count = static_cast<int>(words.size());
    // A refused profile file costs merge and roots only the added engines' labels.
    const std::vector<harvest::NamedProfile>& labels =
        loaded.refusal ? harvest::builtinEngines() : loaded.engines;
    switch (chosen.mode) {
        case Mode::UsageError:
            return usage(streams, chosen.refusal);
        case Mode::Merge:
            return runMergeCommand(count, words.data(), labels, streams.out, streams.err);
        case Mode::Words:
            return roots::runWordsCommand(count, words.data(), std::cout, std::cerr);
        case Mode::Roots:
            return roots::runRootsCommand(count, words.data(), labels, std::cout, std::cerr);
        case Mode::Enqueue:
        case Mode::Work:
        case Mode::Collect: {
            // The shared commands read "sowmere-mine WORD ...".
            words.insert(words.begin(), argc > 0 ? argv[0] : "sowmere-mine");
            const bool asksHelp = std::any_of(words.begin(), words.end(), [](const char* w) {
                return std::string_view(w) == "--help" || std::string_view(w) == "-h";
            });
            if (loaded.refusal && !asksHelp) {
                return usage(streams, "the engine profile file is refused: " +
                                          loaded.refusal->describe() + "; repair it first");
            }
            return runShared(count + 1, words.data(), loaded, streams.out, streams.err);
        }
        default:
            break;
    }
    return runBatchCommand(count, words.data(), loaded, streams);
}

}  // namespace sowmere::cli
