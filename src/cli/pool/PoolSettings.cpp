// The pool's proxies and settings from the command line, and its statistics told at the end.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/options/FetchTimeout.h"
#include "cli/options/Options.h"
#include "cli/options/ProxyList.h"
#include "cli/pool/ProxyPool.h"
#include "files/ReadFile.h"

namespace sowmere::cli {

std::string gatherProxies(const Options& options, std::vector<std::string>& proxies) {
    proxies.clear();
    auto add = [&](const std::string& url) {
        if (std::find(proxies.begin(), proxies.end(), url) == proxies.end()) proxies.push_back(url);
    };
    const char* password = std::getenv(kProxyPasswordVariable);
    for (const std::string& url : options.proxies) add(withProxyPassword(url, password));
    if (options.proxiesPath.empty()) return {};
    // A proxy list of a million lines is tens of megabytes; more is not a proxy list.
    const auto bytes =
        files::readFile(options.proxiesPath, std::size_t{64} << 20, files::Streams::Allowed);
    if (!bytes) return "cannot read " + options.proxiesPath + ": " + bytes.error().describe();
    const ProxyListReading reading = readProxyList(*bytes);
    if (!reading.ok) return options.proxiesPath + " is refused: " + reading.error;
    for (const std::string& url : reading.proxies) add(url);
    return {};
}

PoolSettings poolSettings(const Options& options, std::vector<std::string> proxies) {
    PoolSettings settings;
    settings.proxies = std::move(proxies);
    settings.delayMs = options.delayMs;
    settings.longTail = options.longTail;
    settings.counts = CountPolicy(options.noCounts, options.filters);
    settings.cooldownMin = options.cooldownMin;
    settings.cooldownMax = options.cooldownMax;
    settings.maxTries = options.maxTries;
    settings.retireAfter = options.retireAfter;
    settings.stopWhenBlocked = options.stopWhenBlocked;
    settings.limits = batchFetchLimits(options.timeoutSeconds);
    return settings;
}

std::string poolSummary(const std::vector<ProxyStats>& stats) {
    std::string out;
    for (const ProxyStats& s : stats) {
        out += "  " + s.proxy + ": " + std::to_string(s.pages) + " pages, " +
               std::to_string(s.bans) + " bans, " + std::to_string(s.failures) + " failures, " +
               s.state + "\n";
    }
    return out;
}

namespace {

// The statistics as JSON: per proxy, then the totals; the runs only when more than one is
// counted or one is missing, so that one run's file reads as it always has.
std::string statsJson(const std::vector<ProxyStats>& stats, double seconds, long long runs,
                      bool complete, int indent) {
    nlohmann::ordered_json json;
    long long pages = 0;
    long long bans = 0;
    json["proxies"] = nlohmann::ordered_json::array();
    for (const ProxyStats& s : stats) {
        json["proxies"].push_back({{"proxy", s.proxy},
                                   {"pages", s.pages},
                                   {"bans", s.bans},
                                   {"failures", s.failures},
                                   {"state", s.state}});
        pages += s.pages;
        bans += s.bans;
    }
    json["pages"] = pages;
    json["bans"] = bans;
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
            all.push_back({p.value("proxy", ""), p.value("pages", 0LL), p.value("bans", 0LL),
                           p.value("failures", 0LL), p.value("state", "")});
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
        same->failures += s.failures;
        same->state = s.state;
    }
    return statsJson(all, seconds, runs, complete, compact ? -1 : 2);
}

}  // namespace sowmere::cli
