// A pool client's way to the engines: the page source it fetches through, and how an answer that
// came through its proxy is read (the proxy's own, or an engine refusing a robot).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/PageFetcher.h"
#include "net/PageSource.h"

namespace sowmere::cli {

// Makes the page source one client of the pool fetches through. `limits` are the batch's, with
// `limits.proxy` the client's proxy; `waitHook`, called while a fetch waits, gives it up when the
// pool shuts down. The program's clients are proxyFetcher's; a test hands the pool its own.
using ClientPages = std::function<std::unique_ptr<net::PageSource>(
    const net::FetchLimits& limits, std::function<net::WaitAnswer()> waitHook)>;

// The program's page fetcher through `limits.proxy`, its waiting hook set.
std::unique_ptr<net::PageSource> proxyFetcher(const net::FetchLimits& limits,
                                              std::function<net::WaitAnswer()> waitHook);

// Why an answer that came is the proxy's own rather than the engine's (its wrong password, its
// failure to reach the engine, its own error page); empty when it is the engine's. Such an
// answer counts against the proxy as no answer does: the engine was never asked.
std::string proxyOwnAnswer(const net::FetchReport& report);

// Whether the engine's answer to `url` refuses the client without looking at the page: HTTP 403,
// 429 or 503, or a redirect to another path than the one asked for (the engines answer a query in
// place; a redirect goes to their verification page).
bool refusedByAnswer(const net::FetchReport& report, std::string_view url);

}  // namespace sowmere::cli
