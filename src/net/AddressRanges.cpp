/*
 * Decides whether an address or a host name points inside this machine or its network.
 * isInternalHost strips brackets and an IPv6 zone and lowers the case, then tries the text as a
 * literal address through inet_pton and the internalV4 and internalV6 range tests. Any other name
 * goes to isLocalName, which checks localhost, the machine's own name, IPv4 addresses written into
 * the labels, and the entries of the hosts file. isInternalAddress applies the same range tests to
 * a connected sockaddr.
 */
#include "net/AddressRanges.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
           || a[0] >= 224;  // 224.0.0.0/4 multicast, 240.0.0.0/4 reserved and the broadcast
}

bool internalV6(const std::array<std::uint8_t, 16>& a) {
    const auto zeros = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (a[i] != 0) return false;
        return true;
    };
    const auto v4At = [&](int i) { return internalV4({a[i], a[i + 1], a[i + 2], a[i + 3]}); };
    if (zeros(0, 10) && a[10] == 0xFF && a[11] == 0xFF) return v4At(12);  // ::ffff:a.b.c.d
    if (zeros(0, 8) && a[8] == 0xFF && a[9] == 0xFF && zeros(10, 12))
        return v4At(12);  // ::ffff:0:a.b.c.d, translated
    if (zeros(0, 12)) {
        if (zeros(12, 15) && a[15] <= 1) return true;  // :: and ::1
        return v4At(12);                               // ::a.b.c.d, the old compatible form
    }
    if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B) {
        if (zeros(4, 12)) return v4At(12);              // 64:ff9b::/96, NAT64
        if (a[4] == 0x00 && a[5] == 0x01) return true;  // 64:ff9b:1::/48, local NAT64
    }
    if (a[0] == 0x20 && a[1] == 0x02) return v4At(2);  // 2002::/16, 6to4
    // The 0xFE mask lets both fc and fd as the first byte through, which covers the whole
    // fc00::/7.
    return (a[0] & 0xFE) == 0xFC                       // fc00::/7, unique local
           || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80)  // fe80::/10, link-local
           || (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0)  // fec0::/10, the old site-local
           || a[0] == 0xFF;                            // ff00::/8, multicast
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!out.empty() && out.back() == '.') out.pop_back();  // "localhost." is localhost
    return out;
}

// A literal address: 1 internal, 0 public, -1 not an address.
int literalAddress(const std::string& text) {
    std::array<std::uint8_t, 4> v4{};
    // Only the full dotted form of four parts parses here, so a shortened form such as "10.1"
    // falls through to -1 and is treated as a name.
    if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return internalV4(v4) ? 1 : 0;
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return internalV6(v6) ? 1 : 0;
    return -1;
}

// "127.0.0.1.example", "app.10.0.0.1.example" or "127-0-0-1.example": an internal IPv4
// address written out as four labels, or as one with dashes, inside the name.
bool holdsInternalV4(const std::string& name) {
    std::vector<std::string> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = name.find('.', start);
        // For the last label the count is npos, which takes the rest of the string. Two dots in a
        // row yield an empty label, which never passes the numeric test.
        labels.push_back(name.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const auto numeric = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i + 4 <= labels.size() && numeric(labels[i]) && numeric(labels[i + 1]) &&
            numeric(labels[i + 2]) && numeric(labels[i + 3]) &&
            literalAddress(labels[i] + "." + labels[i + 1] + "." + labels[i + 2] + "." +
                           labels[i + 3]) == 1)
            return true;
        std::string dashed = labels[i];
        int dashes = 0;
        for (char& c : dashed) {
            if (c == '-') {
                c = '.';
                ++dashes;
            }
        }
        if (dashes == 3 && dashed.find_first_not_of("0123456789.") == std::string::npos &&
            literalAddress(dashed) == 1)
            return true;
    }
    return false;
}

std::string hostsFileText() {
    std::ifstream in("/etc/hosts", std::ios::binary);
    // At most 64 KiB is read. A missing or unreadable file leaves gcount at 0, so the text comes
    // back empty and no hosts entry matches.
    std::string text(64u << 10, '\0');  // a hosts file is a few lines; more is not read
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string machineName() {
    char name[256] = {};
    // One byte is held back and the buffer starts zeroed, so the result stays terminated even when
    // the name is truncated.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

bool isInternalAddress(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::array<std::uint8_t, 4> a{};
        std::memcpy(a.data(), &in->sin_addr, a.size());
        return internalV4(a);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
        std::array<std::uint8_t, 16> a{};
        std::memcpy(a.data(), &in->sin6_addr, a.size());
        return internalV6(a);
    }
    return false;
}

bool isLocalName(std::string_view hostName, std::string_view hostsText, std::string_view machine) {
    const std::string name = lowered(hostName);
    if (name.empty()) return false;
    if (name == "localhost" ||
        (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0))
        return true;
    const std::string own = lowered(machine);
    // With a machine name of "box.lan", both "box.lan" and "box" match. A machine name without a
    // dot only matches in full.
    if (!own.empty() && (name == own || name == own.substr(0, own.find('.')))) return true;
    if (holdsInternalV4(name)) return true;

    // The hosts file: an address, then its names; "#" starts a comment.
    std::size_t at = 0;
    while (at < hostsText.size()) {
        std::size_t end = hostsText.find('\n', at);
        if (end == std::string_view::npos) end = hostsText.size();
        std::string_view line = hostsText.substr(at, end - at);
        at = end + 1;
        // The comment is cut away before the line is split, so names after a "#" are never read.
        line = line.substr(0, line.find('#'));
        std::vector<std::string_view> words;
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
            if (i > start) words.push_back(line.substr(start, i - start));
        }
        if (words.size() < 2) continue;
        std::string address(words[0]);
        // A zone such as "%eth0" in "fe80::1%eth0" is dropped before the address is parsed.
        address = address.substr(0, address.find('%'));
        // Only entries whose address is internal make their names local. A name the file maps to a
        // public address stays public.
        if (literalAddress(address) != 1) continue;
        for (std::size_t i = 1; i < words.size(); ++i)
            if (lowered(words[i]) == name) return true;
    }
    return false;
}

bool isInternalHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    host = host.substr(0, host.find('%'));  // the zone of a link-local address
    const std::string name = lowered(host);
    const int literal = literalAddress(name);
    // A literal address is decided by its range alone; the hosts file and the machine name are
    // consulted only for names.
    if (literal >= 0) return literal == 1;
    if (name.empty()) return false;
    // The hosts file and the machine name are read again on every call that reaches this line.
    return isLocalName(name, hostsFileText(), machineName());
}

}  // namespace sowmere::net
