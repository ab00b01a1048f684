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

#include "cli/batch/Batch.h"
#include "cli/batch/Progress.h"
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
    // Folding changes which rows the filters and --unique keep; named only when asked for.
    if (filters.form().folds()) batch.emplace_back("fold-chinese", "yes");
    // Where the dropdown's suggestions are counted; named only when asked for.
    if (options.countEngine) batch.emplace_back("count-engine", engines[*options.countEngine].name);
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
        makeRowFormat(options.format, batchColumns(options, engines), fresh.output.isTerminal())
            ->header();
    if (const files::Status e = fresh.output.write(header); !e) {
        return "cannot write " + fresh.output.name() + ": " + reason(e.error().errorNumber());
    }
    if (fresh.toFile) {
        if (const files::Status e =
                fresh.state.write(stateBatchLine(batch, fresh.output.bytesWritten(), 0));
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
    const TargetKind failureKind = options.failuresPath.empty() ? TargetKind::StandardOutput
                                                                : targetKind(options.failuresPath);
    // Rows to a regular file are resumable: the batch keeps its state beside them.
    const bool toFile = outputKind == TargetKind::File;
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
    if (!proxies.empty() && (options.dropdown || !options.related)) {
        return usage(streams,
                     "a proxy pool mines the related searches only: run --sources batches "
                     "without --proxy and --proxies");
    }
    if (const std::string clash =
            statsClash(options, asked, seeds.inputs, outputKind, failureKind, statePath);
        !clash.empty()) {
        return usage(streams, clash);
    }

    BatchFingerprint batch =
        fingerprint(asked, engines, std::to_string(seeds.count) + " " + seeds.digest.hex());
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
    if (toFile) {
        bool made = false;
        const std::string refused = lockOutput(outputLock, options.outputPath, made);
        if (made) created.paths.push_back(options.outputPath);
        if (made) outputWasThere = false;
        if (!refused.empty()) return usage(streams, refused);
    }
    if (failuresToFile) {
        bool made = false;
        const std::string refused = lockOutput(failureLock, options.failuresPath, made);
        if (made) created.paths.push_back(options.failuresPath);
        if (!refused.empty()) return usage(streams, refused);
    }
    if (toFile && !options.resume && !options.overwrite && fileExists(statePath)) {
        return usage(streams, options.outputPath + " holds an interrupted batch (" + statePath +
                                  " is there): --resume continues it, --overwrite starts afresh");
    }
    if (!toFile) {
        const std::string refused = openStream(output, outputKind, options.outputPath);
        if (!refused.empty()) return usage(streams, refused);
    }
    if (!options.failuresPath.empty() && !failuresToFile) {
        const std::string refused = openStream(failureFile, failureKind, options.failuresPath);
        if (!refused.empty()) return usage(streams, refused);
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
                                resumed ? &*resumed : nullptr, statePath, std::move(proxies));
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

int runMine(int argc, const char* const* argv, const profiles::EngineSet& loaded) {
    Streams streams;
    // "merge" first: another command, which fetches nothing. A refused profile file costs it only
    // the added engines' labels.
    if (argc > 1 && std::string_view(argv[1]) == "merge") {
        return runMergeCommand(argc - 1, argv + 1,
                               loaded.refusal ? harvest::builtinEngines() : loaded.engines,
                               streams.out, streams.err);
    }
    if (argc > 1 && std::string_view(argv[1]) == "words") {
        return roots::runWordsCommand(argc - 1, argv + 1, std::cout, std::cerr);
    }
    if (argc > 1 && std::string_view(argv[1]) == "roots") {
        return roots::runRootsCommand(argc - 1, argv + 1,
                                      loaded.refusal ? harvest::builtinEngines() : loaded.engines,
                                      std::cout, std::cerr);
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
