// A pool client's page source and the reading of what came through its proxy.
#include "cli/pool/PoolClient.h"

#include <utility>

namespace sowmere::cli {
namespace {

// The path of a URL: what lies between its host and its query.
std::string_view pathOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    const auto slash = url.find('/');
    if (slash == std::string_view::npos) return "/";
    url.remove_prefix(slash);
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

std::unique_ptr<net::PageSource> proxyFetcher(const net::FetchLimits& limits,
                                              std::function<net::WaitAnswer()> waitHook) {
    auto fetcher = std::make_unique<net::PageFetcher>(limits);
    fetcher->setWaitHook(std::move(waitHook));
    return fetcher;
}

std::string proxyOwnAnswer(const net::FetchReport& report) {
    if (!report.answered) return {};
    const long status = report.httpStatus;
    if (status == 407 || status == 502 || status == 504 || report.proxyError) {
        return "the proxy answered HTTP status " + std::to_string(status) + " itself";
    }
    return {};
}

bool refusedByAnswer(const net::FetchReport& report, std::string_view url) {
    const long status = report.httpStatus;
    if (status == 403 || status == 429 || status == 503) return true;
    return report.redirects > 0 && !report.finalUrl.empty() &&
           pathOf(report.finalUrl) != pathOf(url);
}

}  // namespace sowmere::cli
