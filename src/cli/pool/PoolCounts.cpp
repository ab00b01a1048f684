// --retry-failed's count pages through the pool's proxies, one page at a time.
#include <algorithm>
#include <random>

#include "cli/batch/Batch.h"
#include "cli/pool/PoolClient.h"
#include "cli/pool/ProxyPool.h"
#include "harvest/PageReading.h"
#include "net/PageFetcher.h"

namespace sowmere::cli {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct PoolCountPages::Client {
    Client(std::size_t index, std::size_t engines)
        : nextPage(engines),
          coolUntil(engines),
          bansInRow(engines, 0),
          random(static_cast<unsigned>(index * 7919 + 17) ^
                 static_cast<unsigned>(Clock::now().time_since_epoch().count())) {}

    std::unique_ptr<net::PageSource> pages;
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
        m_clients.push_back(std::make_unique<Client>(p, engines.size()));
        net::FetchLimits limits = m_settings.limits;
        limits.proxy = m_settings.proxies[p];
        // A stop gives up the fetch in progress at once, as the batch's own fetches do.
        m_clients.back()->pages =
            (m_settings.clientPages ? m_settings.clientPages : proxyFetcher)(limits, [this] {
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
                              ? client->pages->fetchPage(url)
                              : client->pages->fetchPageAs(url, profile.userAgent);
        const net::FetchReport report = client->pages->lastFetch();
        if (!report.answered || !proxyOwnAnswer(report).empty()) {
            if (++client->failuresInRow >= m_settings.retireAfter) client->retired = true;
            continue;
        }
        client->failuresInRow = 0;
        if (refusedByAnswer(report, url) || harvest::blockedMarkerOn(profile, page)) {
            const int inRow = client->bansInRow[engine]++;
            client->coolUntil[engine] =
                Clock::now() +
                cooldownAfter(m_settings, inRow, static_cast<unsigned>(client->random()));
            continue;
        }
        client->bansInRow[engine] = 0;
        return page;
    }
    return std::nullopt;
}

}  // namespace sowmere::cli
