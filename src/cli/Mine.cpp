#include "cli/Mine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/Batch.h"
#include "cli/OutputFile.h"
#include "cli/Progress.h"
#include "cli/ProxyPool.h"
#include "cli/ResumeState.h"
#include "cli/SeedInput.h"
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

volatile std::sig_atomic_t g_stopSignal = 0;

void onStopSignal(int signalNumber) { g_stopSignal = signalNumber; }

// The first SIGINT or SIGTERM asks for a clean stop; the handler then gives way to the default,
// so that a second one ends the process at once.
void installStopHandlers() {
    g_stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

class SignalPacing final : public Pacing {
public:
    bool stopRequested() override { return g_stopSignal != 0; }
    void wait(int ms) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        // In short slices: a signal that lands just before a slice begins cuts the wait at its
        // end, not at the end of the whole delay.
        while (!stopRequested()) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) break;
            const auto slice = std::min<Clock::duration>(left, std::chrono::milliseconds(100));
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
            timespec t{static_cast<time_t>(ns / 1'000'000'000),
                       static_cast<long>(ns % 1'000'000'000)};
            nanosleep(&t, nullptr);  // a signal ends it early; the loop looks again
        }
    }
};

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

// Seed files (standard input "-" and pipes included) and state files are read whole; a file
// beyond its bound is refused (EFBIG) rather than allowed to take the memory of the machine (a
// device or a pipe that never ends). Seeds for months of mining fit in the first; the state of a
// batch of millions of keywords in the second.
constexpr std::size_t kMaxSeedBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxStateBytes = std::size_t{1} << 30;

BatchFingerprint fingerprint(const Options& options,
                             const std::vector<harvest::NamedProfile>& engines,
                             const std::vector<text::Text>& seeds) {
    std::string names;
    for (std::size_t e : options.engines) names += (names.empty() ? "" : ",") + engines[e].name;
    return {
        {"engines", names},
        {"depth", std::to_string(options.depth)},
        {"max-keywords", std::to_string(options.maxKeywords)},
        {"unique", options.unique ? "yes" : "no"},
        {"long-tail", options.longTail ? "yes" : "no"},
        {"format", formatName(options.format)},
        {"seeds", std::to_string(seeds.size()) + " " + digestOfTexts(seeds)},
    };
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
    const std::string totals = std::to_string(c.rows) + " rows, " + std::to_string(c.failures) +
                               " failures, " + clockText(elapsed);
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
                              " of " + std::to_string(c.seedsTotal) + " seeds, " + totals +
                              (toFile ? "; --resume continues it\n" : "\n"));
        }
        return kExitInterrupted;
    }
    if (toFile) {
        stateFile->close();
        ::unlink(statePath.c_str());
    }
    if (!options.quiet) {
        const std::string blocked =
            outcome.blocked > 0 ? ", " + std::to_string(outcome.blocked) + " blocked" : "";
        streams.err.write("sowmere-mine: finished: " + std::to_string(c.seedsDone) + " seeds, " +
                          totals + blocked + "\n");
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
             Streams& streams, const std::vector<text::Text>& seeds, BatchFiles files,
             const StateContents* resumed, const std::string& statePath,
             std::vector<std::string> proxies) {
    const bool toFile = files.state != nullptr;
    ProgressLine progress(streams.err, !options.quiet);
    SignalPacing pacing;
    installStopHandlers();
    net::PageFetcher fetcher;
    Batch run(options, engines, fetcher, pacing, files, progress);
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
        outcome = run.run(seeds, resumed);
    } catch (const BatchWriteFailed& failed) {
        progress.clear();
        streams.err.write("sowmere-mine: cannot write " + failed.name + ": " +
                          reason(failed.error) +
                          (toFile ? "; --resume continues the batch once it can\n" : "\n"));
        return kExitFailed;
    } catch (const BatchStateMismatch& mismatch) {
        progress.clear();
        return usage(streams, statePath + " does not fit this batch (" + mismatch.reason +
                                  "); run without --resume to start afresh");
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    return finishBatch(options, streams, outcome, elapsed, files.state, statePath);
}

// Mode::Mine: the seeds read, the files opened (afresh, or as an interrupted batch left them),
// then the batch run.
int mine(const Options& options, const std::vector<harvest::NamedProfile>& engines,
         Streams& streams) {
    // Seeds: the arguments first, then each file in the order given; standard input when
    // there is neither.
    std::vector<text::Text> seeds;
    for (const std::string& keyword : options.keywords) {
        for (text::Text& seed : decodeSeeds(keyword, InputEncoding::Utf8)) {
            seeds.push_back(std::move(seed));
        }
    }
    std::vector<std::string> inputs = options.inputFiles;
    if (inputs.empty() && options.keywords.empty()) {
        if (::isatty(STDIN_FILENO) == 1) {
            return usage(streams, "no seeds: give keywords, -i FILE, or a file on standard input");
        }
        inputs.push_back("-");
    }
    for (const std::string& path : inputs) {
        const auto bytes = files::readFile(path, kMaxSeedBytes, files::Streams::Allowed);
        if (!bytes) {
            return usage(streams, "cannot read " + (path == "-" ? "standard input" : path) + ": " +
                                      reason(bytes.error().errorNumber()));
        }
        for (text::Text& seed : decodeSeeds(*bytes, options.inputEncoding)) {
            seeds.push_back(std::move(seed));
        }
    }

    // Writing over a seed file or over the output would lose what the batch was made from.
    for (const std::string& path : inputs) {
        std::error_code error;
        for (const std::string& written : {options.outputPath, options.failuresPath}) {
            if (path != "-" && !written.empty() &&
                std::filesystem::equivalent(path, written, error)) {
                return usage(streams, written + " is also an input file");
            }
        }
    }

    std::vector<std::string> proxies;
    if (const std::string refused = gatherProxies(options, proxies); !refused.empty()) {
        return usage(streams, refused);
    }

    const BatchFingerprint batch = fingerprint(options, engines, seeds);
    const bool toFile = !options.outputPath.empty();
    const std::string statePath = options.outputPath + kStateSuffix;

    OutputFile output;
    OutputFile failureFile;
    OutputFile stateFile;
    CreatedFiles created;
    std::optional<StateContents> resumed;

    if (options.resume && fileExists(statePath)) {
        const auto bytes = files::readFile(statePath, kMaxStateBytes, files::Streams::Allowed);
        if (!bytes) {
            return usage(streams,
                         "cannot read " + statePath + ": " + reason(bytes.error().errorNumber()));
        }
        StateReading reading = readState(*bytes);
        if (!reading.ok) {
            return usage(streams, statePath + " is damaged (" + reading.error +
                                      "); run without --resume to start afresh");
        }
        const auto differences = fingerprintDifferences(reading.contents.batch, batch);
        if (!differences.empty()) {
            std::string names;
            for (const auto& d : differences) names += (names.empty() ? "" : ", ") + d;
            return usage(streams, statePath + " records another batch (" + names +
                                      " differ); resume with that batch's arguments, or run "
                                      "without --resume to start afresh");
        }
        long long outputSize = 0;
        const long long recorded = reading.contents.units.empty()
                                       ? reading.contents.outputBytes
                                       : reading.contents.units.back().outputBytes;
        if (!fileExists(options.outputPath, &outputSize) || outputSize < recorded) {
            return usage(streams, options.outputPath + " is missing or shorter than " + statePath +
                                      " records; run without --resume to start afresh");
        }
        // Appends go after the last whole line: a line cut short by a kill is dropped.
        std::size_t whole = bytes->rfind('\n');
        whole = whole == std::string::npos ? 0 : whole + 1;
        if (const files::Status e = stateFile.reopenAt(statePath, static_cast<long long>(whole));
            !e) {
            return usage(streams,
                         "cannot write " + statePath + ": " + reason(e.error().errorNumber()));
        }
        output.setName(options.outputPath);
        if (!options.failuresPath.empty()) {
            long long failureSize = 0;
            const long long recordedFailures = reading.contents.units.empty()
                                                   ? reading.contents.failureBytes
                                                   : reading.contents.units.back().failureBytes;
            if (fileExists(options.failuresPath, &failureSize) && failureSize >= recordedFailures) {
                failureFile.setName(options.failuresPath);
            } else {
                // Not the file of the interrupted batch: a new one, from here on.
                bool made = false;
                files::Status e = failureFile.create(options.failuresPath, made);
                if (e) e = failureFile.empty();
                if (!e) {
                    return usage(streams, "cannot write " + options.failuresPath + ": " +
                                              reason(e.error().errorNumber()));
                }
            }
        }
        resumed = std::move(reading.contents);
    } else {
        if (options.resume && fileExists(options.outputPath)) {
            return usage(streams, "nothing to resume: " + options.outputPath + " exists but " +
                                      statePath + " does not (the batch finished)");
        }
        if (toFile) {
            bool made = false;
            if (const files::Status e = output.create(options.outputPath, made); !e) {
                return usage(streams, "cannot write " + options.outputPath + ": " +
                                          reason(e.error().errorNumber()));
            }
            if (made) created.paths.push_back(options.outputPath);
        } else {
            output.useStream(STDOUT_FILENO, "standard output");
        }
        if (!options.failuresPath.empty()) {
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
        // Every file could be opened: only now are existing ones emptied.
        for (OutputFile* file : {&output, &failureFile, &stateFile}) {
            if (!file->isOpen() || (file == &output && !toFile)) continue;  // not standard output
            if (const files::Status e = file->empty(); !e) {
                return usage(streams, "cannot write " + file->name() + ": " +
                                          reason(e.error().errorNumber()));
            }
        }
        const std::string header = makeRowFormat(options.format)->header();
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
    return runBatch(options, engines, streams, seeds,
                    {output, failuresToStderr ? streams.err : failureFile, failuresToStderr,
                     toFile ? &stateFile : nullptr},
                    resumed ? &*resumed : nullptr, statePath, std::move(proxies));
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
    const std::string& name = options.checkProfile[0];
    const std::string& pagePath = options.checkProfile[1];
    const auto engine =
        std::find_if(engines.begin(), engines.end(), [&](const auto& e) { return e.name == name; });
    if (engine == engines.end()) {
        std::string known;
        for (const auto& e : engines) known += (known.empty() ? "" : ",") + e.name;
        return usage(streams, "unknown engine '" + name + "' (known: " + known + ")");
    }
    const auto page = files::readFile(pagePath, net::FetchLimits{}.maxBodyBytes);
    if (!page) return usage(streams, page.error().describe());
    std::optional<text::Text> keyword;
    if (options.checkProfile.size() > 2) keyword = text::utf8ToLocal(options.checkProfile[2]);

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
