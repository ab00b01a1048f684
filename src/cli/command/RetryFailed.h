// --retry-failed on a finished batch: the units its failure lines leave failed, mined again.
#pragma once

#include <string>
#include <vector>

#include "cli/command/Messages.h"
#include "cli/options/Options.h"
#include "harvest/Engines.h"

namespace sowmere::cli {

// The files a retry adds to: the batch's rows and its failure lines.
struct RetryFiles {
    OutputFile& output;
    OutputFile& failures;
};

// The units the failure lines of a finished batch leave failed are mined again through the
// clients given now (`proxies`, or one client). Retried rows are added at the end of the
// output, numbered on from its last serial; before each retried unit a "retried" line in the
// failure file takes up its earlier failure lines, and a unit that fails again gets a new
// failure line after it, so that the file says what is still failed and a second retry mines
// only that. A retry queues no deeper keyword; with --unique the rows already written count as
// written. Nothing is written when nothing is left to retry. Returns the exit status.
int retryFailedUnits(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                     Streams& streams, RetryFiles files, const std::string& statePath,
                     std::vector<std::string> proxies);

}  // namespace sowmere::cli
