/*
 * Mines again the units that a finished batch's failure file still leaves failed. When no unit is
 * left failed, the command ends at once and no file is touched. Otherwise the existing output is
 * read to its end before anything else. That pass finds the highest serial, lets the queue count
 * each row already written, and checks the row format. Only then are the output and failure files
 * reopened at their sizes, and the units are handed to runBatch as a retry.
 */
#include "cli/command/RetryFailed.h"

#include <algorithm>
#include <tuple>

#include "cli/batch/Batch.h"
#include "cli/batch/RetryUnits.h"
#include "cli/command/MineFiles.h"
#include "cli/command/RunBatch.h"
#include "cli/io/SeedInput.h"
#include "cli/output/PartReader.h"
#include "files/ReadFile.h"

namespace sowmere::cli {

int retryFailedUnits(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                     Streams& streams, RetryFiles files, const std::string& statePath,
                     std::vector<std::string> proxies) {
    const auto lines = files::readFile(options.failuresPath, kMaxSeedBytes);
    // A failed read ends the command with a usage status and the system's reason for it.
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
            // An empty serial cell counts as 0, so rows numbered 1 to 40 leave serial at 40, and
            // the retried rows are numbered on from it.
            serial = std::max(serial, std::stoll(row.cells[0].empty() ? "0" : row.cells[0]));
            const auto engine = std::find_if(engines.begin(), engines.end(),
                                             [&](const auto& e) { return e.name == row.engine; });
            // A row from an engine that is not in the list is passed over; each other row is
            // counted for its keyword, one row at a time.
            if (engine != engines.end()) {
                queue.rowWritten(static_cast<std::size_t>(engine - engines.begin()), row.cells[2],
                                 1);
            }
        }
        // Any format other than CSV or JSONL is compared as TSV.
        const OutputFormat format = options.format == OutputFormat::Csv     ? OutputFormat::Csv
                                    : options.format == OutputFormat::Jsonl ? OutputFormat::Jsonl
                                                                            : OutputFormat::Tsv;
        // This is checked only when the reader reports a format, so retried rows are not added in
        // a format other than the file's own.
        if (rows.format() && *rows.format() != format) {
            return usage(streams, options.outputPath + " holds " + formatName(*rows.format()) +
                                      " rows, not " + formatName(format) +
                                      "; retry with the batch's own arguments");
        }
    } catch (const PartError& e) {
        return usage(streams, "cannot retry: " + e.describe());
    }
    // The sizes are taken after the output has been read, and reopenAt truncates at them, so both
    // files keep their bytes and grow at their ends.
    fileExists(options.outputPath, &outputBytes);
    long long failureBytes = 0;
    fileExists(options.failuresPath, &failureBytes);
    // Each unit is queued for its own engine alone.
    for (const FailedUnit& unit : failed) queue.addSeed(unit.keyword, {unit.engine});
    for (auto [file, path, size] :
         {std::tuple{&files.output, options.outputPath, outputBytes},
          std::tuple{&files.failures, options.failuresPath, failureBytes}}) {
        // The output is reopened before the failure file, so a failure on the second file leaves
        // the first one already open.
        if (const files::Status e = file->reopenAt(path, size); !e) {
            return usage(streams, "cannot write " + path + ": " + reason(e.error().errorNumber()));
        }
    }
    const RetryUnits retry(failed);
    return runBatch(options, engines, streams, queue,
                    {files.output, files.failures, false, nullptr}, nullptr, statePath,
                    std::move(proxies), &retry, serial);
}

}  // namespace sowmere::cli
