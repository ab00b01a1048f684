// The proxy pool in process: the batch mining through a pool whose clients fetch from the
// development site through fake proxies, each refusing one host in one of the ways an engine
// refuses a robot, or answering nothing. The rows are compared with one client's, and the
// requests counted per proxy by URL.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DevSite.h"
#include "cli/batch/Batch.h"
#include "cli/pool/ProxyPool.h"
#include "harvest/Engines.h"
#include "support/DevSitePages.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

using sowmere::testing::gbk;

// How a fake proxy answers the requests for the host it refuses.
enum class Refusal {
    None,
    Marker,  // the engine's verification page, with every engine's blocked marker
    Status403,
    Status429,
    Status503,
    Redirect,  // to the engine's check address
    NoAnswer,  // the connection refused
};

struct FakeProxy {
    Refusal refusal = Refusal::None;
    std::string host;  // the host it refuses; empty: every host
    // Its first request waits (ten seconds at most) until the proxies refused this many: lets
    // another proxy meet its refusals before this one takes the work away.
    int heldForRefusals = 0;
};

// What a proxy was asked, by URL: the requests it answered with the site's page, and those it
// refused.
struct Asked {
    std::vector<std::string> answered;
    std::vector<std::string> refused;
};

std::string_view hostOf(std::string_view url) {
    url.remove_prefix(std::min(url.size(), url.find("://") + 3));
    return url.substr(0, url.find('/'));
}

// The fake proxies, and the page sources the pool's clients get through them.
class FakeProxies {
public:
    explicit FakeProxies(std::vector<FakeProxy> proxies) : m_proxies(std::move(proxies)) {
        m_asked.resize(m_proxies.size());
        for (std::size_t i = 0; i < m_proxies.size(); ++i) {
            m_urls.push_back("http://proxy-" + std::to_string(i + 1) + ".invalid:3128");
        }
    }
    const std::vector<std::string>& urls() const { return m_urls; }
    ClientPages clientPages() {
        return [this](const net::FetchLimits& limits, std::function<net::WaitAnswer()>) {
            const auto at = std::find(m_urls.begin(), m_urls.end(), limits.proxy);
            EXPECT_NE(at, m_urls.end()) << limits.proxy;
            return std::make_unique<Client>(*this, static_cast<std::size_t>(at - m_urls.begin()));
        };
    }
    std::vector<Asked> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    // One client's way through proxy `index`: the site's pages, or its refusal.
    class Client final : public net::PageSource {
    public:
        Client(FakeProxies& proxies, std::size_t index) : m_proxies(proxies), m_index(index) {}
        net::Text fetchText(std::string_view url) override {
            return text::bytesToText(fetch(url, [&] { return m_site.fetchBytes(url); }));
        }
        std::string fetchBytes(std::string_view url) override {
            return fetch(url, [&] { return m_site.fetchBytes(url); });
        }
        std::string fetchBytesFrom(std::string_view url, std::string_view referer) override {
            return fetch(url, [&] { return m_site.fetchBytesFrom(url, referer); });
        }
        net::Text fetchPage(std::string_view url) override {
            return text::utf8ToLocal(fetchText(url));
        }
        net::FetchReport lastFetch() const override { return m_report; }

    private:
        std::string fetch(std::string_view url, const std::function<std::string()>& page) {
            const FakeProxy& proxy = m_proxies.m_proxies[m_index];
            m_proxies.hold(proxy, m_first);
            m_first = false;
            m_report = net::FetchReport{};
            m_report.answered = true;
            m_report.httpStatus = 200;
            m_report.finalUrl = std::string(url);
            const bool refused =
                proxy.refusal != Refusal::None && (proxy.host.empty() || proxy.host == hostOf(url));
            m_proxies.record(m_index, url, refused);
            if (!refused) return page();
            switch (proxy.refusal) {
                case Refusal::Marker:
                    return devserver::verificationPage();
                case Refusal::Status403:
                case Refusal::Status429:
                case Refusal::Status503:
                    m_report.httpStatus = proxy.refusal == Refusal::Status403   ? 403
                                          : proxy.refusal == Refusal::Status429 ? 429
                                                                                : 503;
                    return "<html>refused</html>";
                case Refusal::Redirect: {
                    const auto reply =
                        devserver::blockedReply(devserver::BlockStyle::Redirect, url, hostOf(url));
                    m_report.redirects = 1;
                    m_report.finalUrl = reply.location;
                    return m_site.site().answer(reply.location, {}).body;
                }
                case Refusal::NoAnswer:
                    m_report = net::FetchReport{};
                    m_report.failure = "connection refused";
                    return {};
                case Refusal::None:
                    break;
            }
            return page();
        }

        FakeProxies& m_proxies;
        std::size_t m_index;
        sowmere::testing::DevSitePages m_site;
        bool m_first = true;
        net::FetchReport m_report;
    };

    void hold(const FakeProxy& proxy, bool first) {
        if (!first || proxy.heldForRefusals == 0) return;
        std::unique_lock lock(m_mutex);
        m_refusal.wait_for(lock, std::chrono::seconds(10),
                           [&] { return m_refusals >= proxy.heldForRefusals; });
    }
    void record(std::size_t index, std::string_view url, bool refused) {
        {
            std::lock_guard lock(m_mutex);
            (refused ? m_asked[index].refused : m_asked[index].answered).emplace_back(url);
            m_refusals += refused;
        }
        m_refusal.notify_all();
    }

    std::vector<FakeProxy> m_proxies;
    std::vector<std::string> m_urls;
    mutable std::mutex m_mutex;
    std::condition_variable m_refusal;
    int m_refusals = 0;
    std::vector<Asked> m_asked;
};

class NoPauses final : public Pacing {
public:
    bool stopRequested() override { return false; }
    void wait(int) override {}
};

// A seed no page mentions among them: a failure line per engine.
const std::vector<text::Text> kSeeds = {gbk("手机"), gbk("坏<词"), gbk("旅游"), gbk("电脑")};

Options baseOptions() {
    Options o;
    o.engines = {0, 4};  // baidu, bing
    o.delayMs = 0;
    o.depth = 1;
    // A proxy refused by an engine rests far longer than a case runs (a tenth of a second), yet
    // a pool left waiting for one to come back fails the case in half a minute; should every
    // proxy rest from what the batch needs next, the batch stops rather than wait.
    o.cooldownMin = std::chrono::seconds(30);
    o.cooldownMax = std::chrono::seconds(60);
    o.stopWhenBlocked = true;
    return o;
}

struct BatchRun {
    BatchOutcome outcome;
    std::string rows;
    std::string failures;
    std::vector<std::string> fetches;  // the batch's own page source's
    // Through a pool:
    std::vector<Asked> asked;  // per proxy
    std::vector<std::string> notices;
    bool exhausted = false;
};

// The batch over the site as the command runs it: one client, or through a pool of `proxies`.
BatchRun runBatch(const Options& options, const std::vector<FakeProxy>* proxies) {
    sowmere::testing::TempDir dir;
    OutputFile output;
    OutputFile failures;
    bool made = false;
    EXPECT_TRUE(output.create(dir.path("out.tsv"), made));
    EXPECT_TRUE(failures.create(dir.path("out.failures"), made));
    sowmere::testing::DevSitePages site;
    NoPauses pacing;
    OutputFile terminal;
    ProgressLine progress(terminal, false);
    const std::vector<harvest::NamedProfile> engines = harvest::builtinEngines();
    BatchRun run;
    {
        Batch batch(options, engines, site, pacing, BatchFiles{output, failures, false, nullptr},
                    progress);
        std::optional<FakeProxies> fakes;
        std::unique_ptr<ProxyPool> pool;
        if (proxies != nullptr) {
            fakes.emplace(*proxies);
            PoolSettings settings = poolSettings(options, fakes->urls());
            settings.clientPages = fakes->clientPages();
            pool = std::make_unique<ProxyPool>(
                std::move(settings), engines, pacing,
                [&run](const std::string& line, bool) { run.notices.push_back(line); });
            batch.harvestUnitsWith(pool.get());
        }
        run.outcome = batch.run(kSeeds, nullptr);
        if (pool) {
            run.exhausted = pool->exhausted();
            pool.reset();  // its clients joined
            run.asked = fakes->asked();
        }
    }
    run.rows = dir.read("out.tsv");
    run.failures = dir.read("out.failures");
    run.fetches = site.takeFetches();
    return run;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

long long linesHolding(const std::string& text, std::string_view part) {
    long long n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct PoolCase {
    const char* name;
    std::function<void(Options&)> batch;  // the batch's options beside the base ones
    std::vector<FakeProxy> proxies;
    enum class Ends {
        AsOneClient,       // one client's rows and failure lines, each page answered once
        EveryUnitBlocked,  // no row; every unit a blocked failure
        Exhausted,         // stopped, every proxy retired
    } ends;
    // Per proxy, how many requests it refused: at least, at most.
    std::vector<std::pair<std::size_t, std::size_t>> refused;
    // A line the pool said; empty: it said none; nothing: either.
    std::optional<std::string> notice;
    // Which count pages the pool fetched: a seed page per unit and no other, or fewer than a
    // batch with every count; unless so, those one client fetched is all that is asked.
    enum class Counts { AsOneClient, None, Fewer } counts = Counts::AsOneClient;
    friend void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }
};

class ProxyPoolTable : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ProxyPoolTable, FakeProxiesThroughTheBatch_GiveTheCasesRowsAndRequests) {
    const PoolCase& c = GetParam();
    Options options = baseOptions();
    if (c.batch) c.batch(options);
    const BatchRun pooled = runBatch(options, &c.proxies);

    EXPECT_TRUE(pooled.fetches.empty()) << "the batch's own source is not asked";
    ASSERT_EQ(pooled.asked.size(), c.refused.size());
    std::vector<std::string> answered;
    std::vector<std::string> refused;
    for (std::size_t p = 0; p < pooled.asked.size(); ++p) {
        SCOPED_TRACE("proxy " + std::to_string(p + 1));
        const Asked& asked = pooled.asked[p];
        EXPECT_GE(asked.refused.size(), c.refused[p].first);
        EXPECT_LE(asked.refused.size(), c.refused[p].second);
        answered.insert(answered.end(), asked.answered.begin(), asked.answered.end());
        refused.insert(refused.end(), asked.refused.begin(), asked.refused.end());
    }
    if (c.notice && c.notice->empty()) {
        EXPECT_TRUE(pooled.notices.empty()) << pooled.notices.front();
    } else if (c.notice) {
        EXPECT_TRUE(std::any_of(pooled.notices.begin(), pooled.notices.end(),
                                [&](const std::string& n) { return n.starts_with(*c.notice); }))
            << *c.notice;
    }

    switch (c.ends) {
        case PoolCase::Ends::AsOneClient: {
            const BatchRun one = runBatch(options, nullptr);
            ASSERT_FALSE(one.rows.empty());
            EXPECT_FALSE(pooled.outcome.interrupted);
            EXPECT_FALSE(pooled.exhausted);
            EXPECT_EQ(pooled.rows, one.rows);
            EXPECT_EQ(pooled.failures, one.failures);
            // Each page one client fetched came once through some proxy, whichever refused it.
            EXPECT_EQ(sorted(answered), sorted(one.fetches));
            for (const std::string& url : refused) {
                EXPECT_NE(std::find(answered.begin(), answered.end(), url), answered.end()) << url;
            }
            if (c.counts == PoolCase::Counts::None) {
                EXPECT_EQ(answered.size(), 8u);
            }
            if (c.counts == PoolCase::Counts::Fewer) {
                EXPECT_LT(answered.size(), runBatch(baseOptions(), nullptr).fetches.size());
                EXPECT_GT(answered.size(), 8u);
            }
            break;
        }
        case PoolCase::Ends::EveryUnitBlocked:
            EXPECT_FALSE(pooled.outcome.interrupted);
            EXPECT_EQ(pooled.rows, "");
            EXPECT_EQ(pooled.outcome.blocked, 8);
            EXPECT_EQ(linesHolding(pooled.failures, "\tblocked"), 8) << pooled.failures;
            EXPECT_TRUE(answered.empty());
            break;
        case PoolCase::Ends::Exhausted:
            EXPECT_TRUE(pooled.outcome.interrupted);
            EXPECT_TRUE(pooled.exhausted);
            EXPECT_EQ(pooled.rows, "");
            EXPECT_TRUE(answered.empty());
            break;
    }
}

// Every related unit goes through the one proxy, every dropdown unit through the other.
void noCountsWithDropdowns(Options& o) {
    o.engines = {0};
    o.dropdown = true;
    o.noCounts = true;
}

// Proxy 1 refuses Baidu's pages in `refusal`, proxy 2 Bing's (once proxy 1 was refused): each
// engine's units all go through the proxy the other engine refused.
std::vector<FakeProxy> eachRefusingOneEngine(Refusal refusal) {
    return {{refusal, "www.baidu.com", 0}, {refusal, "cn.bing.com", 1}};
}

// Proxy 1 refuses Baidu's dropdown endpoint, proxy 2 Baidu's pages (once proxy 1 was refused).
std::vector<FakeProxy> oneRefusingTheDropdown(Refusal refusal) {
    return {{refusal, "suggestion.baidu.com", 0}, {refusal, "www.baidu.com", 1}};
}

using Ends = PoolCase::Ends;
const std::string kRetired =
    "proxy http://proxy-1.invalid:3128 retired: 2 fetches in a row got "
    "no answer (connection refused)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyPoolTable,
    ::testing::Values(
        // A refusal cools the proxy for that engine only, at its first: it asks that engine no
        // more, and the unit is mined on the other proxy with one client's rows.
        PoolCase{"BlockedMarker_CoolsForThatEngine",
                 {},
                 eachRefusingOneEngine(Refusal::Marker),
                 Ends::AsOneClient,
                 {{1, 1}, {0, 1}},
                 ""},
        PoolCase{"Http403_CoolsForThatEngine",
                 {},
                 eachRefusingOneEngine(Refusal::Status403),
                 Ends::AsOneClient,
                 {{1, 1}, {0, 1}},
                 ""},
        PoolCase{"Http429_CoolsForThatEngine",
                 {},
                 eachRefusingOneEngine(Refusal::Status429),
                 Ends::AsOneClient,
                 {{1, 1}, {0, 1}},
                 ""},
        PoolCase{"Http503_CoolsForThatEngine",
                 {},
                 eachRefusingOneEngine(Refusal::Status503),
                 Ends::AsOneClient,
                 {{1, 1}, {0, 1}},
                 ""},
        PoolCase{"RedirectElsewhere_CoolsForThatEngine",
                 {},
                 eachRefusingOneEngine(Refusal::Redirect),
                 Ends::AsOneClient,
                 {{1, 1}, {0, 1}},
                 ""},
        // A refused dropdown ask cools the proxy for the endpoint only: the related pages still
        // go through it.
        PoolCase{"DropdownEndpointMarker_CoolsForTheEndpointOnly",
                 noCountsWithDropdowns,
                 oneRefusingTheDropdown(Refusal::Marker),
                 Ends::AsOneClient,
                 {{1, 1}, {0, 1}},
                 ""},
        PoolCase{"DropdownEndpointRedirect_CoolsForTheEndpointOnly",
                 noCountsWithDropdowns,
                 oneRefusingTheDropdown(Refusal::Redirect),
                 Ends::AsOneClient,
                 {{1, 1}, {0, 1}},
                 ""},
        // Refused on each of its three tries, a unit is a blocked failure; the pool waits out
        // the short rests between.
        PoolCase{"RefusedOnEveryTry_IsABlockedFailure",
                 [](Options& o) {
                     o.maxTries = 3;
                     o.stopWhenBlocked = false;
                     o.cooldownMin = std::chrono::milliseconds(1);
                     o.cooldownMax = std::chrono::milliseconds(4);
                 },
                 {{Refusal::Marker, "", 0}},
                 Ends::EveryUnitBlocked,
                 {{24, 24}},
                 std::nullopt},
        // Two fetches in a row without answer retire a proxy; its units are mined elsewhere.
        PoolCase{"NoAnswerTwiceInARow_RetiresTheProxy",
                 [](Options& o) { o.retireAfter = 2; },
                 {{Refusal::NoAnswer, "", 0}, {Refusal::None, "", 2}},
                 Ends::AsOneClient,
                 {{2, 2}, {0, 0}},
                 kRetired},
        PoolCase{"EveryProxyRetired_IsExhausted",
                 [](Options& o) { o.retireAfter = 2; },
                 {{Refusal::NoAnswer, "", 0}, {Refusal::NoAnswer, "", 0}},
                 Ends::Exhausted,
                 {{2, 2}, {2, 2}},
                 "every proxy is retired; --resume with working proxies continues the batch"},
        // Count pages one client would not fetch, the pool does not either.
        PoolCase{"NoCounts_FetchesNoCountPage",
                 [](Options& o) { o.noCounts = true; },
                 {{}, {}},
                 Ends::AsOneClient,
                 {{0, 0}, {0, 0}},
                 "",
                 PoolCase::Counts::None},
        PoolCase{"ExcludedSuggestions_FetchNoCountPage",
                 [](Options& o) {
                     o.filters =
                         KeywordFilters({}, false, readFilterWords("价格,推荐", false).value());
                 },
                 {{}, {}},
                 Ends::AsOneClient,
                 {{0, 0}, {0, 0}},
                 "",
                 PoolCase::Counts::Fewer}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sowmere::cli
