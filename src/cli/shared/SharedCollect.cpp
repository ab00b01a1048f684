// collect: the finished shared batch's rows, in the order and with the serials one process gives.
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cli/batch/Batch.h"
#include "cli/batch/Progress.h"
#include "cli/batch/StopSignal.h"
#include "cli/io/OutputTargets.h"
#include "cli/merge/Merge.h"
#include "cli/options/Filters.h"
#include "cli/options/OptionChecks.h"
#include "cli/options/Options.h"
#include "cli/output/Rows.h"
#include "cli/shared/Shared.h"
#include "cli/shared/SharedCommand.h"
#include "files/FileReplacement.h"
#include "harvest/HarvestRecording.h"
#include "net/PageFetcher.h"
#include "redis/RedisClient.h"
#include "redis/SharedBatch.h"

namespace sowmere::cli::shared {
namespace {

// The units the workers recorded, told to the batch in its queue order; a unit the server does
// not hold as the batch expects is a batch that does not fit.
class StoredUnits final : public UnitHarvester {
public:
    StoredUnits(redis::ServerLink& link, const std::vector<harvest::NamedProfile>& engines,
                const std::vector<std::size_t>& order)
        : m_link(link), m_engines(engines), m_order(order) {}

    // A unit's parts are stored together, one recording after another, in the order the batch
    // comes to them: the part in hand is the next one of the unit last read.
    void harvest(const UnitAhead& unit, UnitHost& host) override {
        const std::pair<std::size_t, std::size_t> key{unit.entry, unit.engine};
        if (key != m_unit || m_next == m_parts.size()) {
            m_parts = recordings(unit.entry, unit.engine, unit.keyword);
            m_unit = key;
            m_next = 0;
        }
        if (m_next == m_parts.size()) {
            throw BatchStateMismatch{"unit " + std::to_string(unit.entry) + " holds " +
                                     std::to_string(m_parts.size()) + " parts, fewer than asked"};
        }
        host.replay(m_parts[m_next++]);
    }

private:
    std::vector<harvest::HarvestRecording> recordings(std::size_t entry, std::size_t engine,
                                                      const text::Text& keyword) {
        const auto position = std::find(m_order.begin(), m_order.end(), engine);
        const int number = static_cast<int>(position - m_order.begin());
        const std::string unit = std::to_string(entry) + ":" + std::to_string(number);
        const auto stored = m_link.call(
            [&](redis::SharedBatch& b) { return b.entry(static_cast<long long>(entry)); });
        if (!stored || stored->keyword != keyword)
            throw BatchStateMismatch{"entry " + std::to_string(entry) +
                                     " on the server holds another keyword"};
        const auto bytes = m_link.call([&](redis::SharedBatch& b) {
            return b.recording(static_cast<long long>(entry), number);
        });
        if (!bytes) throw BatchStateMismatch{"unit " + unit + " has no recording"};
        std::string error;
        auto parts = harvest::decodeRecordings(
            *bytes, harvest::recordedBlocks(m_engines[engine].profile), error);
        if (!parts) throw BatchStateMismatch{"unit " + unit + ": " + error};
        return std::move(*parts);
    }

    redis::ServerLink& m_link;
    const std::vector<harvest::NamedProfile>& m_engines;
    const std::vector<std::size_t>& m_order;
    // The parts of the unit (entry, engine) last read, and the next to be told.
    std::pair<std::size_t, std::size_t> m_unit{static_cast<std::size_t>(-1), 0};
    std::vector<harvest::HarvestRecording> m_parts;
    std::size_t m_next = 0;
};

struct CollectSettings {
    std::string url;
    std::string outputPath;  // empty: standard output
    std::string failuresPath;
    bool quiet = false;
    bool builtin = false;
    int patienceSeconds = kDefaultPatienceSeconds;
    OutputFormat format = OutputFormat::Tsv;
    bool overwrite = false;
    OutputEncoding encoding = OutputEncoding::Utf8;
};

std::optional<int> parseCollect(int argc, const char* const* argv, OutputFile& out, OutputFile& err,
                                CollectSettings& s) {
    CLI::App app("Writes the rows of a batch shared on a Redis server, once it is done.",
                 "sowmere-mine collect");
    app.add_option("--queue", s.url, "the batch, redis://HOST[:PORT][/DB]/NAME")->required();
    std::string overwriteOutput;
    app.add_option("-o,--output", s.outputPath, "write the rows to OUTPUT (\"-\": stdout)");
    app.add_option("-O", overwriteOutput, "the same as -o OUTPUT --overwrite");
    app.add_flag("--overwrite", s.overwrite, "replace an OUTPUT that holds something");
    auto* formatOption =
        app.add_option("-f,--format", s.format,
                       std::string("tsv (default), csv, jsonl or xlsx; ") + kExtensionsHelp)
            ->transform(formatChoice());
    auto* encodingOption =
        app.add_option("--output-encoding", s.encoding,
                       "tsv rows on standard output in utf-8 (default) or gbk (the window's "
                       "export bytes); a file keeps its format's encoding")
            ->transform(oneOf<OutputEncoding>({{"utf-8", OutputEncoding::Utf8},
                                               {"utf8", OutputEncoding::Utf8},
                                               {"gbk", OutputEncoding::Gbk}}));
    app.add_option("--failures", s.failuresPath, "write the failure lines to FILE, not stderr");
    app.add_flag("-q,--quiet", s.quiet, "no summary line");
    app.add_option("--wait-for-server", s.patienceSeconds, kPatienceHelp)
        ->check(wholeNumber(0, 86400, "seconds"));
    app.add_flag("--builtin-profiles", s.builtin, "read with the built-in engine profiles");
    if (const auto status = parseCommand(app, argc, argv, out, err, "collect")) return status;
    if (!overwriteOutput.empty()) {
        if (!s.outputPath.empty())
            return say(err, "collect: -O names the output and so does -o: give one", kExitUsage);
        s.outputPath = overwriteOutput;
        s.overwrite = true;
    }
    if (s.outputPath.empty()) return say(err, "collect: --output is required", kExitUsage);
    if (s.outputPath == "-") s.outputPath.clear();
    // Every refusal before the server is asked: the format, the encoding, an output in the way.
    const auto chosen = outputFormatOf(
        s.outputPath,
        formatOption->count() > 0 ? std::optional<OutputFormat>(s.format) : std::nullopt,
        {OutputFormat::Tsv, OutputFormat::Csv, OutputFormat::Jsonl, OutputFormat::Xlsx});
    if (!chosen) return say(err, "collect: " + chosen.refusal().why(), kExitUsage);
    s.format = chosen->value_or(OutputFormat::Tsv);
    if (s.format == OutputFormat::Xlsx && s.outputPath.empty())
        return say(err, "collect: a workbook is not written to standard output: name it with -o",
                   kExitUsage);
    if (encodingOption->count() > 0 && (s.format != OutputFormat::Tsv || !s.outputPath.empty())) {
        return say(err,
                   "collect: --output-encoding is that of tsv rows on standard output; a file "
                   "and the other formats keep their own encoding",
                   kExitUsage);
    }
    if (!s.overwrite) {
        for (const std::string& path : {s.outputPath, s.failuresPath}) {
            if (const Refusal refused = existingOutputRefusal(path))
                return say(err, "collect: " + refused.why(), kExitUsage);
        }
    }
    return std::nullopt;
}

// The batch as one process would have mined it, from its record; nothing is fetched.
Options collectOptions(Options options, const CollectSettings& s) {
    options.delayMs = 0;
    // A workbook is made from the rows as JSON Lines once they are all written.
    options.format = s.format == OutputFormat::Xlsx ? OutputFormat::Jsonl : s.format;
    options.quiet = s.quiet;
    options.rowsAsText = s.outputPath.empty() && s.encoding == OutputEncoding::Utf8;
    return options;
}

// The finished batch told again into `output` from its recordings: the seeds as queued (the
// entries of depth 1, in order), then the batch's own queue.
int writeBatch(redis::ServerLink& link, const redis::SharedProgress& progress,
               const Options& options, const std::vector<harvest::NamedProfile>& engines,
               OutputFile& output, const CollectSettings& s, OutputFile& err,
               BatchOutcome& outcome) {
    std::vector<text::Text> seeds;
    for (long long i = 0; i < progress.entries; ++i) {
        const auto entry = link.call([&](redis::SharedBatch& b) { return b.entry(i); });
        if (!entry || entry->depth != 1) break;
        seeds.push_back(entry->keyword);
    }
    OutputFile failures;
    if (!s.failuresPath.empty()) {
        bool made = false;
        if (const auto e = failures.create(s.failuresPath, made); !e || !failures.empty())
            return say(err, "cannot write " + s.failuresPath, kExitFailed);
    }
    if (!output.write(
            makeRowFormat(options.format, columnsOf(options), options.rowsAsText)->header()))
        return say(err, "cannot write " + output.name(), kExitFailed);

    SignalPacing pacing;
    ProgressLine progressLine(err, !s.quiet);
    const bool failuresToStderr = s.failuresPath.empty();
    net::PageFetcher unused;  // nothing is fetched: every unit is told from its recording
    Batch run(options, engines, unused, pacing,
              {output, failuresToStderr ? err : failures, failuresToStderr, nullptr}, progressLine);
    StoredUnits stored(link, engines, options.engines);
    run.harvestUnitsWith(&stored);
    try {
        outcome = run.run(seeds, nullptr);
    } catch (const BatchStateMismatch& mismatch) {
        return say(err, "the batch on the server does not fit together (" + mismatch.reason + ")",
                   kExitFailed);
    } catch (const BatchWriteFailed& failed) {
        return say(err, "cannot write " + failed.name, kExitFailed);
    } catch (const SpoolFailed& failed) {
        return say(err, failed.what(), kExitFailed);
    }
    return outcome.interrupted ? kExitInterrupted : kExitFinished;
}

int collected(const BatchOutcome& outcome, bool quiet, OutputFile& err) {
    if (!quiet)
        say(err,
            "collected " + counted(outcome.counts.rows, "row") + " and " +
                counted(outcome.counts.failures, "failure") + " of " +
                counted(outcome.counts.seedsDone, "keyword"),
            0);
    return kExitFinished;
}

// The batch's progress once what its finished units allow is committed: one whose last steps
// were cut short is done now, and one that can never be done says why.
redis::SharedProgress advancedProgress(redis::ServerLink& link) {
    redis::SharedProgress progress = link.call([](redis::SharedBatch& b) { return b.progress(); });
    if (progress.exists && !progress.done) {
        link.call([](redis::SharedBatch& b) { return b.advance(); });
        progress = link.call([](redis::SharedBatch& b) { return b.progress(); });
    }
    return progress;
}

// A workbook: the rows written as JSON Lines beside it, then made into the workbook by the writer
// merge uses (which puts it in the output's place whole), and the rows' file removed.
int collectWorkbook(redis::ServerLink& link, const redis::SharedProgress& progress,
                    const Options& options, const std::vector<harvest::NamedProfile>& engines,
                    const CollectSettings& s, OutputFile& err) {
    const std::string partPath = s.outputPath + ".collecting";
    OutputFile output;
    bool made = false;
    if (const auto e = output.create(partPath, made); !e || !output.empty())
        return say(err, "cannot write " + partPath, kExitFailed);
    BatchOutcome outcome;
    int status = writeBatch(link, progress, options, engines, output, s, err, outcome);
    output.close();
    if (status == kExitFinished) {
        status = workbookFromRows(partPath, s.outputPath, /*rootSheets=*/true, engines,
                                  {"sowmere-mine collect: ", "", ""}, err);
    }
    ::unlink(partPath.c_str());
    return status != kExitFinished ? status : collected(outcome, s.quiet, err);
}

int collectFrom(redis::ServerLink& link, const redis::QueueAddress& address,
                const std::vector<harvest::NamedProfile>& engines, const CollectSettings& s,
                OutputFile& err) {
    const redis::SharedProgress progress = advancedProgress(link);
    const auto recordText = link.call([](redis::SharedBatch& b) { return b.record(); });
    if (!progress.exists || !recordText)
        return say(err, "no batch is queued at " + describe(address), kExitUsage);
    if (!progress.done) {
        return say(err,
                   "the batch is not done: " + std::to_string(progress.pending) +
                       " units wait and " + std::to_string(progress.taken) +
                       " are being mined; collect once the workers have finished",
                   kExitNotFinished);
    }
    auto record = readBatchRecord(*recordText);
    if (!record) return say(err, record.refusal().why(), kExitUsage);
    auto batch = batchOfRecord(std::move(*record), engines);
    if (!batch) return say(err, batch.refusal().why(), kExitUsage);
    const Options options = collectOptions(std::move(*batch), s);

    OutputFile output;
    BatchOutcome outcome;
    if (s.outputPath.empty()) {
        output.useStream(STDOUT_FILENO, "standard output");
        const int status = writeBatch(link, progress, options, engines, output, s, err, outcome);
        return status != kExitFinished ? status : collected(outcome, s.quiet, err);
    }
    if (s.format == OutputFormat::Xlsx)
        return collectWorkbook(link, progress, options, engines, s, err);
    // Into a file with no name until it is whole (on the disk, then put in the output's place):
    // an interrupted or failed collect leaves the output as it was.
    files::FileReplacement replacement(s.outputPath, files::FileReplacement::Access::Ordinary);
    if (!replacement.status() || !output.reopenAt(replacement.pathForWriters(), 0))
        return say(err, "cannot write " + s.outputPath, kExitFailed);
    output.setName(s.outputPath);
    const int status = writeBatch(link, progress, options, engines, output, s, err, outcome);
    if (status != kExitFinished) return status;
    output.close();
    if (!replacement.commit()) return say(err, "cannot write " + s.outputPath, kExitFailed);
    return collected(outcome, s.quiet, err);
}

}  // namespace

int collect(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
            OutputFile& err) {
    CollectSettings s;
    if (const auto status = parseCollect(argc, argv, out, err, s)) return *status;
    const auto address = queueAddress(s.url, err);
    if (!address) return kExitUsage;
    const auto& engines = s.builtin ? harvest::builtinEngines() : loaded.engines;

    installStopHandlers();
    redis::ServerLink link(*address, linkSettings(s.patienceSeconds));
    try {
        return collectFrom(link, *address, engines, s, err);
    } catch (const redis::RedisInterrupted&) {
        return kExitInterrupted;
    } catch (const std::runtime_error& failure) {
        return say(err, failure.what(), kExitFailed);
    }
}

}  // namespace sowmere::cli::shared
