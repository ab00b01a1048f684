/*
 * Turns --timeout seconds into fetch limits. Stall and low-speed window equal it, the connect time
 * is capped by it, and the whole fetch is allowed twice it.
 */
#include "cli/options/FetchTimeout.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace sowmere::cli {

net::FetchLimits batchFetchLimits(int timeoutSeconds) {
    net::FetchLimits limits;
    // The seconds are widened to 64 bits before multiplying by 1000.
    const std::chrono::milliseconds timeout{std::int64_t{timeoutSeconds} * 1000};
    limits.stallTimeout = timeout;
    limits.lowSpeedWindow = timeout;
    limits.connectTimeout = std::min<std::chrono::milliseconds>(timeout, limits.connectTimeout);
    limits.deadline = 2 * timeout;
    return limits;
}

}  // namespace sowmere::cli
