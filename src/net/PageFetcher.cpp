#include "net/PageFetcher.h"

#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/AddressRanges.h"
#include "net/RequestTarget.h"
#include "text/CodePage.h"

// What goes on the wire for "http://host:8080/s?wd=<GBK bytes>#top", directly:
//
//   GET /s?wd=<GBK bytes> HTTP/1.0
//   Host: host:8080
//   User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)
//   Accept: */*
//
// and through a proxy the same with the absolute URL on the request line; an HTTPS URL through a
// proxy first sends "CONNECT host:443 HTTP/1.1" with Host and User-Agent. Nothing else: no
// Referer (also not on redirects), no Accept-Encoding, no Proxy-Connection, no Connection; a
// Cookie line only when a server of this process has set one that matches; an Authorization
// line only when the URL carries a user name.

namespace sowmere::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// The receive buffer is kept between fetches so that it stops growing once it holds a page; a
// buffer grown past this by an unusually large body is given back before the next fetch.
constexpr std::size_t kKeptBufferBytes = 8u << 20;

// curl_global_init is retried until it succeeds once; it is never undone, since the client is
// kept to the end of the process.
bool initialiseLibrary() {
    static std::mutex mutex;
    static bool done = false;
    std::lock_guard lock(mutex);
    if (!done) done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return done;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The host of `location` read against `base` (a relative location keeps the base's host);
// empty when the location cannot be read as a URL.
std::string redirectHost(const char* base, const std::string& location) {
    CURLU* url = curl_url();
    if (!url) return {};
    std::string host;
    char* part = nullptr;
    if (curl_url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part)
        host = part;
    curl_free(part);
    curl_url_cleanup(url);
    return host;
}

std::string currentHost(CURL* easy) {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
        return {};
    return redirectHost(effective, effective);
}

// One fetch in progress: the body so far in the client's buffer, the cap on it, what arrived
// and when, and the redirect being answered.
struct Transfer {
    CURL* easy = nullptr;
    std::string* body = nullptr;
    std::size_t maxBodyBytes = 0;
    std::size_t arrived = 0;  // header and body bytes
    Clock::time_point lastArrival;
    int status = 0;
    std::string location;
    bool refusedRedirect = false;
    bool capped = false;  // the body reached the cap and the transfer was ended there
    // The hop in hand was reached by a redirect from a public host: its connection must not go
    // to an internal address, unless that is the proxy's.
    bool guardConnect = false;
    bool refusedConnect = false;  // a guarded hop was kept from an internal address
    bool proxyError = false;      // the response in hand is a proxy's own error page
    std::string proxy;            // the fetcher's own proxy; empty: the environment's
};

// The proxy libcurl takes from the environment for a URL of `scheme`, as it reads it:
// "<scheme>_proxy", then (except for http) the same in capitals, then all_proxy and ALL_PROXY;
// the first one set counts, and an empty one means none.
std::string proxyFor(std::string_view scheme) {
    std::string name(scheme);
    name += "_proxy";
    std::vector<std::string> names{name};
    if (name != "http_proxy") {
        std::string upper = name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        names.push_back(upper);
    }
    names.push_back("all_proxy");
    names.push_back("ALL_PROXY");
    for (const std::string& variable : names) {
        if (const char* value = std::getenv(variable.c_str())) return value;
    }
    return {};
}

// Whether `address` (with its port) is where the proxy for `url` listens: `ownProxy`, or when it
// is empty the environment's. The proxy's name is resolved here, which happens only for a
// guarded hop that connects to an internal address.
bool isProxyAddress(const sockaddr* address, const char* url, const std::string& ownProxy) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    std::string scheme = "http";
    char* part = nullptr;
    if (url && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part)
        scheme = part;
    curl_free(part);
    part = nullptr;
    std::string proxy = ownProxy.empty() ? proxyFor(scheme) : ownProxy;
    // Without a scheme libcurl takes a proxy for an HTTP one.
    if (!proxy.empty() && proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    std::string host;
    std::string port;
    if (!proxy.empty() && curl_url_set(parsed, CURLUPART_URL, proxy.c_str(), 0) == CURLUE_OK) {
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) host = part;
        curl_free(part);
        part = nullptr;
        if (curl_url_get(parsed, CURLUPART_PORT, &part, 0) == CURLUE_OK && part) port = part;
        curl_free(part);
        part = nullptr;
        // libcurl's default proxy port, and that of an HTTPS proxy.
        if (port.empty()) {
            char* proxyScheme = nullptr;
            curl_url_get(parsed, CURLUPART_SCHEME, &proxyScheme, 0);
            port = proxyScheme && std::strcmp(proxyScheme, "https") == 0 ? "443" : "1080";
            curl_free(proxyScheme);
        }
    }
    curl_url_cleanup(parsed);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty()) return false;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool same = false;
    for (const addrinfo* a = found; a && !same; a = a->ai_next) {
        if (a->ai_family != address->sa_family) continue;
        if (a->ai_family == AF_INET) {
            const auto* x = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            const auto* y = reinterpret_cast<const sockaddr_in*>(address);
            same = x->sin_port == y->sin_port &&
                   std::memcmp(&x->sin_addr, &y->sin_addr, sizeof x->sin_addr) == 0;
        } else if (a->ai_family == AF_INET6) {
            const auto* x = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            const auto* y = reinterpret_cast<const sockaddr_in6*>(address);
            same = x->sin6_port == y->sin6_port &&
                   std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
        }
    }
    freeaddrinfo(found);
    return same;
}

// Opens each socket libcurl connects with. A hop reached by a redirect from a public host is
// checked here, on the address really connected to, whatever name led there: when libcurl
// resolved the name itself, no connection to an internal address is made (libcurl goes on to
// the name's next address, if any, and the fetch gives nothing when none is left). The proxy's
// own address passes: through a proxy, the proxy resolves the name, and only the name rule of
// isInternalHost applies.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer && transfer->guardConnect && isInternalAddress(&address->addr)) {
        char* url = nullptr;
        curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
        if (!isProxyAddress(&address->addr, url, transfer->proxy)) {
            transfer->refusedConnect = true;
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t onBody(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastArrival = Clock::now();
    transfer.arrived += size;
    std::string& body = *transfer.body;
    const std::size_t room = transfer.maxBodyBytes - body.size();
    if (size > room) {
        // At the cap: keep what fits and end the transfer (a short count stops libcurl).
        body.append(data, room);
        transfer.capped = true;
        return 0;
    }
    body.append(data, size);
    return size;
}

// Watches each response's status and Location; at the end of a redirect's header block the
// target is checked before libcurl follows it.
std::size_t onHeader(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastArrival = Clock::now();
    transfer.arrived += size;
    const std::string_view line(data, size);
    if (startsWithIgnoringCase(line, "http/")) {
        const auto blank = line.find(' ');
        transfer.status = 0;
        for (std::size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9' && transfer.status < 1000; ++i)
            transfer.status = transfer.status * 10 + (line[i] - '0');
        transfer.location.clear();
        transfer.proxyError = false;
    } else if (startsWithIgnoringCase(line, "x-squid-error:") ||
               (startsWithIgnoringCase(line, "proxy-status:") &&
                line.find("error=") != std::string_view::npos)) {
        // A proxy that could not reach the server says so in these headers of its own page.
        transfer.proxyError = true;
    } else if (startsWithIgnoringCase(line, "location:")) {
        transfer.location = std::string(trimmed(line.substr(9)));
    } else if (trimmed(line).empty() && transfer.status >= 300 && transfer.status < 400 &&
               transfer.status != 304 && !transfer.location.empty()) {
        // From a public host to an internal one: refused, and the fetch gives nothing. A host
        // that is itself internal (a development server on this machine) may redirect anywhere.
        const std::string from = currentHost(transfer.easy);
        char* effective = nullptr;
        curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
        const std::string to = effective ? redirectHost(effective, transfer.location) : "";
        const bool fromPublic = !isInternalHost(from);
        if (fromPublic && (to.empty() || isInternalHost(to))) {
            transfer.refusedRedirect = true;
            return 0;
        }
        transfer.guardConnect = fromPublic;
    }
    return size;
}

template <typename Duration>
int pollMilliseconds(Duration wait) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

}  // namespace

FetchLimits smallFileLimits() {
    FetchLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(10'000);
    limits.deadline = std::chrono::milliseconds(10'000);
    limits.maxBodyBytes = 1u << 20;
    limits.cutOffIsFailure = true;
    return limits;
}

// The process's HTTP client: one easy handle (it holds the options and the cookies received)
// driven by a multi handle (it holds the name cache), so that the fetch loop can watch its
// limits to the millisecond and call the waiting hook while the server is silent.
struct PageFetcher::Client {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* pins = nullptr;  // see pinAddresses
    std::string buffer;          // the body of the fetch in hand
    bool busy = false;           // a fetch is in progress (a waiting hook must not start another)

    ~Client() {
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        curl_slist_free_all(pins);
    }

    static std::unique_ptr<Client> open(long maxRedirects, const std::string& proxy) {
        if (!initialiseLibrary()) return nullptr;
        auto client = std::make_unique<Client>();
        client->easy = curl_easy_init();
        client->multi = curl_multi_init();
        if (!client->easy || !client->multi) return nullptr;
        // "Accept: */*" is libcurl's own default line. The empty "Proxy-Connection:" keeps
        // libcurl from adding its keep-alive line when it talks to a proxy, both on a plain
        // request and on the CONNECT that opens a tunnel for HTTPS.
        client->headers = curl_slist_append(nullptr, "Proxy-Connection:");
        if (!client->headers) return nullptr;
        CURL* e = client->easy;
        bool ok = true;
        auto set = [&](CURLoption option, auto value) {
            ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
        };
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        set(CURLOPT_USERAGENT, kUserAgent);
        set(CURLOPT_HTTPHEADER, client->headers);
        set(CURLOPT_PROXYHEADER, client->headers);
        set(CURLOPT_PATH_AS_IS, 1L);  // "/a/../b" goes as written, like every other byte
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, maxRedirects);
        set(CURLOPT_AUTOREFERER, 0L);
        set(CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory, for the life of the handle
        // Every fetch opens its own connection and closes it when done.
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
        set(CURLOPT_WRITEFUNCTION, &onBody);
        set(CURLOPT_HEADERFUNCTION, &onHeader);
        set(CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
        // Without CURLOPT_PROXY libcurl reads http_proxy, https_proxy, all_proxy and no_proxy
        // from the environment for every new connection, which is the system's proxy rule here.
        // A proxy of the caller's own goes for every host, no_proxy or not.
        if (!proxy.empty()) {
            set(CURLOPT_PROXY, proxy.c_str());
            set(CURLOPT_NOPROXY, "");
        }
        if (!ok) return nullptr;
        return client;
    }
};

PageFetcher::PageFetcher(FetchLimits limits, FetchLimits smallLimits)
    : m_limits(limits), m_smallLimits(smallLimits) {}

PageFetcher::~PageFetcher() = default;

bool PageFetcher::receive(std::string_view url, const FetchLimits& limits) {
    m_report = FetchReport{};
    auto fail = [this](const char* why) {
        m_report.failure = why;
        return false;
    };
    if (m_client) m_client->buffer.clear();
    if (url.empty()) return fail("no address");
    const std::optional<std::string> target = requestUrl(url);
    if (!target) return fail("not an http or https address");
    // A failed opening is tried again next time.
    if (!m_client) m_client = Client::open(m_limits.maxRedirects, m_limits.proxy);
    if (!m_client) return fail("the HTTP client could not be set up");
    if (m_client->busy) return fail("another fetch is in progress");

    Client& client = *m_client;
    if (m_pinsChanged) {
        curl_slist* pins = nullptr;
        for (const std::string& pin : m_pins) {
            curl_slist* more = curl_slist_append(pins, pin.c_str());
            if (!more) break;
            pins = more;
        }
        if (curl_easy_setopt(client.easy, CURLOPT_RESOLVE, pins) != CURLE_OK) {
            curl_slist_free_all(pins);
            return fail("the HTTP client could not be set up");
        }
        curl_slist_free_all(client.pins);
        client.pins = pins;
        m_pinsChanged = false;
    }
    if (client.buffer.capacity() > kKeptBufferBytes) std::string().swap(client.buffer);
    CURL* easy = client.easy;
    CURLM* multi = client.multi;
    const auto start = Clock::now();
    Transfer transfer;
    transfer.easy = easy;
    transfer.proxy = m_limits.proxy;
    transfer.body = &client.buffer;
    transfer.maxBodyBytes = limits.maxBodyBytes;
    transfer.lastArrival = start;
    const char* userAgent = m_userAgent.empty() ? kUserAgent : m_userAgent.c_str();
    if (curl_easy_setopt(easy, CURLOPT_URL, target->c_str()) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_REFERER, m_referer.empty() ? nullptr : m_referer.c_str()) !=
            CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connectTimeout.count())) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, limits.maxRedirects) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer) != CURLE_OK ||
        curl_multi_add_handle(multi, easy) != CURLM_OK)
        return fail("the HTTP client could not be set up");
    client.busy = true;
    // Whatever way the fetch is left (an exception from the waiting hook included), the handle
    // is taken off the multi handle, which closes the connection, and the client is free again.
    struct Release {
        Client& client;
        bool done = false;
        void operator()() {
            if (done) return;
            done = true;
            curl_multi_remove_handle(client.multi, client.easy);
            curl_easy_setopt(client.easy, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(client.easy, CURLOPT_HEADERDATA, nullptr);
            curl_easy_setopt(client.easy, CURLOPT_OPENSOCKETDATA, nullptr);
            client.busy = false;
        }
        ~Release() { (*this)(); }
    } release{client};

    // The limits are watched here rather than by libcurl, whose own checks run once a second:
    // the stall clock starts with the fetch and restarts with every header or body byte; the
    // floor compares what arrived within the last window, sampled once a second; the deadline
    // counts from the start. Between checks the thread sleeps in the poll until a byte arrives,
    // the next limit falls due or the waiting hook is due.
    const auto deadline = start + limits.deadline;
    std::deque<std::pair<Clock::time_point, std::size_t>> samples{{start, 0}};
    auto hookDue = start + limits.waitHookInterval;
    bool abandoned = false;
    bool whole = false;            // the transfer ran to its end without an error, or to the cap
    const char* cutOff = nullptr;  // why the loop ended the transfer, when it did
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            cutOff = "the HTTP client failed";
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    result = message->data.result;
                    whole = result == CURLE_OK || (transfer.capped && result == CURLE_WRITE_ERROR);
                }
            }
            break;
        }
        auto now = Clock::now();
        if (now >= deadline) {
            cutOff = "the fetch ran past its deadline";
            break;
        }
        if (now - transfer.lastArrival >= limits.stallTimeout) {
            cutOff = "the server sent nothing for too long";
            break;
        }
        if (now - samples.back().first >= std::chrono::seconds(1))
            samples.emplace_back(now, transfer.arrived);
        while (samples.size() > 1 && samples[1].first <= now - limits.lowSpeedWindow)
            samples.pop_front();
        if (now - start >= limits.lowSpeedWindow &&
            transfer.arrived - samples.front().second < limits.lowSpeedBytes) {
            cutOff = "the server sent too slowly";
            break;
        }
        if (m_waitHook && now >= hookDue) {
            if (m_waitHook() == WaitAnswer::Abandon) {
                abandoned = true;
                break;
            }
            now = Clock::now();
            hookDue = now + limits.waitHookInterval;
        }
        auto wait = std::min({deadline - now, transfer.lastArrival + limits.stallTimeout - now,
                              Clock::duration(std::chrono::seconds(1))});
        if (m_waitHook) wait = std::min(wait, hookDue - now);
        if (curl_multi_poll(multi, nullptr, 0, pollMilliseconds(wait), nullptr) != CURLM_OK) {
            cutOff = "the HTTP client failed";
            break;
        }
    }
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        m_report.httpStatus = status;
    long redirects = 0;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK)
        m_report.redirects = redirects;
    const char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        m_report.finalUrl = effective;
    m_report.proxyError = transfer.proxyError;
    release();
    m_report.answered = whole && !abandoned && !transfer.refusedRedirect;
    if (abandoned)
        m_report.failure = "abandoned";
    else if (transfer.refusedRedirect || (transfer.refusedConnect && !whole))
        m_report.failure = "a redirect to an internal address was refused";
    else if (cutOff)
        m_report.failure = cutOff;
    else if (!whole)
        m_report.failure =
            result == CURLE_OK ? "the transfer ended early" : curl_easy_strerror(result);
    // However the transfer ended (done, failed, cut off, stalled, slow, late, capped), the body
    // received so far is the result; an abandoned fetch or a refused redirect gives nothing, and
    // so does one cut off or broken off where the limits count that as a failure.
    if (abandoned || transfer.refusedRedirect || (transfer.refusedConnect && !whole) ||
        (limits.cutOffIsFailure && !whole)) {
        client.buffer.clear();
        return false;
    }
    return true;
}

void PageFetcher::pinAddresses(std::vector<std::string> entries) {
    m_pins = std::move(entries);
    m_pinsChanged = true;
}

Bytes PageFetcher::fetchBytes(std::string_view url) {
    if (!receive(url, m_limits)) return {};
    return std::move(m_client->buffer);
}

Text PageFetcher::fetchText(std::string_view url) {
    if (!receive(url, m_limits)) return {};
    return text::bytesToText(std::move(m_client->buffer));
}

Text PageFetcher::fetchSmallText(std::string_view url) {
    if (!receive(url, m_smallLimits)) return {};
    return text::bytesToText(std::move(m_client->buffer));
}

// The page is converted straight out of the receive buffer, which stays for the next fetch.
Text PageFetcher::fetchPage(std::string_view url) {
    if (!receive(url, m_limits)) return {};
    std::string_view body = m_client->buffer;
    body = body.substr(0, body.find('\0'));
    return text::utf8ToLocal(body);
}

namespace {

// A header's value holding a line break would start a header of the caller's making.
bool usableHeaderValue(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    });
}

}  // namespace

Bytes PageFetcher::fetchBytesFrom(std::string_view url, std::string_view referer) {
    // An unusable referer (a line break in it) sends none.
    m_referer = usableHeaderValue(referer) ? std::string(referer) : std::string();
    struct Restore {
        std::string& referer;
        ~Restore() { referer.clear(); }
    } restore{m_referer};
    return fetchBytes(url);
}

Text PageFetcher::fetchPageAs(std::string_view url, std::string_view userAgent) {
    // An unusable user agent, and the empty one, leave the fixed user agent in place.
    const bool usable = usableHeaderValue(userAgent);
    m_userAgent = usable ? std::string(userAgent) : std::string();
    struct Restore {
        std::string& userAgent;
        ~Restore() { userAgent.clear(); }
    } restore{m_userAgent};
    return fetchPage(url);
}

}  // namespace sowmere::net
