// The URL as handed to the HTTP client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sowmere::net {

// The URL as handed to the HTTP client: the fragment cut off, and a blank or control byte in
// the path or query percent-encoded, since sent raw it would end the request line early or
// start a header of the caller's making. Every other byte goes as written, GBK bytes included.
// Empty when the URL is not an http or https URL with a host, or when the scheme and host part
// holds a blank or control byte (such a host cannot be reached and is not rewritten).
std::optional<std::string> requestUrl(std::string_view url);

}  // namespace sowmere::net
