// The proxy pool: several clients, one output, whatever their speed, bans and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "MineProcess.h"
#include "Serve.h"
#include "cli/spec/ProxyList.h"
#include "text/CodePage.h"

namespace sowmere::cli::testing {
namespace {

using sowmere::devserver::BanWindow;
using sowmere::devserver::BlockStyle;
using sowmere::testing::HttpRequest;
using sowmere::testing::HttpTestServer;
using Json = nlohmann::json;

// Two engines (entries mined on both), two depths, --unique, and a seed no page mentions (a
// failure line per engine): every path of the writing.
const char kSeeds[] = "手机\n坏<词\n旅游\n电脑\n";
const std::vector<std::string> kBatch = {
    "-e",       "baidu,bing", "-d",        "5",  "--depth", "2",          "--max-keywords", "24",
    "--unique", "-i",         "seeds.txt", "-o", "out.tsv", "--failures", "failed.txt"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

MineResult mine(const std::vector<std::string>& args, const ScratchDir& dir) {
    return runMineExecutable(args, dir.path(), {}, "/dev/null");
}

// A client's proxy in front of the development site's engines: answering after `pause`, and
// when given a ban window, as a blocked client past its limit.
class ProxyServer {
public:
    explicit ProxyServer(std::chrono::milliseconds pause = {}) {
        m_server.setDefaultHandler([this, pause](const HttpRequest& request) {
            std::this_thread::sleep_for(pause);
            return devserver::toResponse(m_site.answer(request.pathWithQuery(), request.host));
        });
    }
    ProxyServer(int banAfter, BlockStyle style)
        : m_bans(std::make_unique<BanWindow>(banAfter, std::chrono::minutes(10))) {
        devserver::serveBanningProxy(m_server, m_site, *m_bans, style);
    }
    std::string origin() const { return m_server.origin(); }
    std::vector<HttpRequest> requests() const { return m_server.requests(); }

private:
    devserver::DevSite m_site{"maker.invalid", ""};
    std::unique_ptr<BanWindow> m_bans;
    HttpTestServer m_server;
};

std::string proxyFile(const std::vector<const ProxyServer*>& proxies) {
    std::string file = "# the test's proxies\n";
    for (const ProxyServer* p : proxies) file += p->origin() + "\n";
    return file;
}

// The batch as one client writes it: through the environment's proxy, no pool.
struct OneClient {
    std::string out;
    std::string failures;
};
OneClient oneClient() {
    EngineSite site;
    ScratchDir dir;
    dir.write("seeds.txt", kSeeds);
    const MineResult result = site.run(kBatch, dir);
    EXPECT_EQ(result.status, 0) << result.err;
    return {dir.read("out.tsv"), dir.read("failed.txt")};
}

TEST(ProxyPool, EightClientsOfUnevenSpeed_WriteOneClientsBytes_ADeadOneRetired) {
    const OneClient expected = oneClient();
    ASSERT_NE(expected.failures, "");
    std::vector<std::unique_ptr<ProxyServer>> proxies;
    std::vector<const ProxyServer*> listed;
    for (int i = 0; i < 8; ++i) {
        // From instant to 40 ms a page: units finish far out of order.
        proxies.push_back(std::make_unique<ProxyServer>(std::chrono::milliseconds(i % 4 * 13)));
        listed.push_back(proxies.back().get());
    }
    ScratchDir dir;
    dir.write("seeds.txt", kSeeds);
    // And a ninth that refuses every connection: retired after three, its units done elsewhere.
    const std::string dead = "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort());
    dir.write("proxies.txt", proxyFile(listed));
    const MineResult result = mine(
        with(kBatch, {"--proxies", "proxies.txt", "--proxy", dead, "--stats", "stats.json"}), dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("out.tsv"), expected.out);
    EXPECT_EQ(dir.read("failed.txt"), expected.failures);
    EXPECT_FALSE(dir.exists("out.tsv.sowmere-mine-state"));

    const Json stats = Json::parse(dir.read("stats.json"));
    ASSERT_EQ(stats["proxies"].size(), 9u);
    const Json& retired = stats["proxies"][0];  // --proxy comes before the file's
    EXPECT_EQ(retired["proxy"], dead);
    EXPECT_EQ(retired["state"], "retired");
    EXPECT_EQ(retired["failures"].get<int>(), 3);
    EXPECT_NE(result.err.find("proxy " + dead + " retired: 3 fetches in a row got no answer"),
              std::string::npos)
        << result.err;
    long long pages = retired["pages"].get<long long>();
    for (std::size_t i = 0; i < 8; ++i) {
        const Json& p = stats["proxies"][i + 1];
        EXPECT_EQ(p["proxy"], proxies[i]->origin());
        EXPECT_EQ(p["pages"].get<long long>(),
                  static_cast<long long>(proxies[i]->requests().size()));
        EXPECT_GT(p["pages"].get<long long>(), 0) << "every client took units";
        EXPECT_EQ(p["state"], "working");
        pages += p["pages"].get<long long>();
    }
    EXPECT_EQ(stats["pages"].get<long long>(), pages);
    EXPECT_EQ(stats["bans"].get<long long>(), 0);
}

TEST(ProxyPool, ABlockedProxyCoolsDown_AndItsUnitIsFetchedOnAnother) {
    const OneClient expected = oneClient();
    ProxyServer banning(3, BlockStyle::TooManyRequests);  // a 429 from its fourth request on
    ProxyServer good;
    ScratchDir dir;
    dir.write("seeds.txt", kSeeds);
    dir.write("proxies.txt", proxyFile({&banning, &good}));
    const MineResult result = mine(with(kBatch, {"--proxies", "proxies.txt", "--stats",
                                                 "stats.json", "--cooldown", "0.05,0.1"}),
                                   dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("out.tsv"), expected.out);
    EXPECT_EQ(dir.read("failed.txt"), expected.failures);

    // The page refused on the banning proxy came through the other one.
    const auto refused = banning.requests();
    ASSERT_GT(refused.size(), 3u);
    const std::string first = refused[3].target;
    bool fetchedElsewhere = false;
    for (const HttpRequest& r : good.requests()) fetchedElsewhere |= r.target == first;
    EXPECT_TRUE(fetchedElsewhere) << first;

    // It cooled down and was tried again after (and blocked again), not dropped for good.
    const Json stats = Json::parse(dir.read("stats.json"));
    EXPECT_GE(stats["proxies"][0]["bans"].get<long long>(), 2);
    EXPECT_EQ(stats["proxies"][0]["pages"].get<long long>(),
              static_cast<long long>(refused.size()));
    EXPECT_EQ(stats["proxies"][1]["bans"].get<long long>(), 0);
    // The summary tells the same per proxy.
    const std::string line = banning.origin() + ": " + std::to_string(refused.size()) + " pages, " +
                             std::to_string(stats["proxies"][0]["bans"].get<int>()) +
                             " bans, 0 failures, ";
    EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
}

TEST(ProxyPool, AUnitBlockedOnEveryTry_IsABlockedFailure) {
    ProxyServer banning(0, BlockStyle::VerificationPage);  // never a result page
    ScratchDir dir;
    dir.write("proxies.txt", proxyFile({&banning}));
    const MineResult result =
        mine({"-d", "0", "--proxies", "proxies.txt", "--max-tries", "3", "--cooldown", "0.01", "-o",
              "out.tsv", "--failures", "failed.txt", "手机", "旅游"},
             dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(banning.requests().size(), 6u);  // three tries of each seed
    const std::string failures = text::localToUtf8(dir.read("failed.txt"));
    EXPECT_NE(failures.find("手机\tblocked\r\n"), std::string::npos) << failures;
    EXPECT_NE(failures.find("旅游\tblocked\r\n"), std::string::npos) << failures;
    EXPECT_NE(result.err.find("2 blocked"), std::string::npos) << result.err;
}

TEST(ProxyPool, EveryProxyBlocked_StopsWhenAsked_AndResumingWithOthersEqualsOneRun) {
    const OneClient expected = oneClient();
    // Each way of being blocked: the verification page, a 429, a redirect to the check page.
    ProxyServer page(8, BlockStyle::VerificationPage);
    ProxyServer tooMany(8, BlockStyle::TooManyRequests);
    ProxyServer redirect(8, BlockStyle::Redirect);
    ScratchDir dir;
    dir.write("seeds.txt", kSeeds);
    dir.write("banning.txt", proxyFile({&page, &tooMany, &redirect}));
    const MineResult stopped = mine(with(kBatch, {"--proxies", "banning.txt", "--stop-when-blocked",
                                                  "--stats", "stats.json", "--cooldown", "600"}),
                                    dir);
    ASSERT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("every proxy is cooling down"), std::string::npos) << stopped.err;
    EXPECT_TRUE(dir.exists("out.tsv.sowmere-mine-state"));
    const Json stats = Json::parse(dir.read("stats.json"));
    for (const Json& p : stats["proxies"]) {
        EXPECT_GE(p["bans"].get<long long>(), 1) << p;
        EXPECT_EQ(p["state"], "cooling") << p;
    }
    EXPECT_LT(dir.read("out.tsv").size(), expected.out.size());

    ProxyServer a;
    ProxyServer b(std::chrono::milliseconds(7));
    dir.write("good.txt", proxyFile({&a, &b}));
    const MineResult resumed = mine(with(kBatch, {"--proxies", "good.txt", "--resume"}), dir);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(dir.read("out.tsv"), expected.out);
    EXPECT_EQ(dir.read("failed.txt"), expected.failures);
}

// A row's count page is asked for exactly when one client would ask for it: none with
// --no-counts, none for a suggestion the filters drop. The pool's pages, whichever proxy fetched
// them, are the one client's pages, and the output its bytes.
TEST(ProxyPool, CountsNotWanted_FetchNoCountPageOneClientWouldNot) {
    const std::vector<std::string> batch = {
        "-e", "baidu,bing", "-d",        "0",  "--depth", "2",          "--max-keywords",
        "12", "-i",         "seeds.txt", "-o", "out.tsv", "--failures", "failed.txt"};
    const std::vector<std::vector<std::string>> cases = {
        {"--no-counts"},
        {"--exclude", "价格,推荐"},
        {"--include", "手机", "--exclude", "价格"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options[0] + " " + options.back());
        EngineSite site;
        ScratchDir single;
        single.write("seeds.txt", kSeeds);
        ASSERT_EQ(site.run(with(batch, options), single).status, 0);
        std::vector<std::string> expected = site.requests();

        ProxyServer a;
        ProxyServer b(std::chrono::milliseconds(3));
        ScratchDir pooled;
        pooled.write("seeds.txt", kSeeds);
        pooled.write("proxies.txt", proxyFile({&a, &b}));
        const MineResult result =
            mine(with(with(batch, options), {"--proxies", "proxies.txt"}), pooled);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(pooled.read("out.tsv"), single.read("out.tsv"));
        EXPECT_EQ(pooled.read("failed.txt"), single.read("failed.txt"));
        std::vector<std::string> fetched;
        for (const ProxyServer* proxy : {&a, &b}) {
            for (const HttpRequest& r : proxy->requests())
                fetched.push_back(r.host + " " + r.pathWithQuery());
        }
        std::sort(expected.begin(), expected.end());
        std::sort(fetched.begin(), fetched.end());
        EXPECT_EQ(fetched, expected);
    }
}

TEST(ProxyPool, ProxyLists_ReadOrRefusedWithTheLine) {
    struct Case {
        std::string file;
        std::vector<std::string> proxies;  // empty: refused
        std::string error;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080\n", {"http://127.0.0.1:8080"}, ""},
        {"# pool\r\n\r\n  https://u:p@w@proxy.example:3128/  \r\nsocks5h://[::1]:1080\n"
         "http://127.0.0.1:8080\nHTTP://host\nhttp://127.0.0.1:8080\n",
         {"https://u:p@w@proxy.example:3128/", "socks5h://[::1]:1080", "http://127.0.0.1:8080",
          "HTTP://host"},
         ""},
        {"http://a:1\n\nftp://b:2\n", {}, "line 3: not an http://, https:// or socks5h://"},
        {"http://a:1\nhttp://b:70000\n", {}, "line 2: the port is not between 1 and 65535"},
        {"http://a:x\n", {}, "line 1: the port is not a number"},
        {"http://:8080\n", {}, "line 1: the proxy's host is missing"},
        {"http://a b:1\n", {}, "line 1: a proxy URL holds no spaces"},
        {"http://a:1/path\n", {}, "line 1: the port is not a number"},
        {"socks5://a:1\n", {}, "line 1: not an http://"},
        {"# only a comment\n\n", {}, "no proxy in it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ProxyListReading reading = readProxyList(c.file);
        EXPECT_EQ(reading.ok, c.error.empty());
        EXPECT_EQ(reading.proxies, c.proxies);
        EXPECT_EQ(reading.error.rfind(c.error, 0), 0u) << reading.error;
    }
    EXPECT_EQ(proxyLabel("socks5h://user:secret@h:1080"), "socks5h://user@h:1080");

    // The command refuses them before anything is written.
    ScratchDir dir;
    dir.write("bad.txt", "http://127.0.0.1:1\n# fine so far\nhttp//127.0.0.1:2\n");
    for (const auto& args :
         {std::vector<std::string>{"--proxies", "bad.txt"},
          std::vector<std::string>{"--proxies", "missing.txt"},
          std::vector<std::string>{"--proxy", "127.0.0.1:3128"},
          std::vector<std::string>{"--proxy", "http://127.0.0.1:1", "--cooldown", "5,1"}}) {
        const MineResult result = mine(with(args, {"-o", "out.tsv", "手机"}), dir);
        EXPECT_EQ(result.status, 2) << args[1];
        EXPECT_FALSE(dir.exists("out.tsv"));
        if (args[1] == "bad.txt") {
            EXPECT_NE(result.err.find("bad.txt is refused: line 3: not an http://"),
                      std::string::npos)
                << result.err;
        }
    }
}

}  // namespace
}  // namespace sowmere::cli::testing
