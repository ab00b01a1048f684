/*
 * Tests PageFetcher against the loopback HttpTestServer. They check the exact bytes of each
 * request, how the target is encoded, and the body as bytes, text and page. They also check what
 * comes back when nothing, or only part of a body, arrives. Further tests cover redirects
 * (including the refusal of redirects from public to internal addresses), cookies, proxies from
 * the environment or from FetchLimits, per-fetch limits on stalls, slow drips, deadlines and size,
 * and the wait hook. The last two tests call isLocalName and isInternalHost directly on tables of
 * names and addresses.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "httpserver/HttpTestServer.h"
#include "net/AddressRanges.h"
#include "net/PageFetcher.h"
#include "support/Gbk.h"

using namespace std::chrono_literals;
using sowmere::net::FetchLimits;
using sowmere::net::PageFetcher;
using sowmere::net::WaitAnswer;
using sowmere::testing::gbk;
using sowmere::testing::HttpRequest;
using sowmere::testing::HttpResponse;
using sowmere::testing::HttpTestServer;
using sowmere::testing::SilentListener;

namespace {

// The User-Agent every request carries unless fetchPageAs supplies an acceptable one; expectedHead
// builds on it.
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

using sowmere::testing::ProxyEnvironment;

// The buffer is zeroed and gethostname may write at most 255 bytes, so the last byte stays zero
// and the name is terminated even if cut short. The result serves as a redirect target that must
// be refused.
std::string machineName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Replaces the first occurrence only. `what` must occur in text; otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
}

// Members are constructed in declaration order, so the proxy environment exists before the server
// and the fetcher are built, and is destroyed after them.
class PageFetcherTest : public ::testing::Test {
protected:
    ProxyEnvironment m_environment;
    HttpTestServer m_server;
    PageFetcher m_fetcher;

    std::string expectedHead(const std::string& target, const std::string& host) const {
        return "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: " + kUserAgent +
               "\r\nAccept: */*\r\n\r\n";
    }
    // Direct requests name the loopback address with the server's port as their Host.
    std::string localHost() const { return "127.0.0.1:" + std::to_string(m_server.port()); }
};

// The fragment is dropped from the request, and the GBK bytes of the query go out raw rather than
// percent-encoded.
TEST_F(PageFetcherTest, RequestBytes_AreExactlyTheFixedRequest_WithRawGbkAndNoFragment) {
    m_server.route("", "/s", HttpResponse::ok("ok"));
    const std::string query = "wd=" + gbk(u8"中文") + "&pn=10";

    EXPECT_EQ(m_fetcher.fetchBytes(m_server.url("/s?" + query + "#results")), "ok");

    ASSERT_EQ(m_server.requestCount(), 1u);
    EXPECT_EQ(m_server.lastRequest().raw, expectedHead("/s?" + query, localHost()));
}

// Per the table, blank, CR, LF, tab, DEL, other control bytes and NUL become uppercase %XX.
// Existing escapes, '+', quotes, angle brackets and dot segments are sent as written. Everything
// from the first '#' is dropped, even when it holds a blank or '?'. A target that starts with a
// query gets a leading '/'.
TEST_F(PageFetcherTest, RequestTarget_BlankAndControlBytesEncoded_EverythingElseAsWritten) {
    m_server.setDefaultHandler([](const HttpRequest&) { return HttpResponse::ok("x"); });
    struct Case {
        std::string written, sent;
    };
    const std::vector<Case> cases = {
        {"/s?wd=" + gbk(u8"中 文"), "/s?wd=" + gbk(u8"中") + "%20" + gbk(u8"文")},
        {"/s?wd=a\r\nX-Injected: 1", "/s?wd=a%0D%0AX-Injected:%201"},
        {"/s?wd=a\tb\x7F\x01", "/s?wd=a%09b%7F%01"},
        {std::string("/p\0q", 4), "/p%00q"},
        {"/a b/c?q", "/a%20b/c?q"},
        {"/s?wd=%E4%B8+a&b=\"<'>\"", "/s?wd=%E4%B8+a&b=\"<'>\""},
        {"/a/../b/./c", "/a/../b/./c"},
        {"/s?wd=x#frag ment?more", "/s?wd=x"},
        {"?only=query", "/?only=query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // Clearing before each case makes requestCount and lastRequest concern this case alone.
        m_server.clearRequests();
        EXPECT_EQ(m_fetcher.fetchBytes(m_server.origin() + c.written), "x");
        ASSERT_EQ(m_server.requestCount(), 1u);
        EXPECT_EQ(m_server.lastRequest().raw, expectedHead(c.sent, localHost()));
    }
}

// fetchBytes returns the body untouched. fetchText stops at the first NUL, so "ab\0cd" gives "ab".
// fetchPage converts the /utf8 body to other bytes and passes ASCII through. A 404 body is still
// returned. A body without Content-Length is read until the close, and a default response gives
// empty results.
TEST_F(PageFetcherTest, Body_ComesBackAsBytesTextAndGbkPage) {
    const std::string zeroInside("ab\0cd", 5);
    HttpResponse notFound = HttpResponse::ok("<h1>gone</h1>");
    notFound.status = 404;
    HttpResponse closeDelimited = HttpResponse::ok("read until the close");
    closeDelimited.sendContentLength = false;
    HttpResponse bodyless;
    m_server.route("", "/utf8", HttpResponse::ok("\xE4\xB8\xAD\xE6\x96\x87"));
    m_server.route("", "/ascii", HttpResponse::ok("<a href=\"/x\">y</a>\r\n"));
    m_server.route("", "/zero", HttpResponse::ok(zeroInside));
    m_server.route("", "/missing", notFound);
    m_server.route("", "/unframed", closeDelimited);
    m_server.route("", "/empty", bodyless);
    struct Case {
        const char* path;
        std::string bytes, text, page;
    };
    const std::vector<Case> cases = {
        {"/utf8", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        {"/ascii", "<a href=\"/x\">y</a>\r\n", "<a href=\"/x\">y</a>\r\n",
         "<a href=\"/x\">y</a>\r\n"},
        {"/zero", zeroInside, "ab", "ab"},
        {"/missing", "<h1>gone</h1>", "<h1>gone</h1>", "<h1>gone</h1>"},
        {"/unframed", "read until the close", "read until the close", "read until the close"},
        {"/empty", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(m_fetcher.fetchBytes(m_server.url(c.path)), c.bytes);
        EXPECT_EQ(m_fetcher.fetchText(m_server.url(c.path)), c.text);
        EXPECT_EQ(m_fetcher.fetchPage(m_server.url(c.path)), c.page);
    }
}

// fetchPageAs changes the User-Agent for that one fetch; the following fetchPage sends the fixed
// one again. A value holding CR LF, or an empty value, is replaced by the fixed one.
TEST_F(PageFetcherTest, PageAsAnotherUserAgent_SendsItForThatFetchOnly) {
    m_server.route("", "/s", HttpResponse::ok("\xE4\xB8\xAD"));
    struct Case {
        const char* userAgent;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"Mozilla/5.0 (X11; Linux x86_64)", "Mozilla/5.0 (X11; Linux x86_64)"},
        // A line break would start a header of the caller's making: the fixed one goes instead.
        {"Mozilla/5.0\r\nX-Injected: 1", kUserAgent},
        {"", kUserAgent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userAgent);
        m_server.clearRequests();
        EXPECT_EQ(m_fetcher.fetchPageAs(m_server.url("/s?wd=1"), c.userAgent), gbk(u8"中"));
        EXPECT_EQ(m_fetcher.fetchPage(m_server.url("/s?wd=2")), gbk(u8"中"));
        ASSERT_EQ(m_server.requestCount(), 2u);
        const auto requests = m_server.requests();
        // Only the User-Agent value is swapped in the expected head, so any other difference in
        // the request still fails.
        EXPECT_EQ(requests[0].raw,
                  replaced(expectedHead("/s?wd=1", localHost()), kUserAgent, c.sent));
        EXPECT_EQ(requests[1].raw, expectedHead("/s?wd=2", localHost()));
    }
}

// Every case gives "" from both fetchBytes and fetchPage. requestsMade counts per call and is
// doubled for the two calls. Only the hang-up reaches the server; a wrong or missing scheme, a
// missing host, a blank after the port and unparsable text send nothing.
TEST_F(PageFetcherTest, NothingFetched_GivesEmptyBytes) {
    HttpResponse hangUp;
    hangUp.closeWithoutAnswer = true;
    m_server.route("", "/hang-up", hangUp);
    const std::string closed = "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort());
    const std::string port = std::to_string(m_server.port());
    struct Case {
        std::string url;
        std::size_t requestsMade;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {closed + "/s?wd=x", 0},
        {"127.0.0.1:" + port + "/no-scheme", 0},
        {"ftp://127.0.0.1:" + port + "/x", 0},
        {"file:///etc/hostname", 0},
        {"http:///no-host", 0},
        {"http://127.0.0.1:" + port + " /blank-in-host", 0},
        {"not a url at all", 0},
        {m_server.url("/hang-up"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        m_server.clearRequests();
        EXPECT_EQ(m_fetcher.fetchBytes(c.url), "");
        EXPECT_EQ(m_fetcher.fetchPage(c.url), "");
        EXPECT_EQ(m_server.requestCount(), 2 * c.requestsMade);
    }
    // The client is still usable after all of that.
    m_server.route("", "/after", HttpResponse::ok("fine"));
    // A fresh route proves the failures above left the fetcher able to fetch.
    EXPECT_EQ(m_fetcher.fetchBytes(m_server.url("/after")), "fine");
}

// Each limit keeps what arrived. The cut gives its first 4 bytes, a 5-byte prefix then a stall
// past 200 ms gives "hello", and a stall before the body gives "". The 2^40-byte stream stops at
// maxBodyBytes, and a body exactly at the cap comes back whole, so the cap is inclusive.
TEST_F(PageFetcherTest, BrokenOffStalledOrOversizedBody_GivesWhatArrived) {
    FetchLimits limits;
    limits.stallTimeout = 200ms;
    limits.maxBodyBytes = 100'000;
    PageFetcher fetcher(limits);

    HttpResponse cut = HttpResponse::ok("0123456789");
    cut.cutAfter = 4;
    HttpResponse stallsInBody = HttpResponse::ok("hello, the rest comes too late");
    stallsInBody.stallAfter = 5;
    stallsInBody.stallFor = 30s;
    HttpResponse stallsBeforeBody = stallsInBody;
    stallsBeforeBody.stallAfter = 0;
    HttpResponse endless;
    endless.streamedBodyBytes = 1ull << 40;
    HttpResponse exactlyTheCap = HttpResponse::ok(std::string(100'000, 'z'));
    m_server.route("", "/cut", cut);
    m_server.route("", "/stall-in-body", stallsInBody);
    m_server.route("", "/stall-before-body", stallsBeforeBody);
    m_server.route("", "/endless", endless);
    m_server.route("", "/cap", exactlyTheCap);

    EXPECT_EQ(fetcher.fetchBytes(m_server.url("/cut")), "0123");
    EXPECT_EQ(fetcher.fetchBytes(m_server.url("/stall-in-body")), "hello");
    EXPECT_EQ(fetcher.fetchBytes(m_server.url("/stall-before-body")), "");
    std::string pattern;
    // The expected stream repeats the alphabet: index 0 is 'a', 25 is 'z', 26 is 'a' again, up to
    // 100000 bytes.
    for (std::size_t i = 0; i < 100'000; ++i) pattern += static_cast<char>('a' + i % 26);
    EXPECT_EQ(fetcher.fetchBytes(m_server.url("/endless")), pattern);
    EXPECT_EQ(fetcher.fetchBytes(m_server.url("/cap")), std::string(100'000, 'z'));
}

// With maxRedirects 3, /first redirects by absolute URL (301) and /second by relative target
// (302), and the third request still has no Referer. The self-redirect makes the first request
// plus three redirects, four in all, then ends with "".
TEST_F(PageFetcherTest, Redirects_AreFollowedWithoutReferrer_AndALoopEndsEmpty) {
    FetchLimits limits;
    limits.maxRedirects = 3;
    PageFetcher fetcher(limits);
    m_server.route("", "/first", HttpResponse::redirect(m_server.url("/second"), 301));
    m_server.route("", "/second", HttpResponse::redirect("/final?from=second", 302));
    m_server.route("", "/final", HttpResponse::ok("arrived"));
    m_server.route("", "/loop", HttpResponse::redirect("/loop"));

    EXPECT_EQ(fetcher.fetchPage(m_server.url("/first")), "arrived");
    const auto chain = m_server.requests();
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[2].raw, expectedHead("/final?from=second", localHost()));

    m_server.clearRequests();
    EXPECT_EQ(fetcher.fetchBytes(m_server.url("/loop")), "");
    EXPECT_EQ(m_server.requestCount(), 4u);  // the first request and three redirects
}

// Cookies live in the fetcher across fetches. /account is first asked without one, /login sets
// sid=42, and the next request carries "Cookie: sid=42" after Accept, without the Path attribute.
TEST_F(PageFetcherTest, Cookies_SetByAServer_AreSentBackOnLaterFetches) {
    m_server.route("", "/login",
                   HttpResponse::ok("set").withHeader("Set-Cookie", "sid=42; Path=/"));
    m_server.route("", "/account", [](const HttpRequest& request) {
        return HttpResponse::ok(request.header("Cookie") == "sid=42" ? "welcome" : "who are you");
    });

    EXPECT_EQ(m_fetcher.fetchPage(m_server.url("/account")), "who are you");
    EXPECT_EQ(m_fetcher.fetchPage(m_server.url("/login")), "set");
    EXPECT_EQ(m_fetcher.fetchPage(m_server.url("/account")), "welcome");
    EXPECT_EQ(m_server.lastRequest().raw, "GET /account HTTP/1.0\r\nHost: " + localHost() +
                                              "\r\nUser-Agent: " + kUserAgent +
                                              "\r\nAccept: */*\r\nCookie: sid=42\r\n\r\n");
}

// The same fetcher goes direct first and through the proxy after setenv, so the proxy is read at
// fetch time, not at construction.
TEST_F(PageFetcherTest, Proxy_FromTheEnvironment_IsUsedForEveryRequest) {
    // The same fetcher: direct first, then through the proxy once one is configured.
    m_server.route("", "/direct", HttpResponse::ok("direct"));
    EXPECT_EQ(m_fetcher.fetchPage(m_server.url("/direct")), "direct");
    // False means the request used a path target, not the absolute form a proxy receives.
    EXPECT_FALSE(m_server.lastRequest().absoluteTarget);

    setenv("http_proxy", m_server.origin().c_str(), 1);
    m_server.clearRequests();
    const std::string query = "wd=" + gbk(u8"中文");
    m_server.route("www.engine.test", "/s", HttpResponse::ok("\xE4\xB8\xAD"));
    // Through the proxy the target is the absolute URL without fragment, the query's GBK bytes
    // stay raw, and Host has no port for the default one.
    EXPECT_EQ(m_fetcher.fetchPage("http://www.engine.test/s?" + query + "#top"), "\xD6\xD0");
    ASSERT_EQ(m_server.requestCount(), 1u);
    EXPECT_EQ(m_server.lastRequest().raw,
              expectedHead("http://www.engine.test/s?" + query, "www.engine.test"));

    // A redirect to another host goes through the proxy as well.
    m_server.clearRequests();
    m_server.route("www.engine.test", "/go",
                   HttpResponse::redirect("http://other.test:8080/landing?x=1"));
    m_server.route("other.test", "/landing", HttpResponse::ok("landed"));
    // A non-default port appears in both the absolute target and the Host.
    EXPECT_EQ(m_fetcher.fetchPage("http://www.engine.test/go"), "landed");
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw,
              expectedHead("http://other.test:8080/landing?x=1", "other.test:8080"));

    // An HTTPS URL asks the proxy for a tunnel and is never sent in the clear; this proxy
    // refuses the tunnel, so nothing is fetched.
    setenv("https_proxy", m_server.origin().c_str(), 1);
    m_server.clearRequests();
    // A single CONNECT to port 443, over HTTP/1.1 with only Host and User-Agent. The proxy refuses
    // it, so the fetch gives "" and nothing else is sent.
    EXPECT_EQ(m_fetcher.fetchPage("https://www.engine.test/s?wd=x"), "");
    ASSERT_EQ(m_server.requestCount(), 1u);
    EXPECT_EQ(m_server.lastRequest().raw,
              "CONNECT www.engine.test:443 HTTP/1.1\r\nHost: www.engine.test:443\r\nUser-Agent: " +
                  std::string(kUserAgent) + "\r\n\r\n");

    // no_proxy names a host that is reached directly.
    HttpTestServer target;
    target.route("", "/bypass", HttpResponse::ok("bypassed"));
    // no_proxy matches the loopback address, so the second server is reached directly and the
    // proxy sees no request.
    setenv("no_proxy", "127.0.0.1", 1);
    m_server.clearRequests();
    EXPECT_EQ(m_fetcher.fetchPage(target.url("/bypass")), "bypassed");
    EXPECT_EQ(m_server.requestCount(), 0u);
    EXPECT_EQ(target.requestCount(), 1u);
}

// limits.proxy wins over http_proxy and over a no_proxy of "*": the environment's proxy gets
// nothing and the request arrives in absolute form.
TEST_F(PageFetcherTest, Proxy_OfTheFetchersOwn_TakesEveryHostWhateverTheEnvironmentSays) {
    HttpTestServer other;  // the environment's proxy, never asked
    setenv("http_proxy", other.origin().c_str(), 1);
    setenv("no_proxy", "*", 1);
    FetchLimits limits;
    limits.proxy = m_server.origin();
    PageFetcher fetcher(limits);
    m_server.route("www.engine.test", "/s", HttpResponse::ok("via own proxy"));
    EXPECT_EQ(fetcher.fetchPage("http://www.engine.test/s?wd=x"), "via own proxy");
    EXPECT_EQ(m_server.requestCount(), 1u);
    EXPECT_TRUE(m_server.lastRequest().absoluteTarget);
    EXPECT_EQ(other.requestCount(), 0u);

    // A redirect from one public host to another goes through the same loopback proxy: its
    // address is the fetcher's own proxy, not an internal host, even with no proxy in the
    // environment.
    unsetenv("http_proxy");
    m_server.route("www.engine.test", "/s",
                   HttpResponse::redirect("http://verify.engine.test/check?from=s"));
    m_server.route("verify.engine.test", "/check", HttpResponse::ok("verify page"));
    EXPECT_EQ(fetcher.fetchPage("http://www.engine.test/s?wd=x"), "verify page");
    // On failure the assertion prints the recorded failure text.
    EXPECT_TRUE(fetcher.lastFetch().answered) << fetcher.lastFetch().failure;
    EXPECT_EQ(fetcher.lastFetch().redirects, 1);
    EXPECT_EQ(fetcher.lastFetch().finalUrl, "http://verify.engine.test/check?from=s");
}

// answered is true for any HTTP answer, a 404 included, and failure is empty exactly when
// answered. A failed fetch reports status 0 and 0 redirects. redirects counts followed hops, and
// finalUrl is the URL after them.
TEST_F(PageFetcherTest, LastFetch_TellsAnAnswerItsStatusAndRedirects_FromAFailureAndWhy) {
    HttpResponse hangUp;
    hangUp.closeWithoutAnswer = true;
    m_server.route("", "/hang-up", hangUp);
    m_server.route("", "/ok", HttpResponse::ok("fine"));
    HttpResponse gone = HttpResponse::ok("");
    gone.status = 404;
    m_server.route("", "/gone", gone);
    m_server.route("", "/moved", HttpResponse::redirect(m_server.url("/ok")));
    const std::string closed = "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort());
    struct Case {
        std::string url;
        bool answered;
        long status;
        long redirects;
    };
    const std::vector<Case> cases = {
        {m_server.url("/ok"), true, 200, 0},
        {m_server.url("/gone"), true, 404, 0},  // an answer, if not a page
        {m_server.url("/moved"), true, 200, 1},
        {m_server.url("/hang-up"), false, 0, 0},
        {closed + "/s", false, 0, 0},
        {"ftp://127.0.0.1/x", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        m_fetcher.fetchPage(c.url);
        const auto report = m_fetcher.lastFetch();
        EXPECT_EQ(report.answered, c.answered);
        EXPECT_EQ(report.failure.empty(), c.answered) << report.failure;
        EXPECT_EQ(report.httpStatus, c.status);
        EXPECT_EQ(report.redirects, c.redirects);
    }
    m_fetcher.fetchPage(m_server.url("/moved"));
    EXPECT_EQ(m_fetcher.lastFetch().finalUrl, m_server.url("/ok"));
}

// Limits short enough for a test; a server that beats none of them would take seconds longer
// than any of them, so a strict prefix of its body shows which limit ended the fetch.
FetchLimits shortLimits() {
    // Connect 1 s, stall 300 ms, a floor of 100 bytes per 500 ms window, and a 1.5 s deadline for
    // the whole fetch.
    FetchLimits limits;
    limits.connectTimeout = 1s;
    limits.stallTimeout = 300ms;
    limits.lowSpeedWindow = 500ms;
    limits.lowSpeedBytes = 100;
    limits.deadline = 1500ms;
    return limits;
}

// The body arrives one byte per 50 ms, so 500 ms gives about 10 bytes and 1.5 s about 30; atMost
// leaves room for timing. Each result must be a prefix of the body, so nothing is invented or
// reordered. The silent listener accepts the connection, so a timeout other than connect must end
// that case with 0 bytes.
TEST_F(PageFetcherTest, HostileServer_DrippingSilentOrSlow_IsCutOffByAFetchLimit) {
    const std::string body(2'000, 'd');
    HttpResponse drip50 = HttpResponse::ok(body);  // under the stall limit, far under the floor
    drip50.dripEvery = 50ms;
    HttpResponse headOnly = HttpResponse::ok(body);  // head, then silence
    headOnly.stallFor = 30s;
    m_server.route("", "/drip", drip50);
    m_server.route("", "/head-only", headOnly);
    SilentListener silent;

    struct Case {
        const char* name;
        std::size_t lowSpeedBytes;
        std::string url;
        std::size_t atMost;  // bytes of the body that can have arrived when the limit struck
    };
    const std::vector<Case> cases = {
        // The floor (100 bytes in 500 ms) ends the drip after about 10 bytes.
        {"floor", 100, m_server.url("/drip"), 40},
        // Without a floor the deadline (1.5 s) ends it after about 30 bytes.
        {"deadline", 0, m_server.url("/drip"), 80},
        {"stall after the head", 0, m_server.url("/head-only"), 0},
        {"accepted, never answered", 0, silent.origin() + "/s", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FetchLimits limits = shortLimits();
        // Each case gets a fresh fetcher; a floor of 0 bytes turns the low-speed check off,
        // leaving the deadline.
        limits.lowSpeedBytes = c.lowSpeedBytes;
        PageFetcher fetcher(limits);
        const std::string got = fetcher.fetchBytes(c.url);
        EXPECT_LE(got.size(), c.atMost);
        EXPECT_EQ(got, body.substr(0, got.size()));
    }
}

// The second FetchLimits governs fetchSmallText only. Its 10-byte cap cuts the 100-byte body, and
// its 400 ms deadline ends the 200-byte drip, which takes 1 s at 5 ms a byte. fetchText keeps the
// 1.5 s deadline and gets all 200 bytes, and 100 bytes per 500 ms meets the floor exactly.
TEST_F(PageFetcherTest, SmallText_HasItsOwnShorterLimits_PagesKeepTheirs) {
    FetchLimits smallLimits = shortLimits();
    smallLimits.maxBodyBytes = 10;
    smallLimits.deadline = 400ms;
    PageFetcher fetcher(shortLimits(), smallLimits);
    HttpResponse slow = HttpResponse::ok(std::string(200, 's'));  // 1 s to send: floor-proof
    slow.dripEvery = 5ms;
    m_server.route("", "/big", HttpResponse::ok(std::string(100, 'b')));
    m_server.route("", "/slow", slow);

    EXPECT_EQ(fetcher.fetchSmallText(m_server.url("/big")), std::string(10, 'b'));
    EXPECT_EQ(fetcher.fetchText(m_server.url("/big")), std::string(100, 'b'));
    EXPECT_LT(fetcher.fetchSmallText(m_server.url("/slow")).size(), 200u);
    EXPECT_EQ(fetcher.fetchText(m_server.url("/slow")), std::string(200, 's'));
}

// A maker's small file cut off by time or by the server is not fetched: a part of one would be
// read as the file. The cap cuts at the same byte every time, so what fits stays.
TEST_F(PageFetcherTest, SmallFile_CutOffByTimeOrBrokenOff_GivesNothing) {
    FetchLimits smallLimits = sowmere::net::smallFileLimits();
    smallLimits.maxBodyBytes = 1000;
    smallLimits.deadline = 600ms;
    smallLimits.stallTimeout = 300ms;
    PageFetcher fetcher(shortLimits(), smallLimits);
    HttpResponse slow = HttpResponse::ok(std::string(400, 's'));  // 2 s to send
    slow.dripEvery = 5ms;
    HttpResponse stalls = HttpResponse::ok("0123456789");
    stalls.stallAfter = 4;
    stalls.stallFor = 30s;
    HttpResponse cut = HttpResponse::ok("0123456789");
    cut.cutAfter = 4;
    HttpResponse unframed = HttpResponse::ok("0123456789");
    unframed.sendContentLength = false;
    m_server.route("", "/big", HttpResponse::ok(std::string(1001, 'b')));
    m_server.route("", "/slow", slow);
    m_server.route("", "/stalls", stalls);
    m_server.route("", "/cut", cut);
    m_server.route("", "/at-the-cap", HttpResponse::ok("0123456789"));
    m_server.route("", "/unframed", unframed);
    struct Case {
        const char* path;
        std::string small;  // what a small-file fetch gives
    };
    const std::vector<Case> cases = {
        {"/big", std::string(1000, 'b')},  // over the cap: what fits
        {"/slow", ""},                     // past the deadline
        {"/stalls", ""},                   // silent past the stall limit
        {"/cut", ""},                      // the connection closed before the announced length
        {"/at-the-cap", "0123456789"},
        {"/unframed", "0123456789"},  // read until the close: whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fetcher.fetchSmallText(m_server.url(c.path)), c.small);
    }
    // A page keeps what arrived, whatever ended its fetch.
    EXPECT_EQ(fetcher.fetchText(m_server.url("/cut")), "0123");
}

// The hook is polled every 10 ms while the server is silent; the 300 ms stall leaves room for far
// more than the five calls required.
TEST_F(PageFetcherTest, WaitHook_RunsWhileTheServerIsSilent_AndAbandonEndsTheFetchEmpty) {
    HttpResponse stalls = HttpResponse::ok("early, late");
    stalls.stallAfter = 6;
    stalls.stallFor = 300ms;
    m_server.route("", "/stalls", stalls);
    m_server.route("", "/quick", HttpResponse::ok("quick"));
    FetchLimits limits;
    limits.waitHookInterval = 10ms;
    PageFetcher fetcher(limits);

    // Waiting on through the stall: the hook ran during it and the whole body arrived.
    int calls = 0;
    fetcher.setWaitHook([&] {
        ++calls;
        return WaitAnswer::KeepWaiting;
    });
    EXPECT_EQ(fetcher.fetchPage(m_server.url("/stalls")), "early, late");
    EXPECT_GE(calls, 5);

    // Abandoned at the third call: nothing is returned, not even the bytes that arrived, and a
    // fetch started from inside the hook gets nothing instead of nesting.
    calls = 0;
    std::string nested = "unset";
    fetcher.setWaitHook([&] {
        // The nested fetch starts from inside the hook and gets "". On the third call Abandon ends
        // the outer fetch with "", dropping the six bytes already received.
        if (++calls == 1) nested = fetcher.fetchPage(m_server.url("/quick"));
        return calls == 3 ? WaitAnswer::Abandon : WaitAnswer::KeepWaiting;
    });
    stalls.stallFor = 30s;
    // Registered again so the server now serves the 30 s stall.
    m_server.route("", "/stalls", stalls);
    EXPECT_EQ(fetcher.fetchBytes(m_server.url("/stalls")), "");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(nested, "");

    // A hook that throws leaves the fetch, and the client free for the next one.
    fetcher.setWaitHook([]() -> WaitAnswer { throw std::runtime_error("from the window"); });
    EXPECT_THROW(fetcher.fetchBytes(m_server.url("/stalls")), std::runtime_error);
    fetcher.setWaitHook([&] {
        ++calls;
        return WaitAnswer::KeepWaiting;
    });

    // The client goes on working; a quick page never waits long enough to call the hook.
    calls = 0;
    // The answer comes before the first 10 ms interval passes, so the hook is never called.
    EXPECT_EQ(fetcher.fetchPage(m_server.url("/quick")), "quick");
    EXPECT_EQ(calls, 0);
}

TEST_F(PageFetcherTest, Redirect_FromAPublicHostToAnInternalOne_IsRefused) {
    setenv("http_proxy", m_server.origin().c_str(), 1);
    const std::string port = std::to_string(m_server.port());
    m_server.route("", "/landing", HttpResponse::ok("landed"));
    struct Case {
        std::string location;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"http://other.test/landing", true},
        {"/landing", true},
        {"http://8.8.8.8/landing", true},
        {"http://[2001:db8::1]/landing", true},
        {"http://127.0.0.1:" + port + "/landing", false},
        {"http://localhost:" + port + "/landing", false},
        {"http://LocalHost./landing", false},
        {"http://10.1.2.3/landing", false},
        {"http://192.168.0.1/landing", false},
        {"http://169.254.169.254/landing", false},
        {"http://2130706433/landing", false},  // 127.0.0.1 written as one number
        {"http://0x7f.1/landing", false},
        {"http://[::1]:" + port + "/landing", false},
        {"http://[fe80::1]/landing", false},
        {"http://[fd00::5]/landing", false},
        {"http://[::ffff:192.168.1.1]/landing", false},
        // IPv4 inside other IPv6 forms, multicast, and names that are this machine by definition.
        {"http://[::ffff:0:7f00:1]/landing", false},
        {"http://[64:ff9b::7f00:1]/landing", false},
        {"http://[2002:7f00:1::]/landing", false},
        {"http://224.0.0.1/landing", false},
        {"http://[ff02::1]/landing", false},
        {"http://127.0.0.1.nip.io/landing", false},
        {"http://" + machineName() + "/landing", false},
        {"http://[64:ff9b::808:808]/landing", true},
        {"http://[2002:808:808::]/landing", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        m_server.route("www.engine.test", "/go", HttpResponse::redirect(c.location));
        m_server.clearRequests();
        EXPECT_EQ(m_fetcher.fetchPage("http://www.engine.test/go"), c.followed ? "landed" : "");
        EXPECT_EQ(m_server.requestCount(), c.followed ? 2u : 1u);
    }
    // An internal host may redirect anywhere: a development server on this machine.
    unsetenv("http_proxy");
    // Without the proxy the request starts at the loopback address itself, so its redirect to
    // loopback is followed.
    m_server.route("", "/go", HttpResponse::redirect("http://127.0.0.1:" + port + "/landing"));
    EXPECT_EQ(m_fetcher.fetchPage(m_server.url("/go")), "landed");
}

// Without a proxy the fetcher resolves names itself, and the address it is about to connect to
// decides. The pins stand in for a name server that answers public-looking names with this
// machine's address.
TEST_F(PageFetcherTest, Redirect_ToANameThatResolvesToAnInternalAddress_IsNotConnected) {
    const std::string port = std::to_string(m_server.port());
    m_fetcher.pinAddresses(
        {"www.engine.test:" + port + ":127.0.0.1", "rebound.test:" + port + ":127.0.0.1"});
    m_server.route("", "/landing", HttpResponse::ok("landed"));
    const std::string engine = "http://www.engine.test:" + port;

    // Only redirects are checked; the first request goes even though its name maps to loopback.
    EXPECT_EQ(m_fetcher.fetchPage(engine + "/landing"), "landed") << "the first request goes";
    for (const std::string& location :
         {"http://rebound.test:" + port + "/landing", std::string("/landing")}) {
        SCOPED_TRACE(location);
        m_server.route("www.engine.test", "/go", HttpResponse::redirect(location));
        m_server.clearRequests();
        // Both the other name and the relative target resolve to loopback after a redirect from a
        // public name, so no second request is made.
        EXPECT_EQ(m_fetcher.fetchPage(engine + "/go"), "");
        EXPECT_EQ(m_server.requestCount(), 1u);
    }
    // An internal host may still send the client there.
    m_server.route("", "/go", HttpResponse::redirect("http://rebound.test:" + port + "/landing"));
    EXPECT_EQ(m_fetcher.fetchPage(m_server.url("/go")), "landed");

    // A proxy named by a name and without a scheme: its own address passes.
    setenv("http_proxy", ("localhost:" + port).c_str(), 1);
    m_server.route("www.engine.test", "/go", HttpResponse::redirect("http://other.test/landing"));
    m_server.clearRequests();
    EXPECT_EQ(m_fetcher.fetchPage("http://www.engine.test/go"), "landed");
    EXPECT_EQ(m_server.requestCount(), 2u);
}

// Names from the hosts text count as local when their address is local, ignoring case and a
// trailing dot. Public lines, text after '#' and an address with no names add nothing. The machine
// name "box.lan" matches "box" and "box.lan" but not "box.other". Names under localhost count, as
// do nip.io and sslip.io names carrying a local address with dots or dashes.
TEST(AddressRanges, LocalNames_FromTheHostsFileTheMachineNameAndWrittenOutAddresses) {
    const std::string hosts =
        "127.0.0.1\tlocalhost\n"
        "127.0.1.1 desk.example.org desk   # this machine\r\n"
        "::1 ip6-localhost ip6-loopback\n"
        "ff02::1 ip6-allnodes\n"
        "192.168.1.5 NAS\n"
        "8.8.8.8 dns.example\n"
        "# 10.0.0.1 commented\n"
        "10.0.0.2";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"desk", true},
        {"DESK.example.org.", true},
        {"ip6-loopback", true},
        {"ip6-allnodes", true},
        {"nas", true},
        {"dns.example", false},
        {"commented", false},
        {"localhost.localdomain", false},
        {"box", true},
        {"box.lan", true},
        {"box.other", false},
        {"sub.localhost", true},
        {"127.0.0.1.nip.io", true},
        {"app.10.0.0.1.sslip.io", true},
        {"127-0-0-1.sslip.io", true},
        {"8.8.8.8.nip.io", false},
        {"8-8-8-8.sslip.io", false},
        {"1-2.example", false},
        {"www.baidu.com", false},
    };
    for (const auto& [name, local] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sowmere::net::isLocalName(name, hosts, "box.lan"), local);
    }
}

TEST(AddressRanges, InternalHosts_AreLoopbackPrivateLinkLocalAndLocalhostNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"localhost", true},
        {"a.localhost", true},
        {"localhost.test", false},
        {"mylocalhost", false},
        {"www.baidu.com", false},
        {"0.0.0.0", true},
        {"9.255.255.255", false},
        {"10.0.0.1", true},
        {"100.63.255.255", false},
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"100.128.0.0", false},
        {"127.255.0.1", true},
        {"169.254.1.1", true},
        {"169.253.1.1", false},
        {"172.15.255.255", false},
        {"172.16.0.0", true},
        {"172.31.255.255", true},
        {"172.32.0.0", false},
        {"192.168.255.1", true},
        {"192.169.0.1", false},
        {"8.8.8.8", false},
        {"[::]", true},
        {"[::1]", true},
        {"::8.8.8.8", false},
        {"[fe80::1%25eth0]", true},
        {"febf::1", true},
        {"fec0::1", true},
        {"fc00::1", true},
        {"fdff::1", true},
        {"fe00::1", false},
        {"2001:db8::1", false},
        {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"::127.0.0.1", true},
        {"224.0.0.1", true},
        {"239.255.255.250", true},
        {"240.0.0.1", true},
        {"223.255.255.255", false},
        {"[::ffff:0:7f00:1]", true},
        {"::ffff:0:808:808", false},
        {"[64:ff9b::7f00:1]", true},
        {"64:ff9b::c0a8:101", true},
        {"64:ff9b::808:808", false},
        {"64:ff9b:1::5", true},
        {"[2002:7f00:1::]", true},
        {"2002:c0a8:101::1", true},
        {"2002:808:808::1", false},
        {"ff02::1", true},
        {"127.0.0.1.nip.io", true},
        {"", false},
    };
    for (const auto& [host, internal] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(sowmere::net::isInternalHost(host), internal);
    }
}

}  // namespace
