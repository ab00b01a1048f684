/*
 * Serves page-source fetches from the in-process development site. Every public fetch method
 * funnels into body, which records the URL, runs onFetch with the running count, turns the URL
 * into a request target and returns the site's answer body. A URL the target conversion rejects
 * gets an empty body without reaching the site. fetchText also converts the bytes to text, and
 * fetchPage converts that UTF-8 text to the local code page.
 */
#include "support/DevSitePages.h"

#include <optional>
#include <utility>

#include "net/RequestTarget.h"
#include "text/CodePage.h"

namespace sowmere::testing {

DevSitePages::DevSitePages(std::string makerHost, std::string makerDirectory)
    : m_site(std::move(makerHost), std::move(makerDirectory)) {}

std::string DevSitePages::body(std::string_view url, std::string_view referer) {
    m_fetches.emplace_back(url);
    if (onFetch) onFetch(m_fetches.size());
    const std::optional<std::string> target = net::requestUrl(url);
    if (!target) return {};
    return m_site.answer(*target, {}, referer).body;
}

net::Text DevSitePages::fetchText(std::string_view url) { return text::bytesToText(body(url)); }

std::string DevSitePages::fetchBytes(std::string_view url) { return body(url); }

std::string DevSitePages::fetchBytesFrom(std::string_view url, std::string_view referer) {
    return body(url, referer);
}

net::Text DevSitePages::fetchPage(std::string_view url) {
    return text::utf8ToLocal(fetchText(url));
}

}  // namespace sowmere::testing
