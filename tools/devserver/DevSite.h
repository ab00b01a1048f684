// The development site: the engines' and the maker's pages, made on the fly.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sowmere::devserver {

enum class Engine { Baidu, Haosou, Sogou, Youdao, Bing };

// The engine whose web-search host this is, if any.
std::optional<Engine> engineForHost(std::string_view host);

// The engine's result page for a query, in UTF-8 and in the engine's own markup: a result
// count, now and then the withheld-results notice, and a block of related searches (two blocks
// for Baidu), long-tail ones among them. The same query always gives the same page.
std::string resultPage(Engine engine, std::string_view queryUtf8);

// The engines whose search-box dropdown the site answers, each at its own host, and the sources
// of a dropdown alone.
enum class Dropdown { Baidu, Haosou, Sogou, Bing, Taobao, Jd, Bilibili, Zhihu, BaiduMobile };

// A typed text holding this gets an answer of the wrong shape from the sources of a dropdown
// alone, for their failure path.
inline constexpr std::string_view kMalformedDropdownText = "坏答案";

// The dropdown's suggestions for a typed text (UTF-8): mostly the text with a word after it, now
// and then an unrelated one; the same text always gives the same list.
std::vector<std::string> dropdownSuggestions(Dropdown engine, std::string_view typedUtf8);

struct Reply {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::string location;  // sent as the Location header when not empty
};

// The page an engine shows a client it takes for a robot ("verify you are human"): one page for
// every engine, holding each engine's blocked marker. Every engine host answers it at /verify.
std::string verificationPage();

// How a proxy port of the development server answers a client it takes as blocked.
enum class BlockStyle { VerificationPage, TooManyRequests, Redirect };
const char* blockStyleName(BlockStyle style);

// A blocked client's answer to a request (its target and Host header as answer() takes them):
// the verification page, HTTP 429, or a redirect to the engine's check address
// (checkAddress).
Reply blockedReply(BlockStyle style, std::string_view target, std::string_view hostHeader);

// Where an engine redirects a client it distrusts, for a request to `host`: Sogou to its
// /antispider/ page, Baidu to the captcha of wappass.baidu.com, the others to their /verify.
std::string checkAddress(std::string_view host, std::string_view pathAndQuery);

// The page at a check address other than /verify: a captcha that, like the engines' own, need
// not hold any engine's blocked marker, so that only its address tells it.
std::string addressOnlyCheckPage();

// Whether a request is for a check page, which a banning proxy never counts or refuses.
bool isCheckRequest(std::string_view host, std::string_view path);

// A proxy port's request count: the first `limit` requests of each window of `window` pass, the
// rest of that window are taken as a blocked client's; the next window starts afresh.
class BanWindow {
public:
    BanWindow(int limit, std::chrono::milliseconds window) : m_limit(limit), m_window(window) {}
    // Counts a request; whether it comes from a blocked client. Safe from any thread.
    bool blocked();

private:
    std::mutex m_mutex;
    int m_limit;
    std::chrono::milliseconds m_window;
    std::chrono::steady_clock::time_point m_start{};
    int m_count = 0;
};

// What the development server answers: the five engines' search pages, the dropdown answers of
// four of them (in each endpoint's own shape and code page) and, when a directory is given, the
// maker's files from that directory.
class DevSite {
public:
    DevSite(std::string makerHost, std::string makerDirectory);

    // `target` is the request target as it arrived: an absolute URL when the server acts as a
    // proxy, otherwise a path whose host comes from `hostHeader`; `referer` is its Referer
    // header (JD's dropdown answers only a request from its home page, HTTP 403 otherwise).
    Reply answer(std::string_view target, std::string_view hostHeader,
                 std::string_view referer = {}) const;

private:
    Reply makerFile(std::string_view path) const;

    std::string m_makerHost;
    std::string m_makerDirectory;
};

}  // namespace sowmere::devserver
