// What the harvest and the start-up checks need of the page fetcher.
#pragma once

#include <string_view>

#include "text/Text.h"

namespace sowmere::net {

using text::Text;

// What the harvesters and the start-up checks need of the page fetcher; the program's one
// PageFetcher implements it.
class PageSource {
public:
    virtual ~PageSource() = default;
    // The body up to its first zero byte, unconverted (the maker's GBK files).
    virtual Text fetchText(std::string_view url) = 0;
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
};

}  // namespace sowmere::net
