#include "cli/pool/ProxyPool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

#include "cli/batch/Batch.h"
#include "cli/options/FetchTimeout.h"
#include "cli/options/ProxyList.h"
#include "cli/pool/PoolClient.h"
#include "harvest/EngineHarvester.h"
#include "harvest/PageReading.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

std::string secondsText(std::chrono::milliseconds ms) {
    const long long s = (ms.count() + 999) / 1000;
    return s >= 120 ? std::to_string(s / 60) + " min" : std::to_string(s) + " s";
}

}  // namespace

ProxyPool::ProxyPool(PoolSettings settings, const std::vector<harvest::NamedProfile>& engines,
                     Pacing& pacing, Notice notice)
    : m_settings(std::move(settings)),
      m_engines(engines),
      m_pacing(pacing),
      m_notice(std::move(notice)) {
    m_settings.maxTries = std::max(1, m_settings.maxTries);
    m_settings.retireAfter = std::max(1, m_settings.retireAfter);
    if (!m_settings.clientPages) m_settings.clientPages = proxyFetcher;
    for (const std::string& url : m_settings.proxies) {
        auto proxy = std::make_unique<Proxy>();
        proxy->url = url;
        proxy->label = proxyLabel(url);
        proxy->coolUntil.assign(2 * engines.size(), Clock::time_point{});
        proxy->bansInRow.assign(2 * engines.size(), 0);
        m_proxies.push_back(std::move(proxy));
    }
    for (std::size_t p = 0; p < m_proxies.size(); ++p) {
        m_proxies[p]->thread = std::thread([this, p] { work(p); });
    }
}

ProxyPool::~ProxyPool() {
    {
        std::lock_guard lock(m_mutex);
        std::lock_guard shutdown(m_shutdownMutex);
        m_stopping = true;
    }
    m_workChanged.notify_all();
    m_jobDone.notify_all();
    m_pageReady.notify_all();
    m_shutdown.notify_all();
    for (auto& proxy : m_proxies) {
        if (proxy->thread.joinable()) proxy->thread.join();
    }
}

void ProxyPool::add(const UnitAhead& unit) {
    const UnitKey key{unit.entry, unit.engine, unit.part.part};
    if (m_jobOf.count(key) != 0) return;
    Job job;
    job.unit = unit;
    m_jobs.push_back(std::move(job));
    m_jobOf[key] = std::prev(m_jobs.end());
}

long long ProxyPool::liveProxies() const {
    return std::count_if(m_proxies.begin(), m_proxies.end(),
                         [](const auto& proxy) { return !proxy->retired; });
}

bool ProxyPool::anyProxyFor(std::size_t lane, Clock::time_point now) const {
    return std::any_of(m_proxies.begin(), m_proxies.end(), [&](const auto& proxy) {
        return !proxy->retired && proxy->coolUntil[lane] <= now;
    });
}

ProxyPool::Clock::time_point ProxyPool::coolingEnds(std::size_t lane) const {
    Clock::time_point first = Clock::time_point::max();
    for (const auto& proxy : m_proxies) {
        if (!proxy->retired) first = std::min(first, proxy->coolUntil[lane]);
    }
    return first;
}

std::chrono::milliseconds ProxyPool::cooldown(int bansInRow, unsigned random) const {
    return cooldownAfter(m_settings, bansInRow, random);
}

std::chrono::milliseconds cooldownAfter(const PoolSettings& settings, int bansInRow,
                                        unsigned random) {
    // Doubling from the least, capped, then give or take a fifth so that proxies blocked
    // together do not all come back in the same second.
    double ms = static_cast<double>(settings.cooldownMin.count());
    const double most = static_cast<double>(settings.cooldownMax.count());
    for (int i = 0; i < bansInRow && ms < most; ++i) ms *= 2;
    ms = std::min(ms, most);
    ms *= 0.8 + 0.4 * (random % 1001) / 1000.0;
    return std::chrono::milliseconds(static_cast<long long>(std::min(ms, most)));
}

ProxyPool::Job* ProxyPool::pick(std::size_t p, Clock::time_point now) {
    const Proxy& proxy = *m_proxies[p];
    for (Job& job : m_jobs) {
        if (job.state != Job::State::Waiting) continue;
        if (proxy.coolUntil[laneOf(job.unit)] > now) continue;
        // A unit that failed on this proxy goes to one it has not tried, while there is one
        // left that is not retired; then to any.
        if (!job.triedOn.empty() && job.triedOn[p]) {
            bool untried = false;
            for (std::size_t q = 0; q < m_proxies.size() && !untried; ++q) {
                untried = !job.triedOn[q] && !m_proxies[q]->retired;
            }
            if (untried) continue;
        }
        return &job;
    }
    return nullptr;
}

void ProxyPool::harvest(const UnitAhead& unit, UnitHost& host) {
    const Result result = harvested(unit, host);
    switch (result.outcome) {
        case Outcome::Harvested:
            host.replay(*result.harvest);
            return;
        case Outcome::Blocked:
            host.blockedEverywhere();
            return;
        case Outcome::Stopped:
            host.stopBefore();
    }
}

ProxyPool::Result ProxyPool::harvested(const UnitAhead& unit, const UnitHost& host) {
    std::unique_lock lock(m_mutex);
    if (m_written != m_jobs.end()) {
        m_jobOf.erase({m_written->unit.entry, m_written->unit.engine, m_written->unit.part.part});
        m_jobs.erase(m_written);
        m_written = m_jobs.end();
    }
    const UnitKey key{unit.entry, unit.engine, unit.part.part};
    if (m_jobOf.count(key) == 0) {
        // Every unit known so far comes after it.
        Job job;
        job.unit = unit;
        m_jobs.push_front(std::move(job));
        m_jobOf[key] = m_jobs.begin();
    }
    // Enough units ahead to keep every client busy while earlier units wait for a retry, and
    // few enough that the recordings waiting to be written stay small.
    const std::size_t window = std::max<std::size_t>(16, 4 * m_proxies.size());
    const std::size_t known = m_jobs.size();
    for (const UnitAhead& next : host.unitsAhead(window)) add(next);
    if (m_jobs.size() != known) m_workChanged.notify_all();

    const auto job = m_jobOf[key];
    bool waitSaid = false;
    while (true) {
        if (!m_notices.empty()) {
            std::vector<std::string> lines;
            lines.swap(m_notices);
            lock.unlock();
            for (const std::string& line : lines) m_notice(line, false);
            lock.lock();
            continue;
        }
        if (job->state == Job::State::Harvested || job->state == Job::State::Blocked) {
            m_written = job;
            Result result;
            result.outcome =
                job->state == Job::State::Harvested ? Outcome::Harvested : Outcome::Blocked;
            result.harvest = &job->harvest;
            return result;
        }
        if (m_pacing.stopRequested()) return {Outcome::Stopped, nullptr};
        if (liveProxies() == 0) {
            lock.unlock();
            m_exhausted = true;
            m_notice("every proxy is retired; --resume with working proxies continues the batch",
                     true);
            return {Outcome::Stopped, nullptr};
        }
        const auto now = Clock::now();
        const std::size_t lane = laneOf(job->unit);
        if (job->state == Job::State::Waiting && !anyProxyFor(lane, now)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(coolingEnds(lane) - now);
            const std::string name = m_engines[job->unit.engine].name +
                                     (lane == engineLane(job->unit.engine) ? "" : "'s dropdown");
            if (m_settings.stopWhenBlocked) {
                m_exhausted = true;
                lock.unlock();
                m_notice("every proxy is cooling down for " + name +
                             "; stopped as --stop-when-blocked asks",
                         true);
                return {Outcome::Stopped, nullptr};
            }
            if (!waitSaid) {
                waitSaid = true;
                lock.unlock();
                m_notice("every proxy is cooling down for " + name + "; waiting " +
                             secondsText(left) + " for the first to come back",
                         false);
                lock.lock();
                continue;
            }
        }
        // Woken by the job's end; a stop request is looked for every tenth of a second.
        m_jobDone.wait_for(lock, std::chrono::milliseconds(100));
    }
}

struct ProxyPool::Client {
    Client(const ProxyPool& pool, std::size_t index)
        : pages([&] {
              net::FetchLimits limits = pool.m_settings.limits;
              limits.proxy = pool.m_proxies[index]->url;
              return pool.m_settings.clientPages(limits, [&pool] {
                  return pool.m_stopping ? net::WaitAnswer::Abandon : net::WaitAnswer::KeepWaiting;
              });
          }()),
          nextPage(2 * pool.m_engines.size(), Clock::time_point{}),
          random(static_cast<unsigned>(index * 7919 + 17) ^
                 static_cast<unsigned>(Clock::now().time_since_epoch().count())) {}

    std::unique_ptr<net::PageSource> pages;   // through the client's proxy
    std::vector<Clock::time_point> nextPage;  // per lane: the first moment of its next request
    std::size_t bannedLane = 0;               // where the last Banned was thrown
    std::minstd_rand random;
    std::string failure;  // why the last fetch without answer had none
};

text::Text ProxyPool::fetchThrough(Client& client, Proxy& proxy, std::size_t lane,
                                   std::string_view url, bool lastTry) {
    const bool ask = lane >= m_engines.size();
    const harvest::EngineProfile& profile = m_engines[lane % m_engines.size()].profile;
    // At most one request to the host per delay through this proxy: one sleep to the moment,
    // cut short only by the pool shutting down. An engine's dropdown endpoint is a host of its
    // own, paced apart from the engine's pages.
    {
        std::unique_lock lock(m_shutdownMutex);
        if (m_shutdown.wait_until(lock, client.nextPage[lane],
                                  [this] { return m_stopping.load(); })) {
            throw ShuttingDown{};
        }
    }
    client.nextPage[lane] = Clock::now() + std::chrono::milliseconds(m_settings.delayMs);
    // As one client asks: a dropdown's answer as its bytes came, a page in the engine's name.
    // (an endpoint that answers only its own site's pages is asked with that site as referer).
    const bool referred = ask && profile.dropdown && !profile.dropdown->referer.empty();
    text::Text page = referred ? text::Text(client.pages->fetchBytesFrom(
                                     url, text::localToUtf8(profile.dropdown->referer)))
                      : ask    ? text::Text(client.pages->fetchBytes(url))
                      : profile.userAgent.empty()
                          ? client.pages->fetchPage(url)
                          : client.pages->fetchPageAs(url, profile.userAgent);
    if (m_stopping) throw ShuttingDown{};
    const net::FetchReport report = client.pages->lastFetch();
    const std::string proxyFault = proxyOwnAnswer(report);
    const bool engineAnswered = report.answered && proxyFault.empty();
    {
        std::lock_guard lock(m_mutex);
        ++(ask ? proxy.asks : proxy.pages);
        if (engineAnswered) {
            proxy.failuresInRow = 0;
        } else {
            ++proxy.failures;
            ++proxy.failuresInRow;
        }
    }
    if (!engineAnswered) {
        client.failure = report.answered ? proxyFault : report.failure;
        // The last try takes what one client would have got: nothing.
        if (lastTry) return page;
        throw NoAnswer{};
    }
    client.bannedLane = lane;
    if (refusedByAnswer(report, url)) throw Banned{};
    if (harvest::blockedMarkerOn(profile, page)) throw Banned{};
    // A dropdown's answer is its bytes as sent; a check page in its place is read as a page is.
    if (ask && harvest::blockedMarkerOn(profile, text::utf8ToLocal(page))) throw Banned{};
    return page;
}

std::vector<std::string> ProxyPool::countUrls(const UnitAhead& unit,
                                              const text::Text& seedPage) const {
    // The harvest run over the seed page alone: every page it asks for after the seed page is
    // a count page, in the order the harvest will ask for them.
    class Listing final : public net::PageSource {
    public:
        explicit Listing(const text::Text& seedPage) : m_seedPage(seedPage) {}
        text::Text fetchText(std::string_view url) override { return next(url); }
        text::Text fetchPage(std::string_view url) override { return next(url); }
        text::Text fetchPageAs(std::string_view url, std::string_view) override {
            return next(url);
        }
        std::vector<std::string> urls;

    private:
        text::Text next(std::string_view url) {
            if (m_first) {
                m_first = false;
                return m_seedPage;
            }
            urls.emplace_back(url);
            return {};
        }
        const text::Text& m_seedPage;
        bool m_first = true;
    };
    Listing listing(seedPage);
    recordUnit(m_engines[unit.engine].profile, listing, recorderRunner(unit, nullptr, {}, nullptr),
               unit.keyword, unit.part);
    return std::move(listing.urls);
}

harvest::HarvestRecorder::Runner ProxyPool::recorderRunner(const UnitAhead& unit,
                                                           const text::Text* storedSeedPage,
                                                           std::function<void()> checkpoint,
                                                           const net::PageSource* pages) const {
    // The long-tail rule as given, no pause (the client paces its own fetches), the seed page
    // kept for the batch's state; a row's count page is wanted when the count policy wants it and
    // the row is not among those an interrupted run already wrote. `checkpoint` runs wherever the
    // harvest handles events, so that a client being shut down can unwind the harvest by throwing
    // from it.
    harvest::HarvestRecorder::Runner runner;
    runner.longTail = m_settings.longTail;
    runner.keepSeedPage = true;
    runner.storedSeedPage = storedSeedPage;
    runner.pages = pages;
    runner.pendingEvents = checkpoint;
    runner.wait = [checkpoint](int) {
        if (checkpoint) checkpoint();
    };
    auto replayRows = std::make_shared<long long>(unit.replayRows);
    runner.wanted = [replayRows, this](const text::Text& suggestion) {
        if (*replayRows <= 0) return m_settings.counts.wants(suggestion);
        --*replayRows;
        return false;
    };
    return runner;
}

void ProxyPool::blockedOn(Proxy& proxy, std::size_t lane, Client& client) {
    // A ban on one host cools the proxy for that host only.
    ++(lane >= m_engines.size() ? proxy.askBans : proxy.bans);
    const int inRow = proxy.bansInRow[lane]++;
    proxy.coolUntil[lane] = Clock::now() + cooldown(inRow, static_cast<unsigned>(client.random()));
}

void ProxyPool::noAnswerOn(Proxy& proxy, Client& client) {
    if (proxy.retired || proxy.failuresInRow < m_settings.retireAfter) return;
    proxy.retired = true;
    m_notices.push_back("proxy " + proxy.label +
                        " retired: " + std::to_string(proxy.failuresInRow) +
                        " fetches in a row got no answer (" + client.failure + ")");
}

bool ProxyPool::help(std::size_t p, Client& client, std::unique_lock<std::mutex>& lock) {
    Proxy& proxy = *m_proxies[p];
    const auto now = Clock::now();
    for (Job& job : m_jobs) {
        if (job.state != Job::State::Running || job.spare.empty() || job.lastProxy == p) continue;
        if (proxy.coolUntil[engineLane(job.unit.engine)] > now) continue;
        const std::string url = job.spare.back();
        job.spare.pop_back();
        PageSlot& slot = job.pages[url];
        slot.state = PageSlot::State::Fetching;
        ++job.helpers;
        lock.unlock();
        enum class Ending { Fetched, Banned, NoAnswer } ending = Ending::Fetched;
        text::Text page;
        try {
            page = fetchThrough(client, proxy, engineLane(job.unit.engine), url, false);
        } catch (const Banned&) {
            ending = Ending::Banned;
        } catch (const NoAnswer&) {
            ending = Ending::NoAnswer;
        } catch (const ShuttingDown&) {
            lock.lock();
            --job.helpers;
            return false;
        }
        lock.lock();
        --job.helpers;
        if (ending == Ending::Fetched) {
            slot.page = std::move(page);
            slot.state = PageSlot::State::Ready;
            proxy.bansInRow[engineLane(job.unit.engine)] = 0;
        } else {
            // The unit's own client fetches it when it comes to it.
            slot.state = PageSlot::State::Wanted;
            if (ending == Ending::Banned) blockedOn(proxy, engineLane(job.unit.engine), client);
            if (ending == Ending::NoAnswer) noAnswerOn(proxy, client);
        }
        m_pageReady.notify_all();
        return true;
    }
    return false;
}

// The pages of one try of one unit: those other clients fetched for it, else fetched here.
class ProxyPool::UnitPages final : public net::PageSource {
public:
    UnitPages(ProxyPool& pool, Client& client, Proxy& proxy, Job& job, bool lastTry)
        : m_pool(pool), m_client(client), m_proxy(proxy), m_job(job), m_lastTry(lastTry) {}

    text::Text fetchText(std::string_view url) override { return fetch(url); }
    text::Text fetchPage(std::string_view url) override { return fetch(url); }
    text::Text fetchPageAs(std::string_view url, std::string_view) override {
        return fetch(url);  // the engine's own user agent is sent by fetchThrough
    }
    std::string fetchBytes(std::string_view url) override { return fetch(url); }
    // The referer is sent by fetchThrough, from the engine's dropdown.
    std::string fetchBytesFrom(std::string_view url, std::string_view) override {
        return fetch(url);
    }
    // How this client's last fetch of the unit ended; a page another client fetched for it
    // was answered.
    net::FetchReport lastFetch() const override { return m_last; }

private:
    text::Text fetch(std::string_view url) {
        const std::string key(url);
        {
            std::unique_lock lock(m_pool.m_mutex);
            auto slot = m_job.pages.find(key);
            if (slot != m_job.pages.end()) {
                m_pool.m_pageReady.wait(lock, [&] {
                    return slot->second.state != PageSlot::State::Fetching || m_pool.m_stopping;
                });
                if (m_pool.m_stopping) throw ShuttingDown{};
                if (slot->second.state == PageSlot::State::Ready) {
                    text::Text page = std::move(slot->second.page);
                    m_job.pages.erase(slot);
                    m_last = net::FetchReport{};
                    m_last.answered = true;
                    return page;
                }
                std::erase(m_job.spare, key);
            }
            m_job.pages[key].state = PageSlot::State::Fetching;
        }
        text::Text page;
        try {
            // A dropdown unit asks its endpoint first (unless an interrupted run kept the answer);
            // every later page is a count page, of the engine's own host.
            const std::size_t lane =
                m_first ? m_pool.laneOf(m_job.unit) : m_pool.engineLane(m_job.unit.engine);
            page = m_pool.fetchThrough(m_client, m_proxy, lane, url, m_lastTry);
            m_last = m_client.pages->lastFetch();
        } catch (...) {
            std::lock_guard lock(m_pool.m_mutex);
            m_job.pages[key].state = PageSlot::State::Wanted;
            throw;
        }
        std::vector<std::string> counts;
        if (m_first && m_job.unit.storedSeedPage == nullptr) {
            // The seed page: its count pages may be fetched by idle clients meanwhile.
            counts = m_pool.countUrls(m_job.unit, page);
        }
        m_first = false;
        std::lock_guard lock(m_pool.m_mutex);
        m_job.pages.erase(key);
        bool spare = false;
        for (std::string& count : counts) {
            if (m_job.pages.count(count) != 0) continue;
            m_job.pages[count].state = PageSlot::State::Wanted;
            m_job.spare.push_back(std::move(count));
            spare = true;
        }
        if (spare) m_pool.m_workChanged.notify_all();
        return page;
    }

    ProxyPool& m_pool;
    Client& m_client;
    Proxy& m_proxy;
    Job& m_job;
    bool m_lastTry;
    bool m_first = true;
    net::FetchReport m_last;
};

void ProxyPool::work(std::size_t p) {
    Proxy& proxy = *m_proxies[p];
    Client client(*this, p);

    std::unique_lock lock(m_mutex);
    while (!m_stopping && !proxy.retired) {
        const auto now = Clock::now();
        Job* job = pick(p, now);
        if (job == nullptr) {
            if (help(p, client, lock)) continue;
            if (m_stopping) return;
            // Until something changes, or this proxy's first cooling ends.
            auto until = now + std::chrono::seconds(1);
            for (const auto& end : proxy.coolUntil) {
                if (end > now) until = std::min(until, end);
            }
            m_workChanged.wait_until(lock, until);
            continue;
        }
        job->state = Job::State::Running;
        job->lastProxy = p;
        const bool lastTry = job->unansweredTries + 1 >= m_settings.maxTries;
        lock.unlock();
        harvest::HarvestRecording recording;
        const std::optional<Ending> ending = tryJob(client, proxy, *job, lastTry, recording);
        lock.lock();
        if (!ending) return;  // shutting down
        // No other client may be fetching for a job that is done with.
        for (const std::string& url : job->spare) job->pages.erase(url);
        job->spare.clear();
        m_pageReady.wait(lock, [&] { return job->helpers == 0 || m_stopping; });
        if (m_stopping) return;
        settle(*job, p, client, *ending, std::move(recording));
    }
}

std::optional<ProxyPool::Ending> ProxyPool::tryJob(Client& client, Proxy& proxy, Job& job,
                                                   bool lastTry,
                                                   harvest::HarvestRecording& recording) {
    const UnitAhead unit = job.unit;
    UnitPages pages(*this, client, proxy, job, lastTry);
    try {
        recording = recordUnit(m_engines[unit.engine].profile, pages,
                               recorderRunner(
                                   unit, unit.storedSeedPage,
                                   [this] {
                                       if (m_stopping) throw ShuttingDown{};
                                   },
                                   &pages),
                               unit.keyword, unit.part);
    } catch (const Banned&) {
        return Ending::Banned;
    } catch (const NoAnswer&) {
        return Ending::NoAnswer;
    } catch (const ShuttingDown&) {
        return std::nullopt;
    }
    return Ending::Harvested;
}

void ProxyPool::settle(Job& job, std::size_t p, Client& client, Ending ending,
                       harvest::HarvestRecording recording) {
    Proxy& proxy = *m_proxies[p];
    switch (ending) {
        case Ending::Harvested:
            job.harvest = std::move(recording);
            job.state = Job::State::Harvested;
            job.pages.clear();
            proxy.bansInRow[laneOf(job.unit)] = 0;
            break;
        case Ending::Banned:
            blockedOn(proxy, client.bannedLane, client);
            job.triedOn.resize(m_proxies.size());
            job.triedOn[p] = true;
            ++job.blockedTries;
            job.state =
                job.blockedTries >= m_settings.maxTries ? Job::State::Blocked : Job::State::Waiting;
            break;
        case Ending::NoAnswer:
            ++job.unansweredTries;
            job.state = Job::State::Waiting;
            job.triedOn.resize(m_proxies.size());
            job.triedOn[p] = true;
            noAnswerOn(proxy, client);
            break;
    }
    if (job.state == Job::State::Waiting) {
        m_workChanged.notify_all();  // for another client to take
    } else {
        job.pages.clear();
        m_jobDone.notify_one();  // the batch, should it wait for this one
    }
}

}  // namespace sowmere::cli
