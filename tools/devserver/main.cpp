// The development server: plays the five search engines (their result pages, and the search-box
// dropdowns of four of them) and the maker's server on loopback so that the program can be run
// and demonstrated with no network. Point the program's http_proxy at the address it prints.
// With --proxies N it listens on N ports, each standing for one client's proxy in front of the
// engines (the list it prints is a proxy file for sowmere-mine --proxies), and with --ban-after
// the engines take a port's client for a robot after so many requests.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DevSite.h"
#include "Serve.h"
#include "httpserver/HttpTestServer.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: sowmere_devserver [--port N] [--maker-dir DIR] [--proxies N]\n"
                 "                         [--ban-after K[/SECONDS]] [--banning M]\n"
                 "  --proxies N        listen on N ports (from --port on, if given), each one\n"
                 "                     client's proxy; prints them as a proxy file\n"
                 "  --ban-after K[/S]  a port answers as a blocked client after K requests within\n"
                 "                     S seconds (default 60), until that window ends: the\n"
                 "                     verification page, a 429 or a redirect, by port in turn\n"
                 "  --banning M        only the first M ports ban (default all)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int proxies = 0;
    int banAfter = 0;
    double banSeconds = 60;
    int banning = -1;
    std::string makerDir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--maker-dir" && i + 1 < argc) {
            makerDir = argv[++i];
        } else if (arg == "--proxies" && i + 1 < argc) {
            proxies = std::atoi(argv[++i]);
            if (proxies < 1 || proxies > 1000) return usage();
        } else if (arg == "--ban-after" && i + 1 < argc) {
            const std::string value = argv[++i];
            char* end = nullptr;
            banAfter = static_cast<int>(std::strtol(value.c_str(), &end, 10));
            if (*end == '/') banSeconds = std::strtod(end + 1, &end);
            if (*end != '\0' || banAfter < 1 || !(banSeconds > 0)) return usage();
        } else if (arg == "--banning" && i + 1 < argc) {
            banning = std::atoi(argv[++i]);
            if (banning < 0) return usage();
        } else {
            return usage();
        }
    }
    if (port < 0 || port + std::max(proxies, 1) - 1 > 65535) {
        std::fprintf(stderr, "sowmere_devserver: bad port %d\n", port);
        return 2;
    }

    try {
        using sowmere::devserver::BanWindow;
        using sowmere::devserver::BlockStyle;
        const sowmere::devserver::DevSite site(SOWMERE_MAKER_HOST, makerDir);
        if (proxies == 0) {
            sowmere::testing::HttpTestServer server(static_cast<std::uint16_t>(port));
            server.setRecording(false);  // a long demonstration must not keep every request
            sowmere::devserver::serveDevSite(server, site);
            std::printf("http_proxy=%s\n", server.origin().c_str());
            std::fflush(stdout);
            while (true) pause();  // the server's threads answer until the process is killed
        }
        std::vector<std::unique_ptr<sowmere::testing::HttpTestServer>> servers;
        std::vector<std::unique_ptr<BanWindow>> windows;
        const BlockStyle styles[] = {BlockStyle::VerificationPage, BlockStyle::TooManyRequests,
                                     BlockStyle::Redirect};
        std::printf("# %d proxies of the development server\n", proxies);
        for (int i = 0; i < proxies; ++i) {
            servers.push_back(std::make_unique<sowmere::testing::HttpTestServer>(
                static_cast<std::uint16_t>(port == 0 ? 0 : port + i)));
            auto& server = *servers.back();
            server.setRecording(false);
            const bool bans = banAfter > 0 && (banning < 0 || i < banning);
            if (bans) {
                windows.push_back(std::make_unique<BanWindow>(
                    banAfter,
                    std::chrono::milliseconds(static_cast<long long>(banSeconds * 1000))));
                sowmere::devserver::serveBanningProxy(server, site, *windows.back(), styles[i % 3]);
                std::printf("%s\n# bans after %d requests in %g s: %s\n", server.origin().c_str(),
                            banAfter, banSeconds,
                            sowmere::devserver::blockStyleName(styles[i % 3]));
            } else {
                sowmere::devserver::serveDevSite(server, site);
                std::printf("%s\n", server.origin().c_str());
            }
        }
        std::fflush(stdout);
        while (true) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sowmere_devserver: %s\n", e.what());
        return 1;
    }
}
