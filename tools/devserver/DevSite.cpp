/*
 * Answers HTTP requests as the search engines and suggestion services the program fetches from
 * would. DevSite::answer takes the host from an absolute target or the Host header. It then tries,
 * in order, files under the maker directory, address-only check pages, suggestion endpoints and
 * engine result pages. Every generated page and list comes from a Dice seeded with the engine and
 * the query, so a repeated request gives the same bytes. BanWindow counts requests in a fixed time
 * window, and blockedReply turns a request into one of three block replies; the redirect one
 * points at an address that answer serves as a check page.
 */
#include "DevSite.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "files/ReadFile.h"
#include "text/CodePage.h"

namespace sowmere::devserver {
namespace {

// How one engine's result address is shaped: path and query key make the "/path?key=" prefix that
// answer requires and searchHref writes.
struct EngineSite {
    Engine engine;
    std::string_view host;
    std::string_view path;
    std::string_view queryKey;
    bool utf8Query;  // percent-encoded UTF-8; the others send raw GBK bytes
};

// siteOf and engineForHost scan it in order; hosts match exactly and carry no port.
constexpr std::array<EngineSite, 5> kSites = {{
    {Engine::Baidu, "www.baidu.com", "/s", "wd", false},
    {Engine::Haosou, "www.so.com", "/s", "q", false},
    {Engine::Sogou, "www.sogou.com", "/web", "query", false},
    {Engine::Youdao, "www.youdao.com", "/search", "q", false},
    {Engine::Bing, "cn.bing.com", "/search", "q", true},
}};

// An engine missing from the table gets the first row.
const EngineSite& siteOf(Engine engine) {
    for (const EngineSite& site : kSites) {
        if (site.engine == engine) return site;
    }
    return kSites[0];
}

// Deterministic pseudo-random numbers, seeded from the engine and the query.
class Dice {
public:
    // The seed starts from a fixed constant xored with the engine's number and folds in each query
    // byte by xor then multiply, so equal engine and query always give equal sequences.
    Dice(Engine engine, std::string_view query) {
        std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(engine);
        for (unsigned char c : query) h = (h ^ c) * 1099511628211ull;
        m_state = h;
    }
    // Adds a fixed odd step to the state, wrapping modulo 2^64, and scrambles the sum with three
    // shift-xor rounds, the first two each followed by a multiply.
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n-1 by remainder; n must be above 0, as 0 would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t m_state;
};

// The counts passed to below() where these lists are used, 14, 6 and 12, must match the array
// sizes, or draws skip entries or index past the end.
constexpr std::array<std::string_view, 14> kSuffixes = {
    "价格",   "推荐", "怎么样", "排行榜", "图片", "官网",       "多少钱",
    "哪个好", "评测", "教程",   "大全",   "下载", "是什么意思", "2015最新"};
constexpr std::array<std::string_view, 6> kPrefixes = {"最新",   "二手", "如何选购",
                                                       "便宜的", "正品", "热门"};
constexpr std::array<std::string_view, 12> kOthers = {
    "天气预报",   "在线翻译",   "地图导航", "今日新闻", "音乐下载", "电视剧大全",
    "火车票查询", "小说排行榜", "美食做法", "旅游攻略", "股票行情", "招聘信息"};

// Kept in parts so a Bing link can wrap the keyword in <strong>; plain() joins them for the link's
// address.
struct Suggestion {
    std::string prefix;
    std::string keyword;  // the query itself, or empty for an unrelated suggestion
    std::string suffix;
    std::string plain() const { return prefix + keyword + suffix; }
};

// Each suggestion draws a kind from 0 to 9: 0-4 gives the query and a suffix, 5-6 a prefix and the
// query, and 7-9 an unrelated phrase. Duplicates stay, and every draw moves the dice on, so a
// caller's later draws depend on count.
std::vector<Suggestion> suggestionsFor(Dice& dice, std::string_view query, int count) {
    std::vector<Suggestion> out;
    for (int i = 0; i < count; ++i) {
        const int kind = dice.below(10);
        if (kind < 5) {
            out.push_back({"", std::string(query), std::string(kSuffixes[dice.below(14)])});
        } else if (kind < 7) {
            out.push_back({std::string(kPrefixes[dice.below(6)]), std::string(query), ""});
        } else {
            out.push_back({"", "", std::string(kOthers[dice.below(12)])});
        }
    }
    return out;
}

// Works byte by byte: only &, <, > and the double quote change. UTF-8 bytes are all 0x80 or above
// and pass through whole.
std::string escapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Keeps ASCII letters and digits only. Every other byte, "-", "." and each byte of a multi-byte
// character included, becomes "%XX" in upper-case hex, so "a b" gives "a%20b".
std::string percentEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" decodes only when two hex digits follow it, else it is copied, so "50%" and "%zz" stay as
// written; "+" does not become a blank.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int high = -1, low = -1;
        if (text[i] == '%' && i + 2 < text.size()) {
            high = hexValue(text[i + 1]);
            low = hexValue(text[i + 2]);
        }
        if (high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The raw-GBK engines get their query as the fetcher sends it: GBK bytes as they are, except a
// blank, control byte or DEL, which it writes as "%XX" so that the request line stays whole.
// Only those escapes are undone; any other "%" is part of the keyword.
std::string decodeRawQuery(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            const int byte = high * 16 + low;
            if (high >= 0 && low >= 0 && (byte <= 0x20 || byte == 0x7F)) {
                out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A comma goes before each digit that has a multiple of three digits after it. In 1234567 that is
// before the 2 (six follow) and the 5 (three follow), giving "1,234,567".
std::string withThousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Shown when a page's dice draw 0 out of 6, on about one page in six.
constexpr std::string_view kNotice = "根据相关法律法规和政策，部分搜索结果未予显示。";

// The link always carries percent-encoded UTF-8, however the engine reads its own query in answer.
std::string searchHref(Engine engine, const std::string& queryUtf8) {
    const EngineSite& site = siteOf(engine);
    return std::string(site.path) + "?" + std::string(site.queryKey) + "=" +
           percentEncode(queryUtf8);
}

// A suggestion as link text: Bing highlights the query inside its suggestions.
std::string linkText(Engine engine, const Suggestion& s) {
    if (engine == Engine::Bing && !s.keyword.empty()) {
        return escapeHtml(s.prefix) + "<strong>" + escapeHtml(s.keyword) + "</strong>" +
               escapeHtml(s.suffix);
    }
    return escapeHtml(s.plain());
}

// Real result pages weigh tens of kilobytes, mostly inline style; the pages here do too, so
// that converting and cutting them costs what it would.
const std::string& styleSheet() {
    static const std::string sheet = [] {
        std::string out = "<style>\n";
        for (int i = 0; out.size() < 40'000; ++i) {
            out += ".c-container-" + std::to_string(i) +
                   " .t a{color:#2440b3;text-decoration:none;margin:0 0 " + std::to_string(i % 9) +
                   "px 0;font:medium/1.54 arial,sans-serif}\n";
        }
        return out + "</style>\n";
    }();
    return sheet;
}

// Eight to ten items, each drawing three times from the dice; q goes into the markup as it is, so
// it must already be HTML-escaped.
std::string resultItems(Dice& dice, const std::string& q) {
    std::string out;
    const int items = 8 + dice.below(3);
    for (int i = 1; i <= items; ++i) {
        out += "<div class=\"result c-container\" id=\"" + std::to_string(i) +
               "\"><h3 class=\"t\"><a href=\"http://example.com/" + std::to_string(i) + "\">" + q +
               " - " + std::string(kSuffixes[dice.below(14)]) + "</a></h3><p>关于" + q +
               "的网页摘要：" + std::string(kOthers[dice.below(12)]) + "，" +
               std::string(kOthers[dice.below(12)]) + "，以及更多与" + q +
               "相关的内容，请点击查看详细信息。</p></div>\n";
    }
    return out;
}

// The Referer JD's dropdown answers.
constexpr std::string_view kJdReferer = "https://www.jd.com/";

struct DropdownSite {
    Dropdown engine;
    std::string_view host;
    std::string_view path;
    std::string_view queryKey;
    bool gbk;  // the typed text arrives as percent-encoded GBK, and the answer goes out in GBK
};

constexpr std::array<DropdownSite, 9> kDropdownSites = {{
    {Dropdown::Baidu, "suggestion.baidu.com", "/su", "wd", false},
    {Dropdown::Haosou, "sug.so.360.cn", "/suggest", "word", false},
    {Dropdown::Sogou, "sugg.sogou.com", "/sugg/ajaj_json.jsp", "key", true},
    {Dropdown::Bing, "www.bing.com", "/osjson.aspx", "query", false},
    {Dropdown::Taobao, "suggest.taobao.com", "/sug", "q", false},
    {Dropdown::Jd, "dd-search.jd.com", "/", "key", false},
    {Dropdown::Bilibili, "s.search.bilibili.com", "/main/suggest", "term", false},
    {Dropdown::Zhihu, "www.zhihu.com", "/api/v4/search/suggest", "q", false},
    {Dropdown::BaiduMobile, "www.baidu.com", "/sugrec", "wd", false},
}};

std::string jsonString(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + jsonString(texts[i]);
    return out + "]";
}

// The value of `key` in a query string, percent-decoded; empty when it is not there.
std::string queryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=')
            return percentDecode(pair.substr(key.size() + 1));
    }
    return {};
}

// The shape of a source of a dropdown alone, as public client code documents it.
std::string dropdownOnlyAnswer(Dropdown source, const std::string& typed,
                               const std::vector<std::string>& list, std::string_view callback) {
    std::string items;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string s = jsonString(list[i]);
        std::string item;
        switch (source) {
            case Dropdown::Taobao:
                // Each with a number of its own, as a text.
                item = "[" + s + ",\"" + std::to_string(1000 + 37 * (list[i].size() + i)) + "\"]";
                break;
            case Dropdown::Jd:
                item = "{\"key\":" + s + ",\"qre\":\"\"}";
                break;
            case Dropdown::Bilibili: {
                // The typed part marked in "name"; at most 10.
                if (i >= 10) continue;
                const std::string rest =
                    list[i].starts_with(typed) ? list[i].substr(typed.size()) : list[i];
                const std::string marked =
                    list[i].starts_with(typed)
                        ? "<em class=\"suggest_high_light\">" + typed + "</em>" + rest
                        : list[i];
                item = "{\"value\":" + s + ",\"term\":" + s +
                       ",\"ref\":0,\"name\":" + jsonString(marked) + ",\"spid\":4}";
                break;
            }
            case Dropdown::Zhihu:
                item = "{\"query\":" + s + ",\"id\":\"\",\"type\":\"suggest_query\"}";
                break;
            case Dropdown::BaiduMobile:
                item =
                    "{\"type\":\"sug\",\"sa\":\"s_" + std::to_string(i + 1) + "\",\"q\":" + s + "}";
                break;
            default:
                break;
        }
        items += (items.empty() ? "" : ",") + item;
    }
    std::string body;
    switch (source) {
        case Dropdown::Taobao:
            body = "{\"result\":[" + items + "]}";
            if (!callback.empty()) body = std::string(callback) + "(" + body + ")";
            break;
        case Dropdown::Jd:
            body = "[" + items + "]";
            break;
        case Dropdown::Bilibili:
            body = "{\"code\":0,\"result\":{\"tag\":[" + items + "]}}";
            break;
        case Dropdown::Zhihu:
            body = "{\"suggest\":[" + items + "]}";
            break;
        default:
            body = "{\"q\":" + jsonString(typed) + ",\"p\":false,\"g\":[" + items + "]}";
            break;
    }
    return body;
}

// The answer of a dropdown endpoint, in its own shape: Baidu's and Bing's the OpenSearch
// suggestions ["typed", [...]], 360's an object with a list of words, Sogou's a JSONP call in GBK.
std::optional<Reply> dropdownReply(std::string_view host, std::string_view pathAndQuery,
                                   std::string_view referer) {
    const std::size_t question = pathAndQuery.find('?');
    const std::string_view path = pathAndQuery.substr(0, question);
    bool hostKnown = false;
    for (const DropdownSite& site : kDropdownSites) {
        if (site.host != host) continue;
        hostKnown = true;
        if (path != site.path || question == std::string_view::npos) continue;
        const std::string_view query = pathAndQuery.substr(question + 1);
        const std::string raw = queryValue(query, site.queryKey);
        // Sogou's typed text arrives as GBK bytes and is turned into UTF-8, so every source builds
        // its list from UTF-8.
        const std::string typed = site.gbk ? text::localToUtf8(raw) : raw;
        const std::vector<std::string> list = dropdownSuggestions(site.engine, typed);
        // As JD's clients are documented to ask: from its home page.
        if (site.engine == Dropdown::Jd && referer != kJdReferer) {
            return Reply{403, "text/plain", "", {}};
        }
        // Relies on the enum's order: sources comparing at or above Taobao get their own shape
        // from dropdownOnlyAnswer. Typed text holding kMalformedDropdownText gets an error object
        // in place of a list.
        if (site.engine >= Dropdown::Taobao) {
            if (typed.find(kMalformedDropdownText) != std::string::npos)
                return Reply{200, "application/json; charset=utf-8", "{\"error\":\"busy\"}", {}};
            return Reply{
                200,
                "application/json; charset=utf-8",
                dropdownOnlyAnswer(site.engine, typed, list, queryValue(query, "callback")),
                {}};
        }
        switch (site.engine) {
            case Dropdown::Baidu:
            case Dropdown::Bing:
                return Reply{200,
                             "application/json; charset=utf-8",
                             "[" + jsonString(typed) + "," + jsonList(list) + "]",
                             {}};
            case Dropdown::Haosou: {
                std::string words;
                for (std::size_t i = 0; i < list.size(); ++i) {
                    words += std::string(i ? "," : "") + "{\"word\":" + jsonString(list[i]) +
                             ",\"type\":\"ugc\"}";
                }
                return Reply{200,
                             "application/json; charset=utf-8",
                             "{\"query\":" + jsonString(typed) + ",\"result\":[" + words +
                                 "],\"version\":\"2.0\"}",
                             {}};
            }
            case Dropdown::Sogou: {
                // One "0;0;0;0" code per suggestion; the script is built in UTF-8 and converted to
                // the local code page to match its gbk content type.
                std::vector<std::string> codes(list.size(), "0;0;0;0");
                const std::string call = "window.sogou.sug([" + jsonString(typed) + "," +
                                         jsonList(list) + "," + jsonList(codes) +
                                         ",[\"\"],[\"0\"],\"\",\"\"],-1);";
                return Reply{200, "text/javascript; charset=gbk", text::utf8ToLocal(call), {}};
            }
            default:
                break;
        }
    }
    // A dropdown host that is no engine's answers nothing else.
    if (hostKnown && !engineForHost(host)) return Reply{404, "text/plain", "", {}};
    return std::nullopt;
}

}  // namespace

// The dice is seeded with the engine number offset by 10 and with the text before trailing blanks
// are cut, so "abc " and "abc" are seeded differently. There are six to ten draws: one in eight
// gives an unrelated phrase, one in eight the text, a blank and a suffix, and the rest the text
// and a suffix. Repeats are dropped, so the list can be shorter.
std::vector<std::string> dropdownSuggestions(Dropdown engine, std::string_view typedUtf8) {
    Dice dice(static_cast<Engine>(10 + static_cast<int>(engine)), typedUtf8);
    std::string typed(typedUtf8);
    while (!typed.empty() && typed.back() == ' ') typed.pop_back();
    std::vector<std::string> out;
    if (typed.empty()) return out;
    const int count = 6 + dice.below(5);
    for (int i = 0; i < count; ++i) {
        const int kind = dice.below(8);
        std::string s = kind == 0   ? std::string(kOthers[dice.below(12)])
                        : kind == 1 ? typed + " " + std::string(kSuffixes[dice.below(14)])
                                    : typed + std::string(kSuffixes[dice.below(14)]);
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
    return out;
}

std::optional<Engine> engineForHost(std::string_view host) {
    for (const EngineSite& site : kSites) {
        if (site.host == host) return site.engine;
    }
    return std::nullopt;
}

// The dice is drawn in a fixed order: count, notice, related list, result items, then Baidu's
// recommendations. Reordering these calls therefore changes every page for a query. The count runs
// from 1,000 to 100,000,999, and the page is UTF-8 whatever the engine's query encoding.
std::string resultPage(Engine engine, std::string_view queryUtf8) {
    Dice dice(engine, queryUtf8);
    const std::string q = escapeHtml(queryUtf8);
    const std::string count = withThousands(1000 + dice.next() % 100'000'000);
    const bool notice = dice.below(6) == 0;
    const auto related = suggestionsFor(dice, queryUtf8, 6 + dice.below(5));

    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + q +
                       "</title>\n" + styleSheet() + "</head>\n<body>\n";
    switch (engine) {
        case Engine::Baidu:
            page += "<div class=\"nums\"><span class=\"nums_text\">百度为您找到相关结果约" + count +
                    "个</span></div>\n";
            page += resultItems(dice, q);
            if (notice) page += "<p class=\"tip\">" + std::string(kNotice) + "</p>\n";
            // Related searches go in rows of three: a row opens before every third and closes
            // after every third or the last, so seven make rows of 3, 3 and 1.
            page += "<div id=\"rs\"><div class=\"tt\">相关搜索</div><table cellpadding=\"0\">";
            for (std::size_t i = 0; i < related.size(); ++i) {
                if (i % 3 == 0) page += "<tr>";
                page += "<th><a href=\"" + searchHref(engine, related[i].plain()) + "\">" +
                        linkText(engine, related[i]) + "</a></th>";
                if (i % 3 == 2 || i + 1 == related.size()) page += "</tr>\n";
            }
            page +=
                "</table></div>\n<div class=\"hint\"><span><i "
                "class=\"c-icon\"></i>为您推荐：</span>";
            // Three to five more suggestions, drawn after the result items.
            for (const Suggestion& s : suggestionsFor(dice, queryUtf8, 3 + dice.below(3))) {
                page += "<a target=\"_blank\" href=\"" + searchHref(engine, s.plain()) + "\">" +
                        linkText(engine, s) + "</a>\n";
            }
            page += "</div>\n<script>var bds = {};</script>\n";
            break;
        case Engine::Haosou:
            page += "<p class=\"nums\">找到相关结果约" + count + "个</p>\n";
            page += resultItems(dice, q);
            if (notice) page += "<p class=\"tip\">" + std::string(kNotice) + "</p>\n";
            // Inner rows close without indentation; the block's last row closes after three
            // blanks.
            page += "<table id=\"rs\"><tr><th>相关搜索</th></tr>\n<tr>\n";
            for (std::size_t i = 0; i < related.size(); ++i) {
                page += "<th><a href=\"" + searchHref(engine, related[i].plain()) + "\">" +
                        linkText(engine, related[i]) + "</a></th>\n";
                // With six related, the break comes after the third only; the sixth closes with
                // the line after the loop.
                if (i % 3 == 2 && i + 1 != related.size()) page += "</tr><tr>\n";
            }
            page += "   </tr>\n</table>\n";
            break;
        case Engine::Sogou:
            page += "<p class=\"num-tips\">搜狗已为您找到约<resnum id=\"scd_num\">" + count +
                    "</resnum>条结果</p>\n";
            page += resultItems(dice, q);
            if (notice) page += "<p class=\"tip\">" + std::string(kNotice) + "</p>\n";
            page += "<table id=\"hint_container\"><caption>相关搜索</caption>\n";
            for (std::size_t i = 0; i < related.size(); ++i) {
                if (i % 3 == 0) page += "<tr>";
                // Link ids count from 1 in list order.
                page += "<td><a href=\"" + searchHref(engine, related[i].plain()) +
                        "\" id=\"sogou_99_" + std::to_string(i + 1) + "\">" +
                        linkText(engine, related[i]) + "</a></td>";
                if (i % 3 == 2 || i + 1 == related.size()) page += "</tr>\n";
            }
            page += "</table>\n";
            break;
        case Engine::Youdao:
            page += "<p class=\"info\">共约" + count + "条结果</p>\n";
            page += resultItems(dice, q);
            if (notice) page += "<p class=\"tip\">" + std::string(kNotice) + "</p>\n";
            page += "<table class=\"rel\"><caption>相关搜索：</caption><tbody>\n";
            for (std::size_t i = 0; i < related.size(); ++i) {
                if (i % 3 == 0) page += "<tr>";
                page += "<td><a href=\"" + searchHref(engine, related[i].plain()) + "\">" +
                        linkText(engine, related[i]) + "</a></td>";
                if (i % 3 == 2 || i + 1 == related.size()) page += "</tr>\n";
            }
            page += "</tbody></table>\n";
            break;
        case Engine::Bing:
            page += "<span class=\"sb_count\">" + count + " 条结果</span>\n";
            page += resultItems(dice, q);
            if (notice) page += "<p class=\"tip\">" + std::string(kNotice) + "</p>\n";
            page += "<div class=\"b_rs\"><h2>相关搜索</h2><ul>\n";
            for (const Suggestion& s : related) {
                page += "<li><a href=\"" + searchHref(engine, s.plain()) + "\">" +
                        linkText(engine, s) + "</a></li>\n";
            }
            // The only <table> on the Bing page, placed after the related list.
            page += "</ul></div>\n<table><tr><td>&copy; Microsoft</td></tr></table>\n";
            break;
    }
    page += "</body></html>\n";
    return page;
}

// The same page for every engine and query.
std::string verificationPage() {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>百度安全验证</title></head>"
           "<body><div class=\"captcha\" id=\"qcaptcha\">antispider: 请输入验证码以继续访问"
           "</div></body></html>\n";
}

// Short names for the three styles; a value outside them gives empty text.
const char* blockStyleName(BlockStyle style) {
    switch (style) {
        case BlockStyle::VerificationPage:
            return "verification page";
        case BlockStyle::TooManyRequests:
            return "429";
        case BlockStyle::Redirect:
            return "redirect";
    }
    return "";
}

// The first two styles answer in place. Redirect takes host and path from an absolute target, else
// from the Host header, keeping any port. It answers 302 with the address from checkAddress in the
// last field. A target with nothing after its host gives an empty path here.
Reply blockedReply(BlockStyle style, std::string_view target, std::string_view hostHeader) {
    switch (style) {
        case BlockStyle::VerificationPage:
            return {200, "text/html; charset=utf-8", verificationPage(), {}};
        case BlockStyle::TooManyRequests:
            return {429, "text/html; charset=utf-8", "<html>Too Many Requests</html>", {}};
        case BlockStyle::Redirect:
            break;
    }
    std::string_view host = hostHeader;
    std::string_view pathAndQuery = target;
    if (target.starts_with("http://")) {
        const std::string_view rest = target.substr(7);
        host = rest.substr(0, rest.find('/'));
        pathAndQuery = rest.substr(std::min(rest.size(), host.size()));
    }
    return {302, "text/html; charset=utf-8", "", checkAddress(host, pathAndQuery)};
}

// The port is ignored in the comparisons but kept in the address. Sogou goes to /antispider/ on
// its own host, Baidu to wappass.baidu.com with the whole original address as backurl, and
// anything else to /verify on its host. isCheckRequest knows each of these.
std::string checkAddress(std::string_view host, std::string_view pathAndQuery) {
    const std::string_view name = host.substr(0, host.find(':'));
    if (name == "www.sogou.com")
        return "http://" + std::string(host) + "/antispider/?from=" + percentEncode(pathAndQuery);
    if (name == "www.baidu.com") {
        return "http://wappass.baidu.com/static/captcha/tuxing.html?ak=0&backurl=" +
               percentEncode("http://" + std::string(host) + std::string(pathAndQuery));
    }
    return "http://" + std::string(host) + "/verify?from=search";
}

std::string addressOnlyCheckPage() {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>访问验证</title></head>"
           "<body><p>请输入图中的字符以继续访问</p><img src=\"/static/vc.png\"></body></html>\n";
}

// True for /verify on any host, Sogou paths under /antispider/ and any path on wappass.baidu.com;
// the port is cut off first.
bool isCheckRequest(std::string_view host, std::string_view path) {
    const std::string_view name = host.substr(0, host.find(':'));
    return path == "/verify" || (name == "www.sogou.com" && path.starts_with("/antispider/")) ||
           name == "wappass.baidu.com";
}

// A fixed window opened by its first request, not a sliding one: the count restarts once m_window
// has passed since m_start. Blocked requests count too, so with a limit of 3 the first three pass
// and the fourth and later are refused until the window ends. The lock keeps the reset and the
// increment together under concurrent calls.
bool BanWindow::blocked() {
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_count == 0 || now - m_start >= m_window) {
        m_start = now;
        m_count = 0;
    }
    return ++m_count > m_limit;
}

DevSite::DevSite(std::string makerHost, std::string makerDirectory)
    : m_makerHost(std::move(makerHost)), m_makerDirectory(std::move(makerDirectory)) {}

// An absolute target supplies the host, with "/" when it has no path; a port is cut from the host
// either way.
Reply DevSite::answer(std::string_view target, std::string_view hostHeader,
                      std::string_view referer) const {
    std::string_view host = hostHeader;
    std::string_view pathAndQuery = target;
    if (target.starts_with("http://")) {
        const std::string_view rest = target.substr(7);
        const std::size_t slash = rest.find('/');
        host = rest.substr(0, slash);
        pathAndQuery = slash == std::string_view::npos ? "/" : rest.substr(slash);
    }
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }

    // The maker host serves files only when a directory was given; otherwise it goes on like any
    // other host.
    if (host == m_makerHost && !m_makerDirectory.empty()) return makerFile(pathAndQuery);
    // /verify is left to the engine branch below, where an engine host answers it with the
    // verification page.
    if (isCheckRequest(host, pathAndQuery.substr(0, pathAndQuery.find('?'))) &&
        !pathAndQuery.starts_with("/verify")) {
        return {200, "text/html; charset=utf-8", addressOnlyCheckPage(), {}};
    }
    if (auto reply = dropdownReply(host, pathAndQuery, referer)) return std::move(*reply);

    const auto engine = engineForHost(host);
    if (!engine) return {502, "text/plain", "", {}};  // like a host that cannot be reached
    const EngineSite& site = siteOf(*engine);
    if (pathAndQuery.starts_with("/verify"))
        return {200, "text/html; charset=utf-8", verificationPage(), {}};
    // The key must be the first parameter: "/s?wd=x" is a Baidu search, while "/s?ie=utf-8&wd=x"
    // gets 404.
    const std::string prefix = std::string(site.path) + "?" + std::string(site.queryKey) + "=";
    if (!pathAndQuery.starts_with(prefix))
        return {404, "text/html; charset=utf-8", "<html></html>", {}};

    // The query is everything after the key: GBK bytes sent unescaped may hold "&".
    const std::string_view raw = pathAndQuery.substr(prefix.size());
    // UTF-8 engines undo every escape. The others undo only the blank and control escapes, then
    // convert the local code page to UTF-8.
    const std::string query =
        site.utf8Query ? percentDecode(raw) : text::localToUtf8(decodeRawQuery(raw));
    return {200, "text/html; charset=utf-8", resultPage(*engine, query), {}};
}

Reply DevSite::makerFile(std::string_view path) const {
    // The query is dropped and escapes are undone before the ".." check, so "%2E%2E" is refused
    // too. The path must begin with "/" since it is appended to the directory.
    const std::string decoded = percentDecode(path.substr(0, path.find('?')));
    // Only files under the directory: no parent steps.
    if (decoded.find("..") != std::string::npos || !decoded.starts_with("/")) {
        return {404, "text/plain", "", {}};
    }
    files::Result<std::string> file = files::readFile(m_makerDirectory + decoded);
    // Any read failure answers 404, as a missing file does.
    if (!file.ok()) return {404, "text/plain", "", {}};
    return {200, "text/plain; charset=gbk", std::move(*file), {}};
}

}  // namespace sowmere::devserver
