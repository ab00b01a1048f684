#include "redis/QueueAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sowmere::redis {

namespace {

// Accepts only a whole decimal text within [low, high]. The check that `end` reaches the text's
// end refuses trailing characters, and the five-character cap keeps out long digit runs. When the
// range check fails, `value` already holds the parsed number, so callers use it only after a true
// result.
bool number(std::string_view text, int low, int high, int& value) {
    if (text.empty() || text.size() > 5) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// Allows only letters, digits, '-', '.' and '_', so no ':', '@' or '[' can reach a plain host;
// describe relies on this to tell an IPv6 host by its ':'.
bool hostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Bytes from '!' to '~' except '/', '{' and '}'. The space and control bytes fail the first bound,
// and bytes of 0x80 and above fail one bound or the other, whether char is signed or not.
bool nameCharacter(char c) { return c > ' ' && c < 0x7F && c != '/' && c != '{' && c != '}'; }

}  // namespace

std::optional<QueueAddress> parseQueueAddress(std::string_view text, std::string& error) {
    constexpr std::string_view scheme = "redis://";
    // substr clamps to the text's length, so a text shorter than the scheme compares unequal
    // instead of throwing.
    if (text.substr(0, scheme.size()) != scheme) {
        error = "a queue address starts with redis://";
        return std::nullopt;
    }
    text.remove_prefix(scheme.size());
    // Only the first slash ends the authority, and later slashes stay in the path: 'h:1/3/jobs'
    // gives authority 'h:1' and path '3/jobs'.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        error = "a queue address ends with /NAME, the batch's name";
        return std::nullopt;
    }
    std::string_view authority = text.substr(0, slash);
    std::string_view path = text.substr(slash + 1);

    // Only the authority is checked here, so an '@' in the batch's name is allowed.
    if (authority.find('@') != std::string_view::npos) {
        error = "user names and passwords are not taken in a queue address";
        return std::nullopt;
    }
    QueueAddress address;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        // close == 1 means empty brackets, '[]'.
        if (close == std::string_view::npos || close == 1) {
            error = "an IPv6 host is written in brackets, [::1]";
            return std::nullopt;
        }
        address.host = std::string(authority.substr(1, close - 1));
        in6_addr parsed{};
        if (::inet_pton(AF_INET6, address.host.c_str(), &parsed) != 1) {
            error = "the host in brackets is not an IPv6 address";
            return std::nullopt;
        }
        // Anything after ']' must be ':PORT'. So '[::1]x' is refused, and '[::1]' alone keeps the
        // default port.
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "after the bracketed host comes :PORT or /";
                return std::nullopt;
            }
            port = rest.substr(1);
            if (port.empty()) {
                error = "the port after : is missing";
                return std::nullopt;
            }
        }
    } else {
        // A plain host is split at its first colon. An unbracketed '::1' leaves an empty host,
        // which is refused below as missing.
        const std::size_t colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) {
                error = "the port after : is missing";
                return std::nullopt;
            }
        }
        if (address.host.size() > 253) {
            error = "the host name is longer than 253 characters";
            return std::nullopt;
        }
        for (char c : address.host) {
            if (!hostCharacter(c)) {
                error =
                    "the host holds a character a host name cannot (user names and "
                    "passwords are not taken)";
                return std::nullopt;
            }
        }
    }
    if (address.host.empty()) {
        error = "the host is missing";
        return std::nullopt;
    }
    // An empty port here means none was typed, so the default 6379 stays.
    if (!port.empty() && !number(port, 1, 65535, address.port)) {
        error = "the port is not a number from 1 to 65535";
        return std::nullopt;
    }

    // Only the path's first segment can be a database: 'h/3/jobs' gives db 3 and name 'jobs'. With
    // 'h/3/a/b' the name is 'a/b', which the character check refuses for its slash.
    const std::size_t next = path.find('/');
    if (next != std::string_view::npos) {
        if (!number(path.substr(0, next), 0, 15, address.db)) {
            error = "the database is not a number from 0 to 15";
            return std::nullopt;
        }
        path.remove_prefix(next + 1);
    }
    // 'h/3/' leaves an empty name.
    if (path.empty()) {
        error = "the batch's name after the last / is missing";
        return std::nullopt;
    }
    if (path.size() > 200) {
        error = "the batch's name is longer than 200 characters";
        return std::nullopt;
    }
    for (char c : path) {
        if (!nameCharacter(c)) {
            error =
                "the batch's name holds a blank, a slash, a brace or a character outside "
                "printable ASCII";
            return std::nullopt;
        }
    }
    address.name = std::string(path);
    return address;
}

std::string withoutPassword(std::string_view typed) {
    const std::size_t scheme = typed.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(typed.find_first_of("/?#", start), typed.size());
    const std::size_t at = typed.substr(0, end).rfind('@');
    // If there is no '@' in the span, or it lies before the scheme's end, the text is returned as
    // typed.
    if (at == std::string_view::npos || at < start) return std::string(typed);
    const std::string_view userInfo = typed.substr(start, at - start);
    const std::size_t colon = userInfo.find(':');
    std::string shown(typed.substr(0, start));
    // The user name and its colon are kept. A lone password is replaced whole.
    if (colon != std::string_view::npos) shown += userInfo.substr(0, colon + 1);
    shown += "***";
    shown += typed.substr(at);
    return shown;
}

std::string describe(const QueueAddress& address) {
    // For parsed addresses, a ':' can come only from the bracketed form, since a plain host cannot
    // hold one.
    const bool v6 = address.host.find(':') != std::string::npos;
    std::string text = "redis://";
    text += v6 ? "[" + address.host + "]" : address.host;
    // The port is always written, even the default one, while database 0 is left out.
    text += ":" + std::to_string(address.port);
    if (address.db != 0) text += "/" + std::to_string(address.db);
    text += "/" + address.name;
    return text;
}

}  // namespace sowmere::redis
