#include "cli/command/Mine.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/batch/Batch.h"
#include "cli/batch/Plan.h"
#include "cli/batch/Variants.h"
#include "cli/command/Messages.h"
#include "cli/command/MineFiles.h"
#include "cli/command/ProfileCommands.h"
#include "cli/command/RecordedCommand.h"
#include "cli/command/RetryCounts.h"
#include "cli/command/RetryFailed.h"
#include "cli/command/RunBatch.h"
#include "cli/io/OutputFile.h"
#include "cli/io/OutputTargets.h"
#include "cli/io/SeedInput.h"
#include "cli/merge/Merge.h"
#include "cli/options/Refusal.h"
#include "cli/output/Rows.h"
#include "cli/pool/ProxyPool.h"
#include "cli/resume/ResumeCheck.h"
#include "cli/resume/ResumeState.h"
#include "cli/shared/Shared.h"
#include "harvest/Engines.h"
#include "profiles/ProfileFile.h"
#include "roots/RootsCommand.h"
#include "roots/SegmenterSetup.h"
#include "roots/Words.h"
#include "runtime/Allocator.h"

namespace sowmere::cli {
namespace {

// The workbook of a finished -f xlsx batch, from the rows it kept beside it.
int writeBatchWorkbook(const Options& asked, const std::vector<harvest::NamedProfile>& engines,
                       Streams& streams) {
    const std::string rows = workbookRowsPath(asked.outputPath);
    const int status = workbookFromRows(
        rows, asked.outputPath, !asked.noRoots, engines,
        {"sowmere-mine: ", "; the rows are in " + rows + " (--no-roots leaves the root words out)",
         "; the rows are in " + rows + " (sowmere-mine merge -f xlsx -o " + asked.outputPath + " " +
             rows + " makes the workbook)"},
        streams.err);
    if (status == kExitFinished) ::unlink(rows.c_str());
    return status;
}

// The variants' files read, before anything is written; an exit status when one cannot be.
std::optional<int> readVariants(Options& options, Streams& streams) {
    const VariantList variants = expandVariants(options.variantNames, options.inputEncoding);
    if (variants.error) return usage(streams, variants.error.why());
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
        const Refusal error = eachBatchSeed(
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
        if (error) return usage(streams, error.why());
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

// One mine command from its options to its exit status, as a sequence of named steps: each lets
// the command go on (nothing) or ends it with the exit status of what it has said. Nothing is
// written before every check has passed, and a refused batch takes away what it had made.
class MineCommand {
public:
    MineCommand(const Options& asked, const std::vector<harvest::NamedProfile>& engines,
                Streams& streams)
        : m_asked(asked),
          m_options(batchOptions(asked)),
          m_engines(engines),
          m_streams(streams),
          // A workbook's state lies beside the workbook, not beside the rows kept for it.
          m_statePath(asked.outputPath + kStateSuffix) {}

    int run() {
        using Step = std::optional<int> (MineCommand::*)();
        for (const Step step :
             {&MineCommand::readInputs, &MineCommand::placeFiles, &MineCommand::gatherPool,
              &MineCommand::planOnly, &MineCommand::holdFiles, &MineCommand::openStreams,
              &MineCommand::retryFinishedBatch, &MineCommand::takeUpOrStart}) {
            if (const std::optional<int> ended = (this->*step)()) return *ended;
        }
        m_created.keep();
        return mineBatch();
    }

private:
    std::optional<int> refuse(const Refusal& refusal) {
        if (refusal) return usage(m_streams, refusal.why());
        return std::nullopt;
    }

    // The variants, the word dictionary a workbook needs and the seeds, before anything is
    // fetched or written.
    std::optional<int> readInputs() {
        if (const auto refused = readVariants(m_options, m_streams)) return *refused;
        // A workbook's root words need the word dictionary: a damaged or missing one is refused
        // before anything is fetched, not found once the batch is done.
        if (m_asked.format == OutputFormat::Xlsx && !m_asked.noRoots) {
            try {
                roots::LoadedSegmenter check{roots::SegmenterFiles{}};
            } catch (const segment::DictionaryError& e) {
                return usage(m_streams, e.describe() +
                                            " (--no-roots writes the workbook without its "
                                            "root words)");
            }
        }
        m_queue.emplace(m_engines, queueLimits(m_options));
        return queueSeeds(m_options, m_streams, *m_queue, m_seeds);
    }

    // Where the rows and the failure lines go, and what those places must not be.
    std::optional<int> placeFiles() {
        m_outputKind = targetKind(m_options.outputPath);
        if (m_options.outputEncodingGiven && m_outputKind == TargetKind::File) {
            return usage(m_streams,
                         "--output-encoding is that of rows on standard output; " +
                             m_asked.outputPath +
                             " keeps its format's encoding (.tsv: the window's GBK export)");
        }
        // Rows to a regular file are resumable: the batch keeps its state beside them.
        m_toFile = m_outputKind == TargetKind::File;
        // Their failure lines are kept beside them too, in the rows' format (a workbook's in its
        // rows' JSON Lines), unless --failures names another place: a finished batch's failures
        // are then still there to be read, and retried, after the terminal has gone. Rows to
        // standard output, a device or a FIFO keep their failures on standard error.
        if (m_toFile && m_options.failuresPath.empty()) {
            m_options.failuresPath = defaultFailuresPath(m_asked);
        }
        m_failureKind = m_options.failuresPath.empty() ? TargetKind::StandardOutput
                                                       : targetKind(m_options.failuresPath);
        m_failuresToFile = !m_options.failuresPath.empty() && m_failureKind == TargetKind::File;
        return refuse(pathClash(m_options, m_asked.outputPath, m_seeds.inputs, m_toFile,
                                m_failuresToFile, m_statePath));
    }

    std::optional<int> gatherPool() {
        if (const auto refused = refuse(gatherProxies(m_options, m_proxies))) return refused;
        // A proxy's client paces and bans each request by the engine of its unit; a count page
        // of another engine would be paced and judged as the source's.
        if (!m_proxies.empty() && m_options.countEngine) {
            return usage(m_streams,
                         "a proxy pool counts each source on its own engine: run --count-engine "
                         "batches without --proxy and --proxies");
        }
        return std::nullopt;
    }

    // --plan: before any file is locked, made or emptied, so that a plan leaves everything as it
    // was.
    std::optional<int> planOnly() {
        if (!m_options.plan) return std::nullopt;
        m_streams.out.write(describePlan(planBatch(m_options, m_engines, *m_queue), m_options,
                                         m_engines, std::max<std::size_t>(m_proxies.size(), 1)));
        return kExitFinished;
    }

    // The holds a batch keeps on its files until the process ends (a second batch on the same
    // files is refused at once), then what they hold judged: an interrupted batch, a finished
    // result or another program's file is never written over unasked.
    std::optional<int> holdFiles() {
        if (const auto refused = refuse(statsClash(m_options, m_asked, m_seeds.inputs, m_outputKind,
                                                   m_failureKind, m_statePath))) {
            return refused;
        }
        if (m_toFile) {
            if (const auto refused = hold(m_outputLock, m_options.outputPath, m_outputWasThere)) {
                return refused;
            }
        }
        if (m_failuresToFile) {
            if (const auto refused =
                    hold(m_failureLock, m_options.failuresPath, m_failuresWereThere)) {
                return refused;
            }
        }
        if (m_toFile && !m_options.resume && !m_options.overwrite && fileExists(m_statePath)) {
            return usage(m_streams, m_options.outputPath + " holds an interrupted batch (" +
                                        m_statePath +
                                        " is there): --resume continues it, --overwrite starts "
                                        "afresh");
        }
        if (m_options.retryFailed && (!m_toFile || !m_failuresToFile)) {
            return usage(m_streams,
                         "--retry-failed reads the batch's failure lines and adds to its rows: "
                         "both must be regular files, not " +
                             (m_toFile ? m_options.failuresPath : m_options.outputPath));
        }
        // The lock made none of these, so what they hold was there before this batch. A retry
        // adds to its own batch's files.
        if (!m_options.resume && !m_options.overwrite && !m_options.retryFailed) {
            for (const std::string& path :
                 {m_asked.outputPath, m_options.outputPath,
                  m_failuresToFile ? m_options.failuresPath : std::string()}) {
                if (const auto refused = refuse(existingOutputRefusal(path))) return refused;
            }
        }
        return std::nullopt;
    }

    // One hold taken; `wasThere`: the file was there before the hold (which otherwise made it,
    // and takes it away again should the batch be refused).
    std::optional<int> hold(FileLock& lock, const std::string& path, bool& wasThere) {
        bool made = false;
        const Refusal refused = lockOutput(lock, path, made);
        if (made) m_created.paths.push_back(path);
        if (made) wasThere = false;
        return refuse(refused);
    }

    // Rows and failure lines to standard output, a device or a FIFO, opened as they are.
    std::optional<int> openStreams() {
        if (!m_toFile) {
            if (const auto refused =
                    refuse(openStream(m_output, m_outputKind, m_options.outputPath))) {
                return refused;
            }
            // Rows a person or a pipe reads are UTF-8 text; a file gets its format's bytes, and
            // so does a device or a FIFO named with -o unless it is a terminal or the encoding
            // is said.
            const bool asked8 = m_options.outputEncoding == OutputEncoding::Utf8;
            m_options.rowsAsText = m_outputKind == TargetKind::StandardOutput ? asked8
                                   : m_options.outputEncodingGiven            ? asked8
                                                                   : m_output.isTerminal();
        }
        if (!m_options.failuresPath.empty() && !m_failuresToFile) {
            return refuse(openStream(m_failureFile, m_failureKind, m_options.failuresPath));
        }
        return std::nullopt;
    }

    // --retry-failed on a finished batch: its failed units straight away. A failure file the
    // lock made held nothing to retry, and goes again.
    std::optional<int> retryFinishedBatch() {
        if (!m_options.retryFailed || fileExists(m_statePath)) return std::nullopt;
        if (!m_outputWasThere) {
            return usage(m_streams, "nothing to retry: " + m_options.outputPath +
                                        " was not there (no batch has written it)");
        }
        if (!m_failuresWereThere) {
            return usage(m_streams, "nothing to retry: " + m_options.failuresPath +
                                        " was not there (a batch whose failure lines went "
                                        "elsewhere is retried with --failures naming them)");
        }
        return retryFailed();
    }

    // An interrupted batch taken up as its state left it, or a new batch's files started.
    std::optional<int> takeUpOrStart() {
        const BatchFingerprint batch = batchFingerprint(
            m_options, m_engines, std::to_string(m_seeds.count) + " " + m_seeds.digest.hex(),
            m_asked.format);
        // A state file with nothing in it was made by a batch killed before it wrote its batch
        // line, and so before any row: that batch starts afresh, which loses nothing.
        const bool stateEmpty = isEmptyRegularFile(m_statePath);
        if (m_options.resume && fileExists(m_statePath) && !stateEmpty) {
            Resumption taken =
                takeUpInterruptedBatch(m_options, m_statePath, batch,
                                       {m_output, m_failureFile, m_failuresToFile, m_stateFile});
            if (const auto refused = refuse(taken.refusal)) return refused;
            m_replay = std::move(taken.replay);
            m_options.earlierColumns =
                writtenWithEarlierColumns(m_options.format, firstLineOf(m_options.outputPath));
            m_resumed = ResumedBatch{std::move(taken.summary), [this](UnitRecord& unit) {
                                         return m_replay->reader().next(unit);
                                     }};
            return std::nullopt;
        }
        // (a workbook's rows lie beside it: the workbook itself counts too)
        if (m_options.resume && !stateEmpty &&
            (m_outputWasThere ||
             (m_asked.outputPath != m_options.outputPath && fileExists(m_asked.outputPath)))) {
            return usage(m_streams, "nothing to resume: " + m_asked.outputPath + " exists but " +
                                        m_statePath + " does not (the batch finished)");
        }
        return refuse(startFreshFiles(
            m_options, m_statePath, batch,
            {m_output, m_failureFile, m_stateFile, m_toFile, m_failuresToFile}, m_created));
    }

    // --retry-failed: the failed units mined again, then the counts that failed fetched again,
    // through the clients given now.
    int retryFailed() {
        const int retried = retryFailedUnits(m_options, m_engines, m_streams,
                                             {m_output, m_failureFile}, m_statePath, m_proxies);
        return retryFailedCounts(m_options, m_engines, m_streams, m_proxies, retried);
    }

    // The batch run, then a resumed batch's failed units retried, or the workbook made.
    int mineBatch() {
        const bool failuresToStderr = m_options.failuresPath.empty();
        const int status = runBatch(m_options, m_engines, m_streams, *m_queue,
                                    {m_output, failuresToStderr ? m_streams.err : m_failureFile,
                                     failuresToStderr, m_toFile ? &m_stateFile : nullptr},
                                    m_resumed ? &*m_resumed : nullptr, m_statePath, m_proxies);
        if (m_options.retryFailed && (status == kExitFinished || status == kExitNothingFetched)) {
            // The resumed batch has finished: now its failed units, through the same clients.
            m_output.close();
            m_failureFile.close();
            return retryFailed();
        }
        if (status != kExitFinished || m_asked.format != OutputFormat::Xlsx) return status;
        return writeBatchWorkbook(m_asked, m_engines, m_streams);
    }

    const Options& m_asked;
    Options m_options;  // the queue's limits point into it: it stays where it is
    const std::vector<harvest::NamedProfile>& m_engines;
    Streams& m_streams;
    const std::string m_statePath;

    std::optional<KeywordQueue> m_queue;
    QueuedSeeds m_seeds;
    std::vector<std::string> m_proxies;
    TargetKind m_outputKind = TargetKind::File;
    TargetKind m_failureKind = TargetKind::StandardOutput;
    bool m_toFile = false;          // the rows go to a regular file, with the state beside it
    bool m_failuresToFile = false;  // the failures go to a regular file of their own

    OutputFile m_output;
    OutputFile m_failureFile;
    OutputFile m_stateFile;
    // Held until the process ends: a second batch on the same files is refused at once.
    FileLock m_outputLock;
    FileLock m_failureLock;
    CreatedFiles m_created;
    bool m_outputWasThere = true;               // before the hold made it
    bool m_failuresWereThere = true;            // likewise
    std::unique_ptr<StateFileReader> m_replay;  // the records again, as the batch comes to them
    std::optional<ResumedBatch> m_resumed;
};

// Mode::Mine: the seeds read, the files opened (afresh, or as an interrupted batch left them),
// then the batch run.
int mine(const Options& asked, const std::vector<harvest::NamedProfile>& engines,
         Streams& streams) {
    MineCommand command(asked, engines, streams);
    return command.run();
}

}  // namespace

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

// The batch modes: the options read, then the mode they ask for.
int runBatchCommand(int argc, const char* const* argv, const profiles::EngineSet& loaded,
                    Streams& streams) {
    const std::vector<std::string> given(argv + std::min(argc, 1), argv + argc);
    ParsedCommandLine parsed = parseCommandLine(argc, argv, loaded.engines);
    std::vector<const char*> recordedArgv;
    std::optional<std::vector<std::string>> recorded;
    if (parsed.run && parsed.options.resume && resumesAlone(given)) {
        RecordedLine line = recordedCommandLine(parsed.options, given);
        if (line.refusal) return usage(streams, line.refusal.why());
        recorded = std::move(line.words);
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

}  // namespace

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
