/*
 * Checks that per-engine profile fields change what a harvest does. A profile's own user agent
 * reaches the wire, a blocked marker on the seed page is reported to the host apart from the
 * failure log, and a list of named profiles fills the window's slots by slot number. The
 * user-agent test runs the real PageFetcher through a loopback proxy so that headers can be read;
 * the others use a FakePageSource over a TestWeb. Each case builds its own profile, host and
 * state.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "HarvestFakes.h"
#include "harvest/EngineHarvester.h"
#include "harvest/EngineProfile.h"
#include "harvest/Engines.h"
#include "httpserver/HttpTestServer.h"
#include "net/PageFetcher.h"

namespace sowmere::harvest::testing {
namespace {

using sowmere::testing::HttpRequest;
using sowmere::testing::HttpResponse;
using sowmere::testing::HttpTestServer;
using sowmere::testing::ProxyEnvironment;

// The text must contain what; only its first occurrence is replaced.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
}

// The agent every fetch is expected to send when the profile leaves userAgent empty.
constexpr const char* kFixedUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

TEST(ProfileUserAgent, EngineWithItsOwnUserAgent_SendsItOnSeedAndSuggestionFetches) {
    HttpTestServer proxy;
    // Sends the fetcher's requests through the test server, which answers every URL with the same
    // page.
    ProxyEnvironment environment(proxy.origin());
    // Every page is Baidu's seed page: it mentions the keyword and has five suggestions.
    proxy.setDefaultHandler(
        [](const HttpRequest&) { return HttpResponse::ok(fixture("baidu-seed.html")); });
    net::PageFetcher fetcher;
    RunState state;
    // Cleared so that the harvest loops run to the end; a set stop flag would end them early.
    state.stopRequested = 0;
    state.currentKeyword = gbk("手机");

    struct Case {
        const char* name;
        std::string userAgent;  // in the profile
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"its own", "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0",
         "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0"},
        {"none: the fixed one", "", kFixedUserAgent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proxy.clearRequests();
        EngineProfile profile = baiduProfile();
        profile.userAgent = c.userAgent;
        FakeHost host;
        EngineHarvester(profile, fetcher, state, host).harvest();

        ASSERT_EQ(host.rows.size(), 5u);
        const std::vector<HttpRequest> requests = proxy.requests();
        ASSERT_EQ(requests.size(), 6u) << "one seed page and five suggestion pages";
        // Seed and suggestion fetches alike must carry the agent. An empty profile field falls
        // back to kFixedUserAgent.
        for (const HttpRequest& request : requests)
            EXPECT_EQ(request.header("User-Agent"), c.sent) << request.target;
    }
}

// Being blocked and failing are independent. A page holding the marker is reported blocked whether
// or not it also holds the keyword, and the failure line depends only on the keyword check. An
// empty page, or a profile with an empty marker, is never reported blocked.
TEST(ProfileBlockedMarker, SeedPageWithTheMarker_IsReportedBlocked_AndTheWindowSeesNoChange) {
    const std::string marker = "请完成安全验证";
    const std::string captcha = "<html><body><p>" + marker + "</p></body></html>";
    struct Case {
        const char* name;
        std::string blockedMarker;  // in the profile
        std::string seedPage;
        bool blocked;
        std::string failureLog;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"check page", marker, captcha, true, "百度：手机\r\n", 0},
        {"unreachable engine is not blocked", marker, "", false, "百度：手机\r\n", 0},
        {"ordinary page", marker, fixture("baidu-seed.html"), false, "", 5},
        {"marker on a page that also answers", marker,
         replaced(fixture("baidu-seed.html"), "</body>", marker + "</body>"), true, "", 5},
        {"no marker in the profile", "", captcha, false, "百度：手机\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWeb web;
        FakePageSource pages(web);
        EngineProfile profile = baiduProfile();
        // The marker is stored in GBK because FakePageSource hands pages over converted from UTF-8
        // to GBK.
        profile.blockedMarker = gbk(c.blockedMarker);
        web.route(queryUrl(profile, gbk("手机")), c.seedPage);
        RunState state;
        state.stopRequested = 0;
        state.currentKeyword = gbk("手机");
        FakeHost host;

        EngineHarvester(profile, pages, state, host).harvest();

        // The host receives the engine's failure label, 百度：, rather than the marker or the
        // keyword.
        EXPECT_EQ(host.blocked, c.blocked ? std::vector<Text>{gbk("百度：")} : std::vector<Text>{});
        EXPECT_EQ(state.failureLog, gbk(c.failureLog));
        EXPECT_EQ(host.rows.size(), c.rows);
    }
}

// No route is set, so each harvested engine makes one seed request and logs one failure. The
// requests show which profiles got a slot and in what order.
TEST(EngineSlots, ListOfEngines_FillsTheWindowSlotsByTheirSlotNumbers) {
    TestWeb web;
    FakePageSource pages(web);
    FakeHost host;
    RunState state;
    state.currentKeyword = gbk("手机");
    std::vector<NamedProfile> engines = builtinEngines();
    engines[0].profile.host = "baidu.mirror.test";  // Baidu overridden
    engines.erase(engines.begin() + 3);             // no Youdao: its slot stays idle
    NamedProfile added{"extra", -1, bingProfile()};
    added.profile.host = "extra.test";
    engines.push_back(added);

    auto slots = makeEngineSlots(engines, pages, state, host);
    for (auto& slot : slots) slot->harvest();

    // The first URL comes from the overridden copy, so the list, not baiduProfile(), drives
    // Baidu's slot. No request names extra.test, so the profile numbered -1 fills no slot.
    EXPECT_EQ(web.requests(), (std::vector<std::string>{
                                  queryUrl(engines[0].profile, gbk("手机")),
                                  queryUrl(haosouProfile(), gbk("手机")),
                                  queryUrl(sogouProfile(), gbk("手机")),
                                  queryUrl(bingProfile(), gbk("手机")),
                              }));
    // There is no 有道 line: the Youdao slot stays idle once its profile is removed.
    EXPECT_EQ(state.failureLog, gbk("百度：手机\r\n好搜：手机\r\n搜狗：手机\r\n必应：手机\r\n"));
}

}  // namespace
}  // namespace sowmere::harvest::testing
