// --retry-failed's count pages through the pool's proxies, one page at a time.
#include <algorithm>
#include <random>

#include "cli/batch/Batch.h"
#include "cli/pool/ProxyPool.h"
#include "harvest/PageReading.h"
#include "net/PageFetcher.h"

namespace sowmere::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The path of a URL: what lies between its host and its query.
std::string_view pathOf(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    const auto slash = url.find('/');
    if (slash == std::string_view::npos) return "/";
    url.remove_prefix(slash);
    return url.substr(0, url.find_first_of("?#"));
}

// An answer the proxy gave itself (its wrong password, its failure to reach the engine): the
// engine was never asked, so it counts against the proxy as no answer does.
bool proxyOwnAnswer(const net::FetchReport& report) {
    const long status = report.httpStatus;
    return report.answered &&
           (status == 407 || status == 502 || status == 504 || report.proxyError);
}

// The pool's cooldown: doubling from the least with every block in a row, capped, then give or
// take a fifth.
std::chrono::milliseconds cooldown(const PoolSettings& settings, int bansInRow, unsigned random) {
    double ms = static_cast<double>(settings.cooldownMin.count());
    const double most = static_cast<double>(settings.cooldownMax.count());
    for (int i = 0; i < bansInRow && ms < most; ++i) ms *= 2;
    ms = std::min(ms, most);
    ms *= 0.8 + 0.4 * (random % 1001) / 1000.0;
    return std::chrono::milliseconds(static_cast<long long>(std::min(ms, most)));
}

}  // namespace

struct PoolCountPages::Client {
    Client(const PoolSettings& settings, std::size_t index, std::size_t engines)
        : fetcher([&] {
              net::FetchLimits limits = settings.limits;
              limits.proxy = settings.proxies[index];
              return limits;
          }()),
          nextPage(engines),
          coolUntil(engines),
          bansInRow(engines, 0),
          random(static_cast<unsigned>(index * 7919 + 17) ^
                 static_cast<unsigned>(Clock::now().time_since_epoch().count())) {}

    net::PageFetcher fetcher;
    std::vector<Clock::time_point> nextPage;   // per engine: the first moment of its next page
    std::vector<Clock::time_point> coolUntil;  // per engine
    std::vector<int> bansInRow;                // per engine
    int failuresInRow = 0;
    bool retired = false;
    std::minstd_rand random;
};

PoolCountPages::PoolCountPages(PoolSettings settings,
                               const std::vector<harvest::NamedProfile>& engines, Pacing& pacing)
    : m_settings(std::move(settings)), m_engines(engines), m_pacing(pacing) {
    m_settings.maxTries = std::max(1, m_settings.maxTries);
    m_settings.retireAfter = std::max(1, m_settings.retireAfter);
    for (std::size_t p = 0; p < m_settings.proxies.size(); ++p) {
        m_clients.push_back(std::make_unique<Client>(m_settings, p, engines.size()));
        // A stop gives up the fetch in progress at once, as the batch's own fetches do.
        m_clients.back()->fetcher.setWaitHook([this] {
            return m_pacing.stopRequested() ? net::WaitAnswer::Abandon
                                            : net::WaitAnswer::KeepWaiting;
        });
    }
}

PoolCountPages::~PoolCountPages() = default;

std::optional<text::Text> PoolCountPages::fetch(std::size_t engine, std::string_view url) {
    const harvest::EngineProfile& profile = m_engines[engine].profile;
    for (int tries = 0; tries < m_settings.maxTries;) {
        if (m_pacing.stopRequested()) return std::nullopt;
        // The next client in turn that may ask the engine now; the proxies take the pages in
        // turn so that each rests a delay between two of them.
        const auto now = Clock::now();
        Client* client = nullptr;
        for (std::size_t i = 0; i < m_clients.size() && client == nullptr; ++i) {
            Client& c = *m_clients[(m_next + i) % m_clients.size()];
            if (!c.retired && c.coolUntil[engine] <= now) {
                client = &c;
                m_next = (m_next + i + 1) % m_clients.size();
            }
        }
        // Every proxy cooling or retired: the count stays failed for a later retry rather than
        // wait out a cooldown of minutes.
        if (client == nullptr) return std::nullopt;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(client->nextPage[engine] - now);
        if (wait.count() > 0) m_pacing.wait(static_cast<int>(wait.count()));
        if (m_pacing.stopRequested()) return std::nullopt;
        client->nextPage[engine] = Clock::now() + std::chrono::milliseconds(m_settings.delayMs);
        ++tries;
        text::Text page = profile.userAgent.empty()
                              ? client->fetcher.fetchPage(url)
                              : client->fetcher.fetchPageAs(url, profile.userAgent);
        const net::FetchReport report = client->fetcher.lastFetch();
        if (!report.answered || proxyOwnAnswer(report)) {
            if (++client->failuresInRow >= m_settings.retireAfter) client->retired = true;
            continue;
        }
        client->failuresInRow = 0;
        const long status = report.httpStatus;
        const bool redirected = report.redirects > 0 && !report.finalUrl.empty() &&
                                pathOf(report.finalUrl) != pathOf(url);
        if (status == 403 || status == 429 || status == 503 || redirected ||
            harvest::blockedMarkerOn(profile, page)) {
            const int inRow = client->bansInRow[engine]++;
            client->coolUntil[engine] =
                Clock::now() + cooldown(m_settings, inRow, static_cast<unsigned>(client->random()));
            continue;
        }
        client->bansInRow[engine] = 0;
        return page;
    }
    return std::nullopt;
}

}  // namespace sowmere::cli
