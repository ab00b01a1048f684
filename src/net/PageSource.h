// What the harvest and the start-up checks need of the page fetcher.
#pragma once

#include <string>
#include <string_view>

#include "text/Text.h"

namespace sowmere::net {

using text::Text;

// How the last fetch ended, for callers that must tell a page from a failure to get one (an
// empty body is also what an engine may answer).
struct FetchReport {
    bool answered = false;  // a response came and was read to its end (or to the size cap)
    long httpStatus = 0;    // the last response's status; 0 when none came
    // Why no whole answer came, in plain words ("connection refused", "no byte for 60 s",
    // "abandoned"); empty when one did.
    std::string failure;
    std::string finalUrl;  // after redirects, as libcurl last requested it; empty when unknown
    long redirects = 0;
    // The last response named itself a proxy's own error (a Proxy-Status error, a Squid error
    // page): the proxy answered, not the server asked.
    bool proxyError = false;
};

// What the harvesters and the start-up checks need of the page fetcher; the program's one
// PageFetcher implements it.
class PageSource {
public:
    virtual ~PageSource() = default;
    // The body up to its first zero byte, unconverted (the maker's GBK files).
    virtual Text fetchText(std::string_view url) = 0;
    // The body whole, zero bytes and all, unconverted: an answer whose every byte is looked at
    // (a dropdown's). A source that cannot tell gives fetchText's.
    virtual std::string fetchBytes(std::string_view url) { return fetchText(url); }
    // fetchBytes sent with a Referer header, for an endpoint that answers only the requests of
    // its own site's pages. A source that sends no headers fetches as fetchBytes does.
    virtual std::string fetchBytesFrom(std::string_view url, std::string_view referer) {
        (void)referer;
        return fetchBytes(url);
    }
    // The body up to its first zero byte, read as UTF-8 and converted to GBK (engine pages).
    virtual Text fetchPage(std::string_view url) = 0;
    // Like fetchText, for a small file the program must not wait long for (the maker's update
    // file and announcement): the fetcher's short deadline and small body cap apply.
    virtual Text fetchSmallText(std::string_view url) { return fetchText(url); }
    // fetchPage sent with the given user agent instead of the fetcher's own, for an engine that
    // serves old browsers a different page. A source that sends no user agent fetches as
    // fetchPage does.
    virtual Text fetchPageAs(std::string_view url, std::string_view userAgent) {
        (void)userAgent;
        return fetchPage(url);
    }
    // How the last fetch of this source ended. A source that cannot tell says every fetch was
    // answered.
    virtual FetchReport lastFetch() const {
        FetchReport report;
        report.answered = true;
        return report;
    }
};

}  // namespace sowmere::net
