#pragma once

#include <string_view>

namespace sowmere::net {

// Whether a URL's host names this machine or the local network: "localhost" and names under
// it, and literal IPv4 or IPv6 addresses in the loopback, unspecified, private, shared
// (carrier-grade NAT), link-local and unique-local ranges, IPv4 addresses mapped into IPv6
// included. An IPv6 literal may come in brackets and with a zone. Any other name counts as
// public: where it resolves is not known here (a proxy may do the resolving).
bool isInternalHost(std::string_view host);

}  // namespace sowmere::net
