// The mine command's last step: the batch run over files made ready for it, and its last word.
#pragma once

#include <string>
#include <vector>

#include "cli/batch/Batch.h"
#include "cli/command/Messages.h"

namespace sowmere::cli {

// Mines the batch into files made ready for it (the state file among them unless the rows go to
// standard output), until it finishes or a signal stops it; through a pool of `proxies` when
// there are any. Says the summary and returns the exit status. With `retry` (--retry-failed),
// only the failed units it names are mined, their rows numbered on from `serial`.
int runBatch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
             Streams& streams, KeywordQueue& queue, BatchFiles files, const ResumedBatch* resumed,
             const std::string& statePath, std::vector<std::string> proxies,
             const RetryUnits* retry = nullptr, long long serial = 0);

}  // namespace sowmere::cli
