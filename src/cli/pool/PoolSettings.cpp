// The pool's proxies and settings from the command line.
#include <algorithm>
#include <cstdlib>

#include "cli/options/FetchTimeout.h"
#include "cli/options/Options.h"
#include "cli/options/ProxyList.h"
#include "cli/pool/ProxyPool.h"
#include "files/ReadFile.h"

namespace sowmere::cli {

Refusal gatherProxies(const Options& options, std::vector<std::string>& proxies) {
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
    if (!bytes) {
        return "cannot read " + options.proxiesPath + ": " + bytes.error().describe();
    }
    const Checked<std::vector<std::string>> listed = readProxyList(*bytes);
    if (!listed) return options.proxiesPath + " is refused: " + listed.refusal().why();
    for (const std::string& url : *listed) add(url);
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

}  // namespace sowmere::cli
