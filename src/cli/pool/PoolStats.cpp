// The pool's statistics: per proxy and in all, for the progress line, the summary and --stats.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/pool/ProxyPool.h"

namespace sowmere::cli {

std::vector<ProxyStats> ProxyPool::stats() const {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    std::vector<ProxyStats> out;
    for (const auto& proxy : m_proxies) {
        ProxyStats s;
        s.proxy = proxy->label;
        s.pages = proxy->pages;
        s.bans = proxy->bans;
        s.asks = proxy->asks;
        s.askBans = proxy->askBans;
        s.failures = proxy->failures;
        const bool cooling = std::any_of(proxy->coolUntil.begin(), proxy->coolUntil.end(),
                                         [&](const auto& end) { return end > now; });
        s.state = proxy->retired ? "retired" : cooling ? "cooling" : "working";
        out.push_back(std::move(s));
    }
    return out;
}

std::string ProxyPool::progressText() const {
    long long working = 0;
    long long cooling = 0;
    long long retired = 0;
    long long pages = 0;
    long long bans = 0;
    long long asks = 0;
    long long askBans = 0;
    for (const ProxyStats& s : stats()) {
        (s.state == "retired" ? retired : s.state == "cooling" ? cooling : working) += 1;
        pages += s.pages;
        bans += s.bans;
        asks += s.asks;
        askBans += s.askBans;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    auto rate = [seconds](long long n) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? n / seconds : 0.0);
        return std::string(text);
    };
    std::string line = "proxies " + std::to_string(working) + " working, " +
                       std::to_string(cooling) + " cooling, " + std::to_string(retired) +
                       " retired, " + rate(pages) + " pages/s, " + std::to_string(bans) + " bans";
    if (asks > 0 || askBans > 0) {
        line +=
            ", " + rate(asks) + " dropdown asks/s, " + std::to_string(askBans) + " dropdown bans";
    }
    return line;
}

namespace {

// Dropdown asks are counted apart from pages only in a batch that asked any: a related-only
// batch's summary and statistics keep their shape.
bool anyAsks(const std::vector<ProxyStats>& stats) {
    return std::any_of(stats.begin(), stats.end(),
                       [](const ProxyStats& s) { return s.asks > 0 || s.askBans > 0; });
}

}  // namespace

std::string poolSummary(const std::vector<ProxyStats>& stats) {
    const bool asks = anyAsks(stats);
    std::string out;
    for (const ProxyStats& s : stats) {
        out += "  " + s.proxy + ": " + std::to_string(s.pages) + " pages, " +
               std::to_string(s.bans) + " bans, ";
        if (asks) {
            out += std::to_string(s.asks) + " dropdown asks, " + std::to_string(s.askBans) +
                   " dropdown bans, ";
        }
        out += std::to_string(s.failures) + " failures, " + s.state + "\n";
    }
    return out;
}

namespace {

// The statistics as JSON: per proxy, then the totals; the runs only when more than one is
// counted or one is missing, so that one run's file reads as it always has.
std::string statsJson(const std::vector<ProxyStats>& stats, double seconds, long long runs,
                      bool complete, int indent) {
    const bool withAsks = anyAsks(stats);
    nlohmann::ordered_json json;
    long long pages = 0;
    long long bans = 0;
    long long asks = 0;
    long long askBans = 0;
    json["proxies"] = nlohmann::ordered_json::array();
    for (const ProxyStats& s : stats) {
        nlohmann::ordered_json proxy = {{"proxy", s.proxy}, {"pages", s.pages}, {"bans", s.bans}};
        if (withAsks) {
            proxy["dropdown_asks"] = s.asks;
            proxy["dropdown_bans"] = s.askBans;
        }
        proxy["failures"] = s.failures;
        proxy["state"] = s.state;
        json["proxies"].push_back(std::move(proxy));
        pages += s.pages;
        bans += s.bans;
        asks += s.asks;
        askBans += s.askBans;
    }
    json["pages"] = pages;
    json["bans"] = bans;
    if (withAsks) {
        json["dropdown_asks"] = asks;
        json["dropdown_bans"] = askBans;
    }
    json["seconds"] = seconds;
    if (runs > 1) json["runs"] = runs;
    if (!complete) json["earlierRuns"] = "not recorded";
    return json.dump(indent) + (indent >= 0 ? "\n" : "");
}

}  // namespace

std::string poolStatsJson(const std::vector<ProxyStats>& stats, std::chrono::milliseconds elapsed) {
    return statsJson(stats, static_cast<double>(elapsed.count()) / 1000.0, 1, true, 2);
}

std::string batchPoolStatsJson(const std::vector<ProxyStats>& stats,
                               std::chrono::milliseconds elapsed, const std::string& earlier,
                               bool resumed, bool compact) {
    std::vector<ProxyStats> all;  // the earlier runs' proxies first, in their order
    double seconds = static_cast<double>(elapsed.count()) / 1000.0;
    long long runs = 1;
    // A resumed batch whose state kept no statistics (no pool then, or an earlier version).
    bool complete = !resumed;
    const auto recorded = nlohmann::json::parse(earlier, nullptr, false);
    if (recorded.is_object() && recorded.contains("proxies") && recorded["proxies"].is_array()) {
        complete = !recorded.contains("earlierRuns");
        runs += recorded.value("runs", 1LL);
        seconds += recorded.value("seconds", 0.0);
        for (const auto& p : recorded["proxies"]) {
            if (!p.is_object()) continue;
            ProxyStats earlierProxy;
            earlierProxy.proxy = p.value("proxy", "");
            earlierProxy.pages = p.value("pages", 0LL);
            earlierProxy.bans = p.value("bans", 0LL);
            earlierProxy.failures = p.value("failures", 0LL);
            earlierProxy.state = p.value("state", "");
            earlierProxy.asks = p.value("dropdown_asks", 0LL);
            earlierProxy.askBans = p.value("dropdown_bans", 0LL);
            all.push_back(std::move(earlierProxy));
        }
    }
    for (const ProxyStats& s : stats) {
        const auto same = std::find_if(all.begin(), all.end(),
                                       [&](const ProxyStats& e) { return e.proxy == s.proxy; });
        if (same == all.end()) {
            all.push_back(s);
            continue;
        }
        same->pages += s.pages;
        same->bans += s.bans;
        same->asks += s.asks;
        same->askBans += s.askBans;
        same->failures += s.failures;
        same->state = s.state;
    }
    return statsJson(all, seconds, runs, complete, compact ? -1 : 2);
}

}  // namespace sowmere::cli
