// Which addresses and host names are internal, so redirects into them are refused.
#pragma once

#include <string_view>

struct sockaddr;

namespace sowmere::net {

// Whether an address is this machine's, the local network's or no single host's: the loopback,
// unspecified, private, shared (carrier-grade NAT), link-local, unique-local, multicast and
// reserved ranges, and an IPv4 address of those inside any IPv6 form that carries one (mapped
// ::ffff:a.b.c.d, translated ::ffff:0:a.b.c.d, the old compatible ::a.b.c.d, NAT64
// 64:ff9b::a.b.c.d and 6to4 2002:AABB:CCDD::). Neither IPv4 nor IPv6: false.
bool isInternalAddress(const sockaddr* address);

// Whether a URL's host names this machine or the local network: a literal address as
// isInternalAddress says (in brackets and with a zone for IPv6), or a name that is such by
// definition (see isLocalName), with this machine's hosts file (/etc/hosts) and name. Any
// other name counts as public: where it resolves is decided when the connection is made (or
// by the proxy, which does the resolving).
bool isInternalHost(std::string_view host);

// Whether a host name is this machine's or the local network's by definition: "localhost" and
// names under it; `machineName` (and its first label); a name that `hostsText` (in the hosts
// file's form) gives an internal address; and a name holding an internal IPv4 address written
// out, "127.0.0.1.example", "app.10.0.0.1.example" or "127-0-0-1.example", which the wildcard
// name services answer with that address. Letter case and a trailing dot do not count.
bool isLocalName(std::string_view name, std::string_view hostsText, std::string_view machineName);

}  // namespace sowmere::net
