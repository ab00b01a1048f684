/*
 * Checks proxy URLs, reads a proxy file, and prepares a URL for messages or for use.
 * proxyUrlProblem walks a URL by hand (scheme, optional user part, host, port) and returns a
 * Refusal naming the first problem it finds. readProxyList splits the bytes into lines, skips
 * blanks and comments, checks each URL with proxyUrlProblem and drops repeats. proxyLabel strips
 * the password for display. withProxyPassword puts a percent-escaped password, kept off the
 * command line, into a URL that names only a user.
 */
#include "cli/options/ProxyList.h"

#include <algorithm>
#include <cctype>

namespace sowmere::cli {
namespace {

// These are compared with the lowercased start of the URL, so they must stay lowercase.
constexpr std::string_view kSchemes[] = {"http://", "https://", "socks5h://"};

// Bytes allowed in a host without brackets; '%', ':' and any non-ASCII byte fail the check.
bool hostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Only spaces and tabs are trimmed; the caller strips a CR first.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

}  // namespace

Refusal proxyUrlProblem(std::string_view url) {
    std::string_view rest;
    for (std::string_view scheme : kSchemes) {
        if (url.size() >= scheme.size()) {
            std::string lower(url.substr(0, scheme.size()));
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (lower == scheme) {
                rest = url.substr(scheme.size());
                break;
            }
        }
    }
    if (rest.data() == nullptr) return "not an http://, https:// or socks5h:// proxy URL";
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    for (char c : rest) {
        // Bytes 0x00 to 0x20 and DEL are refused, so a space or tab inside a URL is refused too.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return "a proxy URL holds no spaces or control characters";
        }
    }
    // The user and password end at the last "@": a password may hold one.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = rest.substr(0, at);
        // A leading ':' means a password with no user, as in ":pw@host".
        if (user.empty() || user.front() == ':') return "a user name is missing before '@'";
        rest = rest.substr(at + 1);
    }
    std::string_view host = rest;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        // A close at index 1 is the empty "[]".
        if (close == std::string_view::npos || close == 1) return "an IPv6 address lacks its ']'";
        for (char c : rest.substr(1, close - 1)) {
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
                return "not an IPv6 address between '[' and ']'";
            }
        }
        // The host keeps its brackets; the bracket test below skips hostChar for it.
        host = rest.substr(0, close + 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "only a port may follow the host";
            port = after.substr(1);
            if (port.empty()) return "a port is missing after ':'";
        }
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) return "a port is missing after ':'";
    }
    if (host.empty()) return "the proxy's host is missing";
    if (host.front() != '[' && !std::all_of(host.begin(), host.end(), hostChar)) {
        return "the host holds a character a host name cannot hold";
    }
    if (!port.empty()) {
        // At most five digits keeps stol within range and never throws; "65536" then fails the
        // range test, and "080" passes as 80.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return "the port is not a number";
        }
        const long number = std::stol(std::string(port));
        if (number < 1 || number > 65535) return "the port is not between 1 and 65535";
    }
    return {};
}

Checked<std::vector<std::string>> readProxyList(std::string_view bytes) {
    std::vector<std::string> proxies;
    std::size_t lineNumber = 0;
    while (!bytes.empty()) {
        ++lineNumber;
        const auto end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        // A last line without '\n' is still read, and a final '\n' ends the loop without an extra
        // empty line.
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        if (const Refusal problem = proxyUrlProblem(line)) {
            // lineNumber also counts skipped lines, so the number given is the line's place in the
            // file.
            return Refusal("line " + std::to_string(lineNumber) + ": " + problem.why());
        }
        const std::string url(line);
        if (std::find(proxies.begin(), proxies.end(), url) == proxies.end()) proxies.push_back(url);
    }
    // A file of only blanks and comments is refused as well.
    if (proxies.empty()) return Refusal("no proxy in it");
    return proxies;
}

std::string proxyLabel(std::string_view url) {
    // Without a scheme (a mistyped --proxy, an http_proxy of "user:pw@host:port") the user
    // part starts the text.
    const auto scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto at = url.rfind('@');
    // No '@' after the scheme means there is no user part, and the URL is shown unchanged.
    if (at == std::string_view::npos || at < start) return std::string(url);
    const std::string_view user = url.substr(start, at - start);
    return std::string(url.substr(0, start)) + std::string(user.substr(0, user.find(':'))) + "@" +
           std::string(url.substr(at + 1));
}

std::string withProxyPassword(std::string_view url, const char* password) {
    if (password == nullptr || *password == '\0') return std::string(url);
    const auto scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto at = url.rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(url);
    const std::string_view user = url.substr(start, at - start);
    // An empty user, or one that already has a password, leaves the URL as given.
    if (user.empty() || user.find(':') != std::string_view::npos) return std::string(url);
    // Every byte escaped: the client reads the user part decoded, so any byte of the password
    // (":", "@", "/") reaches the proxy as it is.
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    // Each byte becomes %XX from its two nibbles, for example "a:" becomes "%61%3A".
    for (const unsigned char c : std::string_view(password)) {
        escaped += '%';
        escaped += kHex[c >> 4];
        escaped += kHex[c & 15];
    }
    return std::string(url.substr(0, at)) + ":" + escaped + std::string(url.substr(at));
}

}  // namespace sowmere::cli
