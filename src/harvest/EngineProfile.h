// Engine profiles: what sets each engine's pages apart, and the five built-ins.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "text/Text.h"

namespace sowmere::harvest {

using text::Text;

// One block of suggested searches on an engine's result page.
struct SuggestionBlock {
    Text startMarker;  // the block begins right after its first occurrence
    Text endMarker;    // and ends right before the first occurrence after that
    Text pattern;      // group 2 of every match is one suggestion
    Text sourceLabel;  // written before the seed keyword in column 1
    // Read only when the blocks before it, back to the last block that is not a fallback, gave
    // no suggestion: a newer layout of the same block. A page that holds both layouts gives the
    // rows of the first one alone, never the same suggestions twice.
    bool fallback = false;
    // Each suggestion is taken as plain text: tags dropped, character references decoded,
    // blanks at both ends trimmed; a suggestion that is empty then gives no row.
    bool plainText = false;

    bool operator==(const SuggestionBlock&) const = default;
};

// An engine's search-box dropdown: the endpoint its search box asks for suggestions as the user
// types (下拉词), and how its answer holds them. Every text is GBK, like all texts of the program;
// the four kinds of choice are written as in the profile file.
struct DropdownSource {
    // The endpoint, "http://" or "https://" host path "?" query, with "{keyword}" where the
    // typed text goes.
    Text url;
    Text keywordEncoding;  // "utf-8" or "gbk": the typed text percent-encoded in that code page
    Text format;           // "json", "jsonp" (JSON passed to a callback) or "pattern"
    // jsonp: the callback's name the answer calls, e.g. "window.sogou.sug"; empty: any name.
    // Its arguments are read as one JSON list, so "/0" is the first argument.
    Text callback;
    Text list;     // json, jsonp: a JSON pointer to the list of suggestions ("/1", "/result")
    Text item;     // json, jsonp: a JSON pointer to the text within each item; empty: the item
    Text pattern;  // pattern: group 1 of every match in the answer is one suggestion
    Text answerEncoding;  // "utf-8" or "gbk": the answer's code page
    Text sourceLabel;     // written before the seed keyword in column 1, e.g. "百度下拉："
    // Each suggestion is taken as plain text: tags dropped (a site's <em> around the typed
    // part), character references decoded, blanks at both ends trimmed.
    bool plainText = false;
    // json, jsonp: a JSON pointer to the source's own number within each item ("/1": Taobao's
    // second element); empty: the source gives none. Kept in the row beside the count.
    Text number;
    // Sent as the request's Referer header (a site that answers only the requests of its own
    // pages); empty: none.
    Text referer;

    bool operator==(const DropdownSource&) const = default;
};

// What sets one engine apart; the harvest procedure itself is the same for all. Every text is
// GBK, like all texts of the program. A source without a result page (a shopping or video site
// whose search box alone is mined) has no host: its failure label and its dropdown are all it
// has, and its rows have no count.
struct EngineProfile {
    Text host;                 // the engine's web-search host, reached over plain HTTP
    Text searchPath;           // path of the web-search page
    Text queryKey;             // query-string key carrying the query text
    bool encodeQuery = false;  // true: UTF-8 percent-encoded; false: raw GBK bytes
    std::vector<SuggestionBlock> blocks;
    std::vector<Text> blockRemovals;  // removed, every occurrence, from each block once cut
    Text countProbe;                  // a suggestion page without it has no count
    Text countStart;
    Text countEnd;
    // Tried in order when countProbe, countStart and countEnd give no count (no probe, or an
    // empty text between the markers): the first group of the first pattern that matches the
    // page is the count. For newer layouts whose count the markers cannot reach.
    std::vector<Text> countPatterns;
    Text failureLabel;              // prefix of the engine's failure lines
    bool stopTestPerMatch = false;  // the stop flag is tested before every match
    // Sent instead of the fetcher's own user agent, for an engine that serves old browsers a
    // different page; empty: the fetcher's own.
    Text userAgent;
    // A text that only the engine's "verify you are human" page holds; a seed page with it is
    // reported to the host as blocked. Empty: the engine is never taken as blocking.
    Text blockedMarker;
    // Texts that the seed page's final address, after redirects, holds all of only when the
    // engine has sent the client to its verification page (whose page need not hold the
    // marker); such a seed page is reported as blocked too. Empty: the address is not looked at.
    std::vector<Text> blockedAddress;
    // The engine's search-box dropdown, mined by the headless command when asked; none: the
    // engine has no dropdown source.
    std::optional<DropdownSource> dropdown;

    bool operator==(const EngineProfile&) const = default;
    // Whether the source has a result page: related searches and counts to be had.
    bool hasResultPage() const { return !host.empty(); }
};

// The texts every engine shares.
struct SharedTexts {
    Text noticeText;   // the engine's notice that part of the results was withheld
    Text queryFailed;  // column 3 when the suggestion page has no count
    Text yes;          // column 4 with the notice
    Text no;           // column 4 without it
};

const EngineProfile& baiduProfile();
const EngineProfile& haosouProfile();
const EngineProfile& sogouProfile();
const EngineProfile& youdaoProfile();
const EngineProfile& bingProfile();
// Sources of a search-box dropdown alone, without a result page.
const EngineProfile& taobaoProfile();
const EngineProfile& jdProfile();
const EngineProfile& bilibiliProfile();
const EngineProfile& zhihuProfile();
const EngineProfile& baiduMobileProfile();
const SharedTexts& sharedTexts();

// "http://" host path "?" key "=" and the query, percent-encoded as UTF-8 when the profile
// says so, otherwise its GBK bytes with nothing escaped.
Text queryUrl(const EngineProfile& profile, std::string_view query);

}  // namespace sowmere::harvest
