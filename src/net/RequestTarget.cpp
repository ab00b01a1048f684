/*
 * Turns a caller's URL into the string the HTTP client is given. It cuts the fragment, requires an
 * http or https scheme (in any letter case) with a host after "://", and refuses a blank or
 * control byte in the scheme-and-host part. In the rest it percent-encodes such bytes; the scheme
 * keeps its written case.
 */
#include "net/RequestTarget.h"

#include <algorithm>

namespace sowmere::net {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlankOrControl(unsigned char byte) { return byte <= 0x20 || byte == 0x7F; }

}  // namespace

std::optional<std::string> requestUrl(std::string_view url) {
    url = url.substr(0, url.find('#'));
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    std::string scheme(url.substr(0, schemeEnd));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), lowerAscii);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const auto authorityEnd = std::min(url.find_first_of("/?", schemeEnd + 3), url.size());
    if (authorityEnd == schemeEnd + 3) return std::nullopt;
    const std::string_view authority = url.substr(0, authorityEnd);
    if (std::any_of(authority.begin(), authority.end(),
                    [](char c) { return isBlankOrControl(static_cast<unsigned char>(c)); }))
        return std::nullopt;

    std::string result(authority);
    result.reserve(url.size() + 16);
    for (unsigned char byte : url.substr(authorityEnd)) {
        // The test covers 0x00 to 0x20 and 0x7F, so a space becomes "%20", a tab "%09" and DEL
        // "%7F"; bytes from 0x80 up, GBK included, are copied as they are.
        if (isBlankOrControl(byte)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 0x0F];
        } else {
            result += static_cast<char>(byte);
        }
    }
    return result;
}

}  // namespace sowmere::net
