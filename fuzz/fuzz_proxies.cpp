#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options/ProxyList.h"

// A proxy file of any bytes: it is read or refused with a line number, never both; every proxy
// read passes the URL check on its own, is named once and holds no line end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto reading = sowmere::cli::readProxyList(bytes);
    if (!reading) {
        if (reading.refusal().why().empty()) __builtin_trap();
        return 0;
    }
    const std::vector<std::string>& proxies = *reading;
    if (proxies.empty()) __builtin_trap();
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        const auto& proxy = proxies[i];
        if (sowmere::cli::proxyUrlProblem(proxy)) __builtin_trap();
        if (proxy.find_first_of("\r\n") != proxy.npos) __builtin_trap();
        for (std::size_t j = 0; j < i; ++j) {
            if (proxies[j] == proxy) __builtin_trap();
        }
        (void)sowmere::cli::proxyLabel(proxy);
    }
    return 0;
}
