#include "net/AddressRanges.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

namespace sowmere::net {

namespace {

bool internalV4(const std::array<std::uint8_t, 4>& a) {
    return a[0] == 0                                // 0.0.0.0/8, "this network"
           || a[0] == 10                            // 10.0.0.0/8
           || a[0] == 127                           // loopback
           || (a[0] == 100 && (a[1] & 0xC0) == 64)  // 100.64.0.0/10, shared
           || (a[0] == 169 && a[1] == 254)          // link-local
           || (a[0] == 172 && (a[1] & 0xF0) == 16)  // 172.16.0.0/12
           || (a[0] == 192 && a[1] == 168)          // 192.168.0.0/16
           || (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255);  // broadcast
}

bool internalV6(const std::array<std::uint8_t, 16>& a) {
    bool zeroHead = true;  // the first ten bytes zero
    for (int i = 0; i < 10; ++i) zeroHead = zeroHead && a[i] == 0;
    if (zeroHead && a[10] == 0xFF && a[11] == 0xFF)  // ::ffff:a.b.c.d, an IPv4 address
        return internalV4({a[12], a[13], a[14], a[15]});
    if (zeroHead && a[10] == 0 && a[11] == 0) {
        bool zeroTail = a[12] == 0 && a[13] == 0 && a[14] == 0;
        if (zeroTail && a[15] <= 1) return true;          // :: and ::1
        return internalV4({a[12], a[13], a[14], a[15]});  // ::a.b.c.d, the old compatible form
    }
    return (a[0] & 0xFE) == 0xFC                        // fc00::/7, unique local
           || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80)   // fe80::/10, link-local
           || (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0);  // fec0::/10, the old site-local
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isInternalHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    host = host.substr(0, host.find('%'));  // the zone of a link-local address
    std::string name(host);
    for (char& c : name) c = lowerAscii(c);
    while (!name.empty() && name.back() == '.') name.pop_back();  // "localhost." is localhost
    if (name == "localhost" ||
        (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0))
        return true;

    std::array<std::uint8_t, 4> v4{};
    if (inet_pton(AF_INET, name.c_str(), v4.data()) == 1) return internalV4(v4);
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, name.c_str(), v6.data()) == 1) return internalV6(v6);
    return false;
}

}  // namespace sowmere::net
