// The page fetcher: HTTP GET through libcurl, bounded, its body turned into text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/PageSource.h"
#include "text/Text.h"

namespace sowmere::net {

using text::Bytes;

// Bounds that keep a bad server from freezing the program or exhausting its memory. Whatever
// ends a fetch early (stall, floor, deadline, cap), the bytes received so far are the result,
// unless `cutOffIsFailure` says otherwise.
struct FetchLimits {
    std::chrono::milliseconds connectTimeout{30'000};
    // Give up when no byte arrives for this long.
    std::chrono::milliseconds stallTimeout{60'000};
    // The low-speed floor: once a fetch has run this long, fewer than lowSpeedBytes arriving
    // within the last lowSpeedWindow ends it. The window is as long as the stall limit, so a
    // server may still pause that long once and then send the page; a server dripping a byte
    // now and then is cut off at the window's end instead of at the deadline.
    std::chrono::milliseconds lowSpeedWindow{60'000};
    std::size_t lowSpeedBytes = 16u << 10;  // 16 KiB a minute: about 270 bytes a second
    // No fetch runs longer than this, whatever the server does. Two minutes: a 30 s connect
    // plus a 60 s stall still leave half a minute to read a page; a real result page of a few
    // hundred KB arrives in seconds even on a slow line, so only a broken or hostile server gets
    // here, and a run of a thousand pages is not held up by one such server for more than that.
    std::chrono::milliseconds deadline{120'000};
    // Reading stops here.
    std::size_t maxBodyBytes = 64u << 20;
    long maxRedirects = 10;
    // A fetch cut off by time (stall, floor, deadline) or broken off by the server gives nothing
    // instead of what had arrived: for a small file a part is not the file, and nothing is what
    // the caller retries. The cap is no such cut: it ends the body at the same byte every time,
    // so a retry would only fetch the same again, and what fits stays the result.
    bool cutOffIsFailure = false;
    // How often the waiting hook is called while a fetch waits for the server.
    std::chrono::milliseconds waitHookInterval{25};
    // The proxy every fetch goes through ("http://host:port", "socks5h://user:pw@host:port");
    // empty: the system's proxy configuration (http_proxy, https_proxy, no_proxy).
    std::string proxy;
};

// The limits of the maker's two small files (the update file and the announcement): ten
// seconds, so that the eleven tries of a dead server cost start-up about two minutes, and
// 1 MiB, a thousand times the few hundred bytes these files hold. A body over that is not the
// maker's file; reading it whole would only cost memory and time at every start. A file cut
// off by time counts as not fetched: an update file cut short by its deadline would otherwise
// read as one without the version and end the program with a false update notice.
FetchLimits smallFileLimits();

// What the waiting hook answers: wait on, or give the fetch up at once (it then gives empty
// bytes, whatever had arrived).
enum class WaitAnswer { KeepWaiting, Abandon };

// HTTP GET over one client for the whole process, opened by the first fetch. Follows the
// system's proxy configuration (http_proxy, https_proxy, no_proxy), sends GBK bytes of the URL
// as written, returns the body whatever the status, and empty bytes when nothing arrived.
//
// Redirects are followed, except from a public host (a name, or a public address) to an
// internal one: what a service on this machine or the local network answers must not come back
// as an engine's page. The first request goes wherever its URL says. A redirect's target is
// refused when its host is internal by name or address (isInternalHost); and where the client
// resolves the name itself (no proxy), when the address it is about to connect to is internal
// (isInternalAddress), so a public-looking name that resolves to this machine is caught too.
// Through a proxy the proxy resolves the name; its own address passes, so an engine reached
// through a loopback proxy still works.
//
// What one fetch costs, for a page of a few hundred KB from a loopback server: the kernel's
// copy into libcurl's receive buffer, one copy from there into the fetcher's receive buffer
// (kept between fetches, so it does not grow again), and, for fetchPage, the one conversion
// pass that reads that buffer and writes the GBK result; no thread is started when the proxy
// or host is a numeric address, and a host name is resolved on a thread at most once a minute
// (libcurl's name cache in the kept client). The options, the headers and the cookie store are
// set up once, at the first fetch; each fetch sets only its URL and its limits. Measured on
// loopback: about 0.4 ms of CPU for an engine-shaped page of 370 KB, most of it the conversion;
// a fresh buffer per fetch cost seven times that, in page faults of newly mapped memory.
class PageFetcher final : public PageSource {
public:
    explicit PageFetcher(FetchLimits limits = {}, FetchLimits smallLimits = smallFileLimits());
    ~PageFetcher() override;
    PageFetcher(const PageFetcher&) = delete;
    PageFetcher& operator=(const PageFetcher&) = delete;

    Bytes fetchBytes(std::string_view url) override;
    Bytes fetchBytesFrom(std::string_view url, std::string_view referer) override;
    Text fetchText(std::string_view url) override;
    Text fetchPage(std::string_view url) override;
    Text fetchPageAs(std::string_view url, std::string_view userAgent) override;
    Text fetchSmallText(std::string_view url) override;
    FetchReport lastFetch() const override { return m_report; }

    // Called about every waitHookInterval while a fetch waits for the server, on the fetching
    // thread; the window layer lets windows repaint and be closed there. Null: none.
    void setWaitHook(std::function<WaitAnswer()> hook) { m_waitHook = std::move(hook); }

    // Answers names from this list, in libcurl's "host:port:address" form, instead of asking
    // the name service; from the next fetch on. The tests stand in with it for a name server
    // that answers a public-looking name with an internal address.
    void pinAddresses(std::vector<std::string> entries);

private:
    struct Client;
    // Fetches into the client's receive buffer; false when nothing is to be returned.
    bool receive(std::string_view url, const FetchLimits& limits);

    FetchLimits m_limits;
    FetchLimits m_smallLimits;
    std::function<WaitAnswer()> m_waitHook;
    std::unique_ptr<Client> m_client;
    std::string m_userAgent;  // for the fetch in progress; empty: the fixed one
    std::string m_referer;    // for the fetch in progress; empty: none
    std::vector<std::string> m_pins;
    bool m_pinsChanged = false;
    FetchReport m_report;
};

}  // namespace sowmere::net
