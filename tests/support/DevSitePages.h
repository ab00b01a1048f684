// The development site answering in-process, as a page source without a socket.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DevSite.h"
#include "net/PageSource.h"

namespace sowmere::testing {

// The development site (the engines' pages and dropdowns and, given a directory, the maker's
// files) behind the page source the harvesters, the batch and the windows take. A URL reaches
// the site as the page fetcher would send it (a blank or control byte in its path or query
// written as "%XX"; anything but an http or https URL gets nothing), and the body comes back as
// the fetcher hands it on. Every fetch is taken as answered.
class DevSitePages final : public net::PageSource {
public:
    explicit DevSitePages(std::string makerHost = "maker.invalid", std::string makerDirectory = {});

    net::Text fetchText(std::string_view url) override;
    std::string fetchBytes(std::string_view url) override;
    // Sent with a Referer, which the site's shops' endpoints look at.
    std::string fetchBytesFrom(std::string_view url, std::string_view referer) override;
    net::Text fetchPage(std::string_view url) override;

    // The site itself, to be asked directly (a request as no fetcher sends it).
    const devserver::DevSite& site() const { return m_site; }

    // The URLs asked for so far, as the caller gave them, in order.
    const std::vector<std::string>& fetches() const { return m_fetches; }
    std::vector<std::string> takeFetches() { return std::move(m_fetches); }

    // Runs inside each fetch before it is answered, with the count of fetches so far (from 1):
    // what a user does while a request is under way (asks for a stop, say).
    std::function<void(std::size_t fetchCount)> onFetch;

private:
    std::string body(std::string_view url, std::string_view referer = {});

    devserver::DevSite m_site;
    std::vector<std::string> m_fetches;
};

}  // namespace sowmere::testing
