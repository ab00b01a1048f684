/*
 * Checks and writes the --stats target. statsPathClash runs before the batch, comparing the path
 * by kind and by file identity against the batch's inputs and outputs. writeStatsFile later
 * classifies the path the same way and writes to standard output, standard error, a stream as it
 * is, or a regular file emptied and rewritten.
 */
#include "cli/io/StatsFile.h"

#include <unistd.h>

#include "cli/io/OutputFile.h"
#include "cli/io/OutputTargets.h"

namespace sowmere::cli {
namespace {

// Matched by identity, not name: /dev/stderr or the file standard error goes to both match; false
// when either identity is unknown.
bool isStandardError(const std::string& path) {
    const auto stream = identityOf(STDERR_FILENO);
    const auto named = identityOf(path);
    return stream && named && *stream == *named;
}

}  // namespace

Refusal statsPathClash(const std::string& statsPath, const BatchPaths& paths) {
    const TargetKind kind = targetKind(statsPath);
    if (kind == TargetKind::StandardOutput) {
        if (paths.rowsOnStandardOutput) {
            return "--stats " + statsPath +
                   " is standard output, where the rows go; give the statistics a file";
        }
        return {};
    }
    // Checked before the stream exemption, so a state file's name is refused whatever kind of file
    // it is.
    if (namesStateFile(statsPath)) {
        return "--stats " + statsPath +
               " is named as a state file of sowmere-mine; give the "
               "statistics another name";
    }
    // A device (/dev/null, a terminal) is written as it is, whatever else writes to it.
    if (kind == TargetKind::Stream || isStandardError(statsPath)) return {};
    for (const std::string& path : paths.read) {
        // "-" is skipped; standard input names no file to compare.
        if (!path.empty() && path != "-" && sameFile(statsPath, path)) {
            return "--stats " + statsPath + " is also an input file (" + path + ")";
        }
    }
    for (const std::string& path : paths.written) {
        if (!path.empty() && sameFile(statsPath, path)) {
            return "--stats " + statsPath + " is also a file the batch writes (" + path + ")";
        }
    }
    return {};
}

files::Status writeStatsFile(const std::string& statsPath, std::string_view bytes) {
    OutputFile file;
    const TargetKind kind = targetKind(statsPath);
    if (kind == TargetKind::StandardOutput) {
        file.useStream(STDOUT_FILENO, "standard output");
    } else if (isStandardError(statsPath)) {
        file.useStream(STDERR_FILENO, "standard error");
    } else if (kind == TargetKind::Stream) {
        if (files::Status e = file.openStream(statsPath); !e) return e;
    } else {
        bool made = false;
        // Created if absent, then emptied, so a longer old file leaves no tail; failure at either
        // step returns before any writing.
        files::Status e = file.create(statsPath, made);
        if (e) e = file.empty();
        if (!e) return e;
    }
    return file.write(bytes);
}

}  // namespace sowmere::cli
