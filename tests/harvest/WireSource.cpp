/*
 * Puts a real HttpTestServer and PageFetcher behind the PageSource interface, so harvester code
 * can be tested over actual HTTP. The server's handler answers every request from the TestWeb by
 * its target, and the fetcher reaches the server through http_proxy. Every PageSource call is
 * forwarded unchanged to the fetcher. The TestWeb is captured by reference, so it must outlive
 * this source.
 */
#include <cstdlib>

#include "HarvestFakes.h"
#include "httpserver/HttpTestServer.h"
#include "net/PageFetcher.h"

namespace sowmere::harvest::testing {
namespace {

class WireSource final : public net::PageSource {
public:
    explicit WireSource(TestWeb& web) {
        m_server.setDefaultHandler([&web](const sowmere::testing::HttpRequest& request) {
            sowmere::testing::HttpResponse response;
            response.body = web.answer(request.target);
            // An empty answer makes the server close the connection without replying, so an
            // unrouted URL appears as a failed fetch rather than as an empty page.
            response.closeWithoutAnswer = response.body.empty();
            response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            return response;
        });
        // The engines' hosts are real names: only the proxy brings them to the loopback server.
        setenv("http_proxy", m_server.origin().c_str(), 1);
        // The upper-case form and both no-proxy lists are cleared so that none of them can
        // override the lower-case setting or exempt a host from it. These changes apply to the
        // whole test process.
        unsetenv("HTTP_PROXY");
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }
    Text fetchText(std::string_view url) override { return m_fetcher.fetchText(url); }
    std::string fetchBytes(std::string_view url) override { return m_fetcher.fetchBytes(url); }
    net::FetchReport lastFetch() const override { return m_fetcher.lastFetch(); }
    Text fetchPage(std::string_view url) override { return m_fetcher.fetchPage(url); }
    Text fetchPageAs(std::string_view url, std::string_view userAgent) override {
        return m_fetcher.fetchPageAs(url, userAgent);
    }

private:
    sowmere::testing::HttpTestServer m_server;
    net::PageFetcher m_fetcher;
};

}  // namespace

std::unique_ptr<net::PageSource> makeWireSource(TestWeb& web) {
    return std::make_unique<WireSource>(web);
}

}  // namespace sowmere::harvest::testing
