// Serves Baidu-sized result pages on loopback for the whole-program benchmark and the script
// beside it: page_server real|dense. Every query gets a page in the chosen mix that mentions
// the keyword, carries a result count and ends with ten related searches. Prints the value for
// http_proxy, then answers until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "ResultPage.h"
#include "httpserver/HttpTestServer.h"
#include "text/CodePage.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The GBK keyword of a query "wd=...", sent raw by the program and percent-encoded by the script.
std::string keywordOf(std::string_view query) {
    const auto at = query.find("wd=");
    if (at == std::string_view::npos) return {};
    query.remove_prefix(at + 3);
    query = query.substr(0, query.find('&'));
    std::string out;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '%' && i + 2 < query.size() && hexValue(query[i + 1]) >= 0 &&
            hexValue(query[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(query[i + 1]) * 16 + hexValue(query[i + 2]));
            i += 2;
        } else {
            out += query[i] == '+' ? ' ' : query[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sowmere;
    const std::string_view mixName = argc > 1 ? argv[1] : "real";
    if (mixName != "real" && mixName != "dense") {
        std::fprintf(stderr, "usage: page_server real|dense\n");
        return 2;
    }
    const bool dense = mixName == "dense";
    // Sized so that whole pages come to about 370 KB and 430 KB.
    const std::string filler = bench::makeFiller(
        dense ? bench::PageMix::Dense : bench::PageMix::Real, dense ? 428 << 10 : 368 << 10);
    try {
        testing::HttpTestServer server;
        server.setRecording(false);
        server.setDefaultHandler([&filler](const testing::HttpRequest& request) {
            const std::string keyword = text::localToUtf8(keywordOf(request.query));
            std::uint64_t count = 1469598103934665603ull;
            for (const unsigned char c : keyword) count = (count ^ c) * 1099511628211ull;
            return testing::HttpResponse::ok(
                bench::makeBaiduPage(keyword, bench::relatedFor(keyword), filler,
                                     count % 100000000),
                "text/html; charset=utf-8");
        });
        std::printf("http_proxy=%s\n", server.origin().c_str());
        std::fflush(stdout);
        while (true) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page_server: %s\n", e.what());
        return 1;
    }
}
