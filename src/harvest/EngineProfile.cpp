#include "harvest/EngineProfile.h"

#include "text/CodePage.h"
#include "text/UrlEncoder.h"

namespace sowmere::harvest {
namespace {

// The profiles are written here in UTF-8 and held in GBK, converted once on first use.
Text gbk(std::string_view utf8) { return text::utf8ToLocal(utf8); }

SuggestionBlock block(std::string_view start, std::string_view end, std::string_view pattern,
                      std::string_view label) {
    return {gbk(start), gbk(end), gbk(pattern), gbk(label)};
}

// A newer layout of the block before it: read only when that one gave nothing, and its
// suggestions taken as plain text, since the newer pages wrap them in blanks and references.
SuggestionBlock newerLayout(std::string_view start, std::string_view end, std::string_view pattern,
                            std::string_view label) {
    SuggestionBlock newer = block(start, end, pattern, label);
    newer.fallback = true;
    newer.plainText = true;
    return newer;
}

DropdownSource dropdown(std::string_view url, std::string_view keywordEncoding,
                        std::string_view format, std::string_view callback, std::string_view list,
                        std::string_view item, std::string_view answerEncoding,
                        std::string_view label) {
    return {gbk(url), gbk(keywordEncoding), gbk(format), gbk(callback), gbk(list), gbk(item),
            {},       gbk(answerEncoding),  gbk(label),  false,         {},        {}};
}

// A source with a search-box dropdown and no result page. Its suggestions are taken as plain
// text, as such sites may mark the typed part in them.
EngineProfile dropdownOnly(std::string_view failureLabel, DropdownSource source) {
    source.plainText = true;
    EngineProfile profile;
    profile.failureLabel = gbk(failureLabel);
    profile.dropdown = std::move(source);
    return profile;
}

}  // namespace

const EngineProfile& baiduProfile() {
    static const EngineProfile profile{
        .host = "www.baidu.com",
        .searchPath = "/s",
        .queryKey = "wd",
        .encodeQuery = false,
        // Since 2021 the related block is a div with the id "rs_new" whose links carry a class
        // "rs-link_" plus a suffix generated per deployment, their text on a line of its own.
        .blocks = {block("相关搜索</div>", "</table>", "<a href=(.*?)>(.*?)</a>", "百度相关："),
                   newerLayout("id=\"rs_new\"", "</table>",
                               "<a ([^>]*?)class=\"rs-link_[^>]*>([^<]*(?:<(?!/a>)[^<]*)*)</a>",
                               "百度相关："),
                   block("</i>为您推荐：</span>", "<script>", "<a target=(.*?)>(.*?)</a>",
                         "百度推荐：")},
        .blockRemovals = {},
        .countProbe = gbk("百度为您找到相关结果约"),
        .countStart = gbk("百度为您找到相关结果约"),
        .countEnd = gbk("个"),
        .countPatterns = {},
        .failureLabel = gbk("百度："),
        .stopTestPerMatch = true,
        .userAgent = {},
        // The title of the security check ("百度安全验证") that a distrusted client gets.
        .blockedMarker = gbk("<title>百度安全验证</title>"),
        // A distrusted client is also redirected to the captcha of its passport service, e.g.
        // wappass.baidu.com/static/captcha/tuxing.html?...&backurl=...
        .blockedAddress = {"wappass.baidu.com", "captcha"},
        // The OpenSearch suggestions browsers ask for: ["typed text", ["suggestion", ...]].
        .dropdown =
            dropdown("http://suggestion.baidu.com/su?wd={keyword}&action=opensearch&ie=utf-8",
                     "utf-8", "json", "", "/1", "", "utf-8", "百度下拉："),
    };
    return profile;
}

const EngineProfile& haosouProfile() {
    static const EngineProfile profile{
        .host = "www.so.com",
        .searchPath = "/s",
        .queryKey = "q",
        .encodeQuery = false,
        // The block ends only at three blanks followed by the row's closing tag.
        .blocks = {block("相关搜索</th>", "   </tr>", "<th><a href=(.*?)>(.*?)</a>", "好搜相关："),
                   // Since 2019 the heading is an h3 before the table, and since late 2019 the
                   // links carry attributes before their href.
                   newerLayout("<h3>相关搜索", "</table>",
                               "<th><a ([^>]*)>([^<]*(?:<(?!/a>)[^<]*)*)</a>", "好搜相关：")},
        .blockRemovals = {},
        .countProbe = gbk("找到相关结果约"),
        .countStart = gbk("找到相关结果约"),
        .countEnd = gbk("个"),
        .countPatterns = {},
        .failureLabel = gbk("好搜："),
        .stopTestPerMatch = false,
        .userAgent = {},
        // The engine sends a client it distrusts to its captcha service, "qcaptcha".
        .blockedMarker = gbk("qcaptcha"),
        .blockedAddress = {},
        // {"query": "typed text", "result": [{"word": "suggestion", ...}, ...], ...}
        .dropdown = dropdown("http://sug.so.360.cn/suggest?format=json&word={keyword}", "utf-8",
                             "json", "", "/result", "/word", "utf-8", "好搜下拉："),
    };
    return profile;
}

const EngineProfile& sogouProfile() {
    static const EngineProfile profile{
        .host = "www.sogou.com",
        .searchPath = "/web",
        .queryKey = "query",
        .encodeQuery = false,
        .blocks = {block("<caption>相关搜索</caption>", "</table>", "id=(.*?)>(.*?)</a></td>",
                         "搜狗相关："),
                   // Since 2020 each link sits in a paragraph and its href may break a line.
                   newerLayout(
                       "<caption>相关搜索</caption>", "</table>",
                       "<a ([^>]*?)id=\"sogou_\\d+_\\d+\"[^>]*>([^<]*(?:<(?!/a>)[^<]*)*)</a>",
                       "搜狗相关：")},
        .blockRemovals = {},
        // The probe is shorter than the left count marker: a page may have one without the other.
        .countProbe = gbk("找到约"),
        .countStart = gbk("找到约<resnum id=\"scd_num\">"),
        .countEnd = gbk("</resnum>条结果"),
        // 2012: "找到约 <span id="scd_num">N</span>"; 2017 on: "搜狗已为您找到约N条相关结果".
        .countPatterns = {gbk("找到约\\s*<span id=\"scd_num\">([0-9,]+)</span>"),
                          gbk("搜狗已为您找到约([0-9,]+)条相关结果")},
        .failureLabel = gbk("搜狗："),
        .stopTestPerMatch = false,
        .userAgent = {},
        // A distrusted client is sent to the engine's "antispider" page.
        .blockedMarker = gbk("antispider"),
        // ... by a redirect to www.sogou.com/antispider/?from=..., whose page need not say so.
        .blockedAddress = {"/antispider/"},
        // GBK both ways: window.sogou.sug(["typed text", ["suggestion", ...], ...], -1);
        .dropdown = dropdown("http://sugg.sogou.com/sugg/ajaj_json.jsp?key={keyword}&type=web",
                             "gbk", "jsonp", "window.sogou.sug", "/0/1", "", "gbk", "搜狗下拉："),
    };
    return profile;
}

const EngineProfile& youdaoProfile() {
    static const EngineProfile profile{
        .host = "www.youdao.com",
        .searchPath = "/search",
        .queryKey = "q",
        .encodeQuery = false,
        // Youdao's heading ends with a full-width colon.
        .blocks = {block("<caption>相关搜索：</caption>", "</tbody>", "href=(.*?)>(.*?)</a>",
                         "有道相关：")},
        .blockRemovals = {},
        .countProbe = gbk("共约"),
        .countStart = gbk("共约"),
        .countEnd = gbk("条结果"),
        .countPatterns = {},
        .failureLabel = gbk("有道："),
        .stopTestPerMatch = false,
        .userAgent = {},
        .blockedMarker = {},
        .blockedAddress = {},
        // No public endpoint of Youdao's search box is known to last: no dropdown.
        .dropdown = std::nullopt,
    };
    return profile;
}

const EngineProfile& bingProfile() {
    static const EngineProfile profile{
        .host = "cn.bing.com",
        .searchPath = "/search",
        .queryKey = "q",
        .encodeQuery = true,
        // The block ends at the next table's opening tag.
        .blocks = {block("<h2>相关搜索</h2>", "<table>", "<li><a href=(.*?)>(.*?)</a></li>",
                         "必应相关："),
                   // Since 2016 the block is a div of class "b_rs" holding a heading ("相关搜索"
                   // after the keyword, or "Related searches for") and one or two lists of links;
                   // no table follows it.
                   newerLayout("<div class=\"b_rs\">", "</ul></div>",
                               "<li[^>]*><a ([^>]*)>([^<]*(?:<(?!/a>)[^<]*)*)</a></li>",
                               "必应相关：")},
        // Bing highlights the query inside suggestions; the tags go before the pattern runs.
        .blockRemovals = {"<strong>", "</strong>"},
        .countProbe = gbk("条结果"),
        .countStart = gbk("<span class=\"sb_count\">"),
        .countEnd = gbk(" 条结果"),
        // The English interface: "<span class="sb_count">N results</span>", sometimes with
        // further attributes in the tag.
        .countPatterns = {gbk("<span class=\"sb_count\"[^>]*>([^<]*?) results</span>")},
        .failureLabel = gbk("必应："),
        .stopTestPerMatch = false,
        .userAgent = {},
        // The challenge page a distrusted client gets holds an element of class "captcha".
        .blockedMarker = gbk("class=\"captcha\""),
        .blockedAddress = {},
        // The OpenSearch suggestions browsers ask for: ["typed text", ["suggestion", ...]].
        .dropdown = dropdown("http://www.bing.com/osjson.aspx?query={keyword}", "utf-8", "json", "",
                             "/1", "", "utf-8", "必应下拉："),
    };
    return profile;
}

// The endpoints of the sources without a result page, as public client code calls them; each
// is asked over plain HTTP like the engines, a site that moves to HTTPS being followed there.

const EngineProfile& taobaoProfile() {
    // {"result": [["suggestion", "number"], ...]}: each suggestion with a number of its own,
    // kept in the row.
    static const EngineProfile profile = [] {
        DropdownSource source =
            dropdown("http://suggest.taobao.com/sug?code=utf-8&q={keyword}", "utf-8", "json", "",
                     "/result", "/0", "utf-8", "淘宝下拉：");
        source.number = gbk("/1");
        return dropdownOnly("淘宝：", std::move(source));
    }();
    return profile;
}

const EngineProfile& jdProfile() {
    // A JSON list of objects, the suggestion in "key". Asked as from JD's home page, as its
    // clients ask.
    static const EngineProfile profile = [] {
        DropdownSource source =
            dropdown("http://dd-search.jd.com/?terminal=pc&newjson=1&ver=2&zip=1&key={keyword}",
                     "utf-8", "json", "", "", "/key", "utf-8", "京东下拉：");
        source.referer = gbk("https://www.jd.com/");
        return dropdownOnly("京东：", std::move(source));
    }();
    return profile;
}

const EngineProfile& bilibiliProfile() {
    // {"code": 0, "result": {"tag": [{"value": ..., "term": ..., "name": "<em ...>...</em>"}]}}
    static const EngineProfile profile = dropdownOnly(
        "B站：", dropdown("http://s.search.bilibili.com/main/suggest?term={keyword}", "utf-8",
                          "json", "", "/result/tag", "/value", "utf-8", "B站下拉："));
    return profile;
}

const EngineProfile& zhihuProfile() {
    // {"suggest": [{"query": ...}, ...]}
    static const EngineProfile profile = dropdownOnly(
        "知乎：", dropdown("http://www.zhihu.com/api/v4/search/suggest?q={keyword}", "utf-8",
                           "json", "", "/suggest", "/query", "utf-8", "知乎下拉："));
    return profile;
}

const EngineProfile& baiduMobileProfile() {
    // What the mobile search box asks: {"q": "typed text", "g": [{"q": "suggestion"}, ...]}
    static const EngineProfile profile = dropdownOnly(
        "百度移动：", dropdown("http://www.baidu.com/sugrec?prod=wise&wd={keyword}", "utf-8",
                               "json", "", "/g", "/q", "utf-8", "百度移动下拉："));
    return profile;
}

const SharedTexts& sharedTexts() {
    static const SharedTexts texts{
        .noticeText = gbk("根据相关法律法规和政策，部分搜索结果未予显示。"),
        .queryFailed = gbk("查询失败"),
        .yes = gbk("是"),
        .no = gbk("否"),
    };
    return texts;
}

Text queryUrl(const EngineProfile& profile, std::string_view query) {
    Text url = "http://" + profile.host + profile.searchPath + "?" + profile.queryKey + "=";
    if (profile.encodeQuery) {
        url += text::UrlEncoder(query);
    } else {
        url += query;
    }
    return url;
}

}  // namespace sowmere::harvest
