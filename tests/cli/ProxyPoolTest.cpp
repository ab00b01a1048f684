// The proxy pool: several clients, one output, whatever their speed, bans and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MineProcess.h"
#include "Serve.h"
#include "cli/options/Options.h"
#include "cli/options/ProxyList.h"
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
            return devserver::toResponse(
                m_site.answer(request.pathWithQuery(), request.host, request.header("Referer")));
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
    // The pool stopped it, not a signal: a status of its own.
    ASSERT_EQ(stopped.status, kExitProxiesExhausted) << stopped.err;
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
    const MineResult resumed =
        mine(with(kBatch, {"--proxies", "good.txt", "--resume", "--stats", "stats.json"}), dir);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(dir.read("out.tsv"), expected.out);
    EXPECT_EQ(dir.read("failed.txt"), expected.failures);

    // The statistics cover the whole batch: the stopped run's proxies as they ended, then the
    // resumed run's, the totals over both runs.
    const Json whole = Json::parse(dir.read("stats.json"));
    EXPECT_EQ(whole["runs"], 2) << whole;
    ASSERT_EQ(whole["proxies"].size(), stats["proxies"].size() + 2) << whole;
    long long pages = 0;
    for (std::size_t i = 0; i < whole["proxies"].size(); ++i) {
        if (i < stats["proxies"].size()) {
            EXPECT_EQ(whole["proxies"][i], stats["proxies"][i]);
        }
        pages += whole["proxies"][i]["pages"].get<long long>();
    }
    EXPECT_GT(pages, stats["pages"].get<long long>());
    EXPECT_EQ(whole["pages"], pages);
    EXPECT_GE(whole["seconds"].get<double>(), stats["seconds"].get<double>());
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
        const Checked<std::vector<std::string>> reading = readProxyList(c.file);
        EXPECT_EQ(reading.ok(), c.error.empty());
        if (reading) {
            EXPECT_EQ(*reading, c.proxies);
        } else {
            EXPECT_TRUE(c.proxies.empty());
            EXPECT_EQ(reading.refusal().why().rfind(c.error, 0), 0u) << reading.refusal().why();
        }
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

// A proxy that answers every request with an error page of its own: the engine is never asked.
class FailingProxy {
public:
    FailingProxy(int status, std::vector<std::pair<std::string, std::string>> headers) {
        m_server.setDefaultHandler([status, headers](const HttpRequest&) {
            sowmere::testing::HttpResponse response;
            response.status = status;
            response.headers = headers;
            response.body = "<html><body>the proxy could not do it</body></html>";
            return response;
        });
    }
    std::string origin() const { return m_server.origin(); }

private:
    HttpTestServer m_server;
};

// A proxy's own error (a wrong password, no way to the engine) counts against that proxy as no
// answer does: its units go to the others, it is retired, and the output is one client's.
TEST(ProxyPool, AProxysOwnErrorPages_CountAsNoAnswer_OutputIsOneClients) {
    const OneClient expected = oneClient();
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const std::vector<Case> cases = {
        {502, {}},
        {504, {}},
        {407, {{"Proxy-Authenticate", "Basic realm=\"pool\""}}},
        // A 503 is an engine's block, unless the proxy names it its own error.
        {503, {{"Proxy-Status", "edge; error=destination_unavailable"}}},
        {500, {{"X-Squid-Error", "ERR_CONNECT_FAIL 111"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FailingProxy failing(c.status, c.headers);
        ProxyServer a;
        ProxyServer b(std::chrono::milliseconds(5));
        ScratchDir dir;
        dir.write("seeds.txt", kSeeds);
        dir.write("proxies.txt", failing.origin() + "\n" + a.origin() + "\n" + b.origin() + "\n");
        const MineResult result =
            mine(with(kBatch, {"--proxies", "proxies.txt", "--stats", "stats.json"}), dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(dir.read("out.tsv"), expected.out);
        EXPECT_EQ(dir.read("failed.txt"), expected.failures);
        const Json stats = Json::parse(dir.read("stats.json"));
        EXPECT_EQ(stats["proxies"][0]["state"], "retired");
        EXPECT_EQ(stats["proxies"][0]["failures"].get<int>(), 3);
        EXPECT_EQ(stats["proxies"][0]["bans"].get<int>(), 0);
        EXPECT_NE(result.err.find("proxy " + failing.origin() +
                                  " retired: 3 fetches in a row got no answer (the proxy answered "
                                  "HTTP status " +
                                  std::to_string(c.status) + " itself)"),
                  std::string::npos)
            << result.err;
    }
}

// --timeout holds for every client of the pool: a proxy that never answers is given up after it,
// not after the default minute.
TEST(ProxyPool, ASilentProxy_IsGivenUpAfterTimeout_AndRetired) {
    const OneClient expected = oneClient();
    sowmere::testing::SilentListener silent;
    ProxyServer good;
    ScratchDir dir;
    dir.write("seeds.txt", kSeeds);
    dir.write("proxies.txt", silent.origin() + "\n" + good.origin() + "\n");
    const auto start = std::chrono::steady_clock::now();
    const MineResult result =
        mine(with(kBatch, {"--proxies", "proxies.txt", "--timeout", "1"}), dir);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("out.tsv"), expected.out);
    EXPECT_NE(result.err.find("proxy " + silent.origin() + " retired: 3 fetches in a row"),
              std::string::npos)
        << result.err;
    // Three fetches of a second each, not of a minute.
    EXPECT_LT(took, std::chrono::seconds(40));
}

// --stats never takes the place of a file the batch reads or writes, whatever its spelling; the
// clash is refused before anything is fetched or written. "-" is standard output, a device is
// written as it is.
TEST(ProxyPool, StatsFile_ClashingWithTheBatchsFiles_IsRefusedBeforeAnyFetch) {
    ProxyServer proxy;
    ScratchDir dir;
    dir.write("seeds.txt", "手机\n");
    dir.write("proxies.txt", proxy.origin() + "\n");
    dir.write("words.txt", "广告\n");
    dir.write("failed.txt", "kept\n");
    std::filesystem::create_symlink("seeds.txt", dir.file("seeds-link.txt"));
    const std::vector<std::string> batch = {"-d",        "0",          "-e",         "baidu",
                                            "-i",        "seeds.txt",  "--proxies",  "proxies.txt",
                                            "--exclude", "@words.txt", "--failures", "failed.txt"};
    struct Case {
        std::string stats;
        std::vector<std::string> output;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"out.tsv", {"-o", "out.tsv"}, "is also a file the batch writes (out.tsv)"},
        {"./failed.txt", {"-o", "out.tsv"}, "is also a file the batch writes (failed.txt)"},
        {"seeds-link.txt", {"-o", "out.tsv"}, "is also an input file (seeds.txt)"},
        {"proxies.txt", {"-o", "out.tsv"}, "is also an input file (proxies.txt)"},
        {"words.txt", {"-o", "out.tsv"}, "is also an input file (words.txt)"},
        {"out.tsv.sowmere-mine-state", {"-o", "out.tsv"}, "is named as a state file"},
        {"-", {}, "is standard output, where the rows go"},
        {"/dev/stdout", {"-o", "-"}, "is standard output, where the rows go"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stats);
        const MineResult result = mine(with(with(batch, c.output), {"--stats", c.stats}), dir);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("--stats " + c.stats + " " + c.error), std::string::npos)
            << result.err;
        EXPECT_TRUE(proxy.requests().empty());
        EXPECT_EQ(dir.read("seeds.txt"), "手机\n");
        EXPECT_EQ(dir.read("proxies.txt"), proxy.origin() + "\n");
        EXPECT_EQ(dir.read("failed.txt"), "kept\n");
        EXPECT_FALSE(dir.exists("out.tsv"));
        EXPECT_FALSE(dir.exists("out.tsv.sowmere-mine-state"));
    }

    for (const std::string stats : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(stats);
        const MineResult result =
            mine(with(batch, {"-o", "out.tsv", "--overwrite", "--stats", stats}), dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Json::parse(result.out)["proxies"][0]["proxy"], proxy.origin());
        EXPECT_FALSE(dir.exists("-"));
    }
    const MineResult toNull =
        mine(with(batch, {"-o", "out.tsv", "--overwrite", "--stats", "/dev/null"}), dir);
    EXPECT_EQ(toNull.status, 0) << toNull.err;
}

// Passwords stay out of every message and out of the command line: a --proxy naming a user takes
// the password from SOWMERE_PROXY_PASSWORD.
TEST(ProxyPool, ProxyPasswords_ShownNowhere_AndTakenFromTheEnvironment) {
    HttpTestServer authenticating;
    devserver::DevSite site{"maker.invalid", ""};
    authenticating.setDefaultHandler([&site](const HttpRequest& request) {
        if (request.header("Proxy-Authorization") != "Basic YWxpY2U6cEBzczp3L3Jk") {
            sowmere::testing::HttpResponse refused;
            refused.status = 407;
            refused.headers = {{"Proxy-Authenticate", "Basic realm=\"pool\""}};
            return refused;
        }
        return devserver::toResponse(site.answer(request.pathWithQuery(), request.host));
    });
    const std::string user = "http://alice@127.0.0.1:" +
                             authenticating.origin().substr(authenticating.origin().rfind(':') + 1);
    ScratchDir dir;
    const std::vector<std::string> batch = {"-d", "0",       "-e",         "baidu,bing", "--proxy",
                                            user, "--stats", "stats.json", "手机",       "旅游"};
    const MineResult alone = mine(batch, dir);
    // Without the password every fetch gets the proxy's 407: retired, the batch cannot go on.
    EXPECT_EQ(alone.status, kExitProxiesExhausted) << alone.err;
    EXPECT_NE(alone.err.find("every proxy is retired"), std::string::npos) << alone.err;
    const MineResult result =
        runMineExecutable(batch, dir.path(), {"SOWMERE_PROXY_PASSWORD=p@ss:w/rd"}, "/dev/null");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("手机"), std::string::npos);  // UTF-8 on standard output
    const Json stats = Json::parse(dir.read("stats.json"))["proxies"][0];
    EXPECT_EQ(stats["proxy"], user);
    EXPECT_EQ(stats["failures"], 0);

    const std::string secret = "S3cretPW";
    const std::string closed = "127.0.0.1:" + std::to_string(HttpTestServer::closedPort());
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"--proxy", "http://alice:" + secret + "@127.0.0.1:99999", "手机"},
         {},
         "--proxy http://alice@127.0.0.1:99999: "},
        {{"--proxy", "alice:" + secret + "@127.0.0.1:3128", "手机"},
         {},
         "--proxy alice@127.0.0.1:3128: "},
        {{"-q", "-d", "0", "手机"},
         {"http_proxy=http://alice:" + secret + "@" + closed},
         "check the network and the proxy (http_proxy=http://alice@" + closed + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const MineResult shown = runMineExecutable(c.args, dir.path(), c.environment, "/dev/null");
        EXPECT_NE(shown.status, 0);
        EXPECT_NE(shown.err.find(c.shown), std::string::npos) << shown.err;
        EXPECT_EQ(shown.err.find(secret), std::string::npos) << shown.err;
    }
    EXPECT_EQ(withProxyPassword("socks5h://bob@h:1080", "a:b"), "socks5h://bob:%61%3A%62@h:1080");
    EXPECT_EQ(withProxyPassword("http://bob:own@h:1", "x"), "http://bob:own@h:1");
    EXPECT_EQ(withProxyPassword("http://h:1", "x"), "http://h:1");
}

// Twenty SIGKILLs at random moments of a pool batch with a proxy answering 502 to everything:
// each --resume goes on from what the killed run left, and the end is one client's bytes.
TEST(ProxyPool, KilledAtRandomThroughA502Proxy_ResumesToOneClientsBytes) {
    const OneClient expected = oneClient();
    FailingProxy failing(502, {});
    ProxyServer a;
    ProxyServer b(std::chrono::milliseconds(9));
    ScratchDir dir;
    dir.write("seeds.txt", kSeeds);
    dir.write("proxies.txt", failing.origin() + "\n" + a.origin() + "\n" + b.origin() + "\n");
    const std::vector<std::string> fresh = with(kBatch, {"--proxies", "proxies.txt", "-q"});
    const std::vector<std::string> resume = with(fresh, {"--resume"});
    // Over a finished batch's output, or one killed before its state was made.
    const std::vector<std::string> afresh = with(fresh, {"--overwrite"});
    // A whole run first: the kills fall within the first half of as long as it took, so that
    // most land before the resumed run is done.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runMineExecutable(fresh, dir.path(), {}, "/dev/null").status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    EXPECT_EQ(dir.read("out.tsv"), expected.out);
    std::mt19937 random(std::random_device{}());
    int kills = 0;
    int completed = 0;
    bool started = false;
    for (int run = 0; run < 200 && kills < 20; ++run) {
        std::atomic<pid_t> child{0};
        const auto after = std::chrono::milliseconds(1 + random() % (whole / 2 + 1));
        std::thread killer([&child, after] {
            std::this_thread::sleep_for(after);
            if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
        });
        const MineResult result =
            runMineExecutable(started ? resume : afresh, dir.path(), {}, "/dev/null", &child);
        killer.join();
        started = dir.exists("out.tsv.sowmere-mine-state");
        if (result.status == 128 + SIGKILL) {
            ++kills;
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.err;
        // Finished before the kill: a whole batch is as one client writes it; then afresh.
        ++completed;
        EXPECT_EQ(dir.read("out.tsv"), expected.out);
        EXPECT_EQ(dir.read("failed.txt"), expected.failures);
        started = false;
    }
    EXPECT_EQ(kills, 20);
    ::testing::Test::RecordProperty("wholeRunMs", static_cast<int>(whole));
    ::testing::Test::RecordProperty("completedRuns", completed);
    if (started) {
        const MineResult last = runMineExecutable(resume, dir.path(), {}, "/dev/null");
        ASSERT_EQ(last.status, 0) << last.err;
    }
    EXPECT_EQ(dir.read("out.tsv"), expected.out);
    EXPECT_EQ(dir.read("failed.txt"), expected.failures);
}

}  // namespace
}  // namespace sowmere::cli::testing

namespace sowmere::cli::testing {
namespace {

// Dropdowns with letter variants beside the related searches, through proxies that ban in each way:
// the pool writes one client's rows, serials and failure lines, counts its dropdown asks and bans
// apart from its pages, and a ban on a dropdown endpoint is a ban there.
TEST(ProxyPool, DropdownsWithVariants_ThroughBanningProxies_WriteOneClientsBytes) {
    const std::vector<std::string> batch = {
        "-e", "baidu,bing", "--sources", "related,dropdown", "--variants", "letters",   "-d", "0",
        "-i", "seeds.txt",  "-o",        "out.tsv",          "--failures", "failed.txt"};
    const char seeds[] = "手机\n坏<词\n";
    EngineSite site;
    ScratchDir single;
    single.write("seeds.txt", seeds);
    ASSERT_EQ(site.run(batch, single).status, 0);

    ProxyServer page(60, BlockStyle::VerificationPage);
    ProxyServer tooMany(60, BlockStyle::TooManyRequests);
    ProxyServer redirect(60, BlockStyle::Redirect);
    ProxyServer good;
    ScratchDir pooled;
    pooled.write("seeds.txt", seeds);
    pooled.write("proxies.txt", proxyFile({&page, &tooMany, &redirect, &good}));
    const MineResult result =
        mine(with(batch, {"--proxies", "proxies.txt", "--cooldown", "0.05,0.1", "--max-tries", "8",
                          "--stats", "stats.json"}),
             pooled);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(pooled.read("out.tsv"), single.read("out.tsv"));
    EXPECT_EQ(pooled.read("failed.txt"), single.read("failed.txt"));

    const Json stats = Json::parse(pooled.read("stats.json"));
    long long asks = 0;
    long long pages = 0;
    for (const Json& p : stats["proxies"]) {
        asks += p["dropdown_asks"].get<long long>();
        pages += p["pages"].get<long long>();
    }
    EXPECT_EQ(stats["dropdown_asks"].get<long long>(), asks);
    EXPECT_EQ(stats["pages"].get<long long>(), pages);
    // Every request a proxy had is one of the two kinds (a redirect's check page aside).
    for (const std::size_t i : {1u, 3u}) {
        const Json& p = stats["proxies"][i];
        const ProxyServer& proxy = i == 1 ? tooMany : good;
        EXPECT_EQ(p["pages"].get<long long>() + p["dropdown_asks"].get<long long>(),
                  static_cast<long long>(proxy.requests().size()))
            << p;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& p = stats["proxies"][i];
        EXPECT_GE(p["dropdown_bans"].get<long long>() + p["bans"].get<long long>(), 1) << p;
    }
    EXPECT_GE(stats["dropdown_bans"].get<long long>(), 1) << stats;
    EXPECT_NE(result.err.find(" dropdown asks, "), std::string::npos) << result.err;
}

// The shops' dropdowns through the pool: Taobao's own number kept with each row (carried in the
// clients' recordings), JD asked with its home page as referer (it answers nothing else), the
// same CSV as one client.
TEST(ProxyPool, ShopDropdownsThroughThePool_WriteOneClientsRowsAndNumbers) {
    const std::vector<std::string> batch = {"-e",         "taobao,jd", "--sources", "dropdown",
                                            "--variants", "digits",    "-d",        "0",
                                            "-i",         "seeds.txt", "-o",        "out.csv"};
    EngineSite site;
    ScratchDir single;
    single.write("seeds.txt", "手机\n");
    ASSERT_EQ(site.run(batch, single).status, 0);
    const std::string expected = single.read("out.csv");
    ASSERT_NE(expected.find("京东下拉："), std::string::npos) << expected;
    ASSERT_NE(expected.find(",淘宝下拉：手机,"), std::string::npos) << expected;

    ProxyServer first;
    ProxyServer second;
    ScratchDir pooled;
    pooled.write("seeds.txt", "手机\n");
    pooled.write("proxies.txt", proxyFile({&first, &second}));
    const MineResult result = mine(with(batch, {"--proxies", "proxies.txt"}), pooled);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(pooled.read("out.csv"), expected);
    // Every Taobao row ends in its number, none in an empty cell.
    std::istringstream rows(expected);
    int numbered = 0;
    for (std::string line; std::getline(rows, line);) {
        if (line.find("淘宝下拉") == std::string::npos) continue;
        line.pop_back();  // CR
        const std::string last = line.substr(line.rfind(',') + 1);
        EXPECT_FALSE(last.empty()) << line;
        numbered += !last.empty();
    }
    EXPECT_GT(numbered, 2);
}

// The rows of a TSV output after its header, without their serials, sorted; and whether the
// serials run from 1 with none missing or twice.
struct TsvRows {
    std::vector<std::string> cells;
    bool serialsInOrder = true;
};
TsvRows tsvRows(const std::string& tsv) {
    TsvRows rows;
    std::istringstream in(tsv);
    std::string line;
    std::getline(in, line);  // the header
    long long serial = 0;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        rows.serialsInOrder &= line.substr(0, tab) == std::to_string(++serial);
        rows.cells.push_back(line.substr(tab));
    }
    std::sort(rows.cells.begin(), rows.cells.end());
    return rows;
}

long long linesHolding(const std::string& text, const std::string& part) {
    long long n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
}

// The retry tests' batch: two engines' related searches and their counts, its rows as one
// client writes them, and a scratch directory with its seeds and a list of `deadProxies`
// proxies that refuse every connection (dead.txt).
struct RetryBatch {
    explicit RetryBatch(int deadProxies) {
        ScratchDir single;
        single.write("seeds.txt", kSeeds);
        EXPECT_EQ(site.run(args, single).status, 0);
        expected = tsvRows(single.read("out.tsv"));
        dir.write("seeds.txt", kSeeds);
        std::string dead;
        for (int i = 0; i < deadProxies; ++i)
            dead += "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort()) + "\n";
        dir.write("dead.txt", dead);
    }
    const std::vector<std::string> args = {"-e", "baidu,bing", "-d", "0",
                                           "-i", "seeds.txt",  "-o", "out.tsv"};
    EngineSite site;  // one client mined the batch there, in the constructor
    TsvRows expected;
    ScratchDir dir;
};

// Every proxy of the pool dead: each unit a fetch-failed line beside the output. A retry through
// the same dead pool fails them again and says so; one through a working client gives every
// seed's rows, numbered on and none twice, fetching each page once; after it nothing is left.
TEST(ProxyPool, RetryFailed_AfterAnAllDeadPool_GivesEverySeedsRowsOnce) {
    RetryBatch retry(2);
    ASSERT_GT(retry.expected.cells.size(), 20u);
    const std::vector<std::string>& batch = retry.args;
    ScratchDir& dir = retry.dir;
    const std::vector<std::string> dead = {"--proxies", "dead.txt",       "--max-tries",
                                           "2",         "--retire-after", "100"};
    const MineResult failed = mine(with(batch, dead), dir);
    ASSERT_EQ(failed.status, 3) << failed.err;
    const std::string header = dir.read("out.tsv");
    EXPECT_EQ(tsvRows(header).cells.size(), 0u);
    const std::string failures = dir.read("out.tsv.failures");  // beside the output by default
    EXPECT_EQ(linesHolding(failures, "\tfetch-failed\t"), 8) << failures;
    EXPECT_FALSE(dir.exists("out.tsv.sowmere-mine-state"));

    // Through the dead pool again: tried, failed again, nothing added to the rows.
    const MineResult again = mine(with(with(batch, dead), {"--retry-failed"}), dir);
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_NE(again.err.find("retried 8 failed units, 8 still failed"), std::string::npos)
        << again.err;
    EXPECT_EQ(dir.read("out.tsv"), header);
    const std::string marked = dir.read("out.tsv.failures");
    EXPECT_TRUE(marked.starts_with(failures));
    EXPECT_EQ(linesHolding(marked, "\tretried"), 8);
    EXPECT_EQ(linesHolding(marked, "\tfetch-failed\t"), 16);

    // Through a working client: the failed units alone, each page once.
    ProxyServer good;
    const MineResult retried = mine(with(batch, {"--proxy", good.origin(), "--retry-failed"}), dir);
    ASSERT_EQ(retried.status, 0) << retried.err;
    EXPECT_NE(retried.err.find("retried 8 failed units, 0 still failed"), std::string::npos)
        << retried.err;
    const TsvRows rows = tsvRows(dir.read("out.tsv"));
    EXPECT_TRUE(rows.serialsInOrder);
    EXPECT_EQ(rows.cells, retry.expected.cells);
    // The pages one client fetched for the whole batch, each as often.
    std::vector<std::string> pages;
    for (const HttpRequest& r : good.requests()) pages.push_back(r.host + " " + r.pathWithQuery());
    std::vector<std::string> onePass = retry.site.requests();
    std::sort(pages.begin(), pages.end());
    std::sort(onePass.begin(), onePass.end());
    EXPECT_EQ(pages, onePass);
    // The seed no page mentions is a failure of its own kind, not one a retry mends.
    EXPECT_EQ(linesHolding(dir.read("out.tsv.failures"), "\tretried"), 16);

    // Nothing is left failed: a further retry fetches and writes nothing.
    const std::string output = dir.read("out.tsv");
    const std::string lines = dir.read("out.tsv.failures");
    const MineResult none = mine(with(batch, {"--proxy", good.origin(), "--retry-failed"}), dir);
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("nothing to retry"), std::string::npos) << none.err;
    EXPECT_EQ(good.requests().size(), retry.site.requests().size());
    EXPECT_EQ(dir.read("out.tsv"), output);
    EXPECT_EQ(dir.read("out.tsv.failures"), lines);
}

// Every proxy of the pool dies part-way: the batch stops with the units tried last on them
// failed; --resume --retry-failed through a working proxy finishes the batch, then mines those
// units again: every seed's rows once, the serials in order.
TEST(ProxyPool, ResumeAndRetryFailed_AfterEveryProxyRetired_GivesEverySeedsRowsOnce) {
    RetryBatch retry(1);
    ASSERT_FALSE(retry.expected.cells.empty());
    const std::vector<std::string>& batch = retry.args;
    ScratchDir& dir = retry.dir;
    const MineResult stopped = mine(
        with(batch, {"--proxies", "dead.txt", "--max-tries", "2", "--retire-after", "2"}), dir);
    ASSERT_EQ(stopped.status, 5) << stopped.err;  // the pool stopped the batch, not a signal
    EXPECT_NE(stopped.err.find("every proxy is retired"), std::string::npos) << stopped.err;
    EXPECT_TRUE(dir.exists("out.tsv.sowmere-mine-state"));
    EXPECT_EQ(linesHolding(dir.read("out.tsv.failures"), "\tfetch-failed\t"), 1);

    ProxyServer good;
    const MineResult done =
        mine(with(batch, {"--proxy", good.origin(), "--resume", "--retry-failed"}), dir);
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.err.find("retried 1 failed unit, 0 still failed"), std::string::npos)
        << done.err;
    EXPECT_FALSE(dir.exists("out.tsv.sowmere-mine-state"));
    const TsvRows rows = tsvRows(dir.read("out.tsv"));
    EXPECT_TRUE(rows.serialsInOrder);
    EXPECT_EQ(rows.cells, retry.expected.cells);
}

}  // namespace
}  // namespace sowmere::cli::testing
