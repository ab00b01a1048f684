// --retry-failed's last step: the rows whose count page failed, counted again and mended in place.
#pragma once

#include <string>
#include <vector>

#include "cli/command/Messages.h"
#include "cli/options/Options.h"
#include "harvest/Engines.h"

namespace sowmere::cli {

// Once the failed units are retried (`status`, how that ended): every row of the batch's output
// whose count cell holds the failed-count text is counted again on the engine that counts it
// (the row's own, a dropdown's --count-engine), with the URL and user agent of the harvest,
// through one client paced by the batch's delay, or through the pool's proxies in turn when
// `proxies` are given. The mended rows are written as the batch writes rows and the file is
// replaced in one step: every other byte stays, a line that is not one row of the batch is
// copied as it is, and a stop leaves the file as it was. A count that fails again keeps the
// failed text, so that a later retry takes it alone. Nothing with --no-counts. Returns the exit
// status: `status`, or why the mending failed or stopped.
int retryFailedCounts(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                      Streams& streams, const std::vector<std::string>& proxies, int status);

}  // namespace sowmere::cli
