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

std::string poolStatsJson(const std::vector<ProxyStats>& stats, std::chrono::milliseconds elapsed) {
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
    json["seconds"] = static_cast<double>(elapsed.count()) / 1000.0;
    return json.dump(2) + "\n";
}

}  // namespace sowmere::cli
