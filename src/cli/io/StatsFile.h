// Where sowmere-mine's --stats FILE goes: checked against the batch's own files before anything
// is fetched, and written at the batch's end as what it names is (a file, a device, a stream).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options/Refusal.h"
#include "files/Result.h"

namespace sowmere::cli {

// What the batch reads and writes besides --stats.
struct BatchPaths {
    std::vector<std::string> read;      // seed files, proxy list, variants and word files
    std::vector<std::string> written;   // rows, failures, state, workbook; empty ones skipped
    bool rowsOnStandardOutput = false;  // rows or failures go to standard output
};

// --stats cannot name `statsPath` for this batch when it is one of the batch's files by
// identity, a state file's name, or standard output that the rows already take. "-" is
// standard output.
Refusal statsPathClash(const std::string& statsPath, const BatchPaths& paths);

// Writes the statistics: standard output for "-" (or the file standard output goes to), the
// same for standard error, a device or FIFO as it is, a regular file replaced by `bytes`.
files::Status writeStatsFile(const std::string& statsPath, std::string_view bytes);

}  // namespace sowmere::cli
