// How long sowmere-mine's fetches may take, from --timeout: the same for one client and for
// every client of the proxy pool.
#pragma once

#include "net/PageFetcher.h"

namespace sowmere::cli {

// Silence for `timeoutSeconds` ends a fetch, and so does the floor's window; the connection may
// take up to half a minute of it, the whole fetch twice that long (the defaults' proportions).
net::FetchLimits batchFetchLimits(int timeoutSeconds);

}  // namespace sowmere::cli
