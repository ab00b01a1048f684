#include "harvest/Dropdown.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "harvest/PageReading.h"
#include "regex/RegexObject.h"
#include "text/CodePage.h"
#include "text/Markup.h"
#include "text/Text.h"

namespace sowmere::harvest {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kPlaceholder = "{keyword}";

bool isGbk(const Text& codePage) { return codePage == "gbk"; }

// Every byte but the unreserved ASCII ones as "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
    if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '.';
}

struct TooDeep {};

// The JSON text through the library, its nesting bounded: the parser's callback sees each list
// and object open with its depth and stops the parse beyond the bound.
Json parseBounded(std::string_view utf8) {
    const Json::parser_callback_t bound = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= kMaxDropdownNesting) {
            throw TooDeep{};
        }
        return true;
    };
    return Json::parse(utf8.begin(), utf8.end(), bound);
}

// The arguments of a JSONP answer, "name(arguments)" with an optional ";", as the text of one
// JSON list; empty with `error` set when the answer is not a call of the callback.
std::string callArguments(const DropdownSource& source, std::string_view answer,
                          std::string& error) {
    std::string_view call = trimmed(answer);
    std::size_t name = 0;
    while (name < call.size() && isNameCharacter(call[name])) ++name;
    const std::string_view callee = call.substr(0, name);
    if (callee.empty()) {
        error = "not a JSONP answer: no callback name before the arguments";
        return {};
    }
    if (!source.callback.empty() && callee != source.callback) {
        error = "calls \"" + std::string(callee) + "\", not the callback \"" +
                text::localToUtf8(source.callback) + "\"";
        return {};
    }
    call.remove_prefix(name);
    while (!call.empty() && isBlank(call.front())) call.remove_prefix(1);
    if (call.ends_with(';')) call.remove_suffix(1);
    while (!call.empty() && isBlank(call.back())) call.remove_suffix(1);
    if (!call.starts_with('(') || !call.ends_with(')') || call.size() < 2) {
        error = "not a JSONP answer: the callback's arguments are not in parentheses";
        return {};
    }
    return "[" + std::string(call.substr(1, call.size() - 2)) + "]";
}

// Bytes as a message shows them: printable ASCII and whole UTF-8 characters as they are, every
// other byte (controls, a zero byte, bytes of no character) as "\x" and two hexadecimal
// digits, so that a message is always valid UTF-8 and hides no byte.
std::string escapedBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        if (c >= 0x80 && length > 1 && i + length <= bytes.size()) {
            const std::string_view character = bytes.substr(i, length);
            // A whole character is one the strict round trip through UTF-16 keeps.
            if (text::fromWide(text::toWide(character, text::CodePage::Utf8),
                               text::CodePage::Utf8) == character) {
                out.append(character);
                i += length;
                continue;
            }
        }
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
        ++i;
    }
    return out;
}

// Where an answer stops being text of its code page: its first zero byte, or the first byte of
// no character (the strict round trip through UTF-16 keeps every byte before it); npos when it
// is text throughout.
std::size_t firstNonText(std::string_view bytes, bool gbk) {
    const std::size_t zero = bytes.find('\0');
    const std::string_view text = bytes.substr(0, zero);
    const text::CodePage page = gbk ? text::CodePage::Gbk : text::CodePage::Utf8;
    const std::string back = text::fromWide(text::toWide(text, page), page);
    const auto [at, unused] = std::mismatch(text.begin(), text.end(), back.begin(), back.end());
    (void)unused;
    if (at != text.end()) return static_cast<std::size_t>(at - text.begin());
    return zero;
}

// The reason goes out escaped: the JSON library's message quotes the token it stopped at, which
// may end inside a character.
DropdownAnswer malformed(std::string_view reason) {
    DropdownAnswer answer;
    answer.error = escapedBytes(reason);
    return answer;
}

// A suggestion as the rows hold it: GBK, blanks at its ends trimmed (and, from a source of
// plain text, its tags dropped and references decoded); empty gives no row. One
// holding a zero byte (a JSON "\u0000") cannot be a row's text: the answer is refused rather
// than the suggestion cut short.
bool take(DropdownAnswer& answer, std::string_view utf8, bool plainText,
          const Text* number = nullptr) {
    if (utf8.find('\0') != std::string_view::npos) {
        answer.ok = false;
        answer.suggestions.clear();
        answer.error = "a suggestion holds a zero byte: " + escapedBytes(utf8);
        return false;
    }
    Text suggestion = text::utf8ToLocal(utf8);
    if (plainText) suggestion = text::plainTextOfMarkup(suggestion);
    const std::size_t first = suggestion.find_first_not_of(" \t\r\n");
    if (first == Text::npos) return true;
    const std::size_t last = suggestion.find_last_not_of(" \t\r\n");
    answer.suggestions.push_back(suggestion.substr(first, last - first + 1));
    if (number != nullptr) answer.numbers.push_back(*number);
    return true;
}

// An item's own number: the digits of a whole JSON number or of a string of digits (at most 18,
// so that it is a number a sheet and JSON hold exactly); anything else is no number.
Text numberOf(const Json& item, const Json::json_pointer& pointer) {
    const Json* value = nullptr;
    try {
        if (item.is_structured() && item.contains(pointer)) value = &item.at(pointer);
    } catch (const Json::exception&) {
        return {};
    }
    if (value == nullptr) return {};
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return {};
    if (!value->is_string()) return {};
    const std::string& digits = value->get_ref<const std::string&>();
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return {};
    }
    return digits;
}

DropdownAnswer readPatternAnswer(const DropdownSource& source, const std::string& utf8) {
    regex::RegexObject regex;
    regex.run(source.pattern, text::utf8ToLocal(utf8), /*caseSensitive=*/true);
    if (!regex.matchError().empty()) return malformed("the pattern " + regex.matchError());
    DropdownAnswer answer;
    answer.ok = true;
    for (int i = 1; i <= regex.matchCount(); ++i) {
        const Text found = regex.groupText(i, 1);
        if (!take(answer, text::localToUtf8(found), source.plainText)) return answer;
    }
    return answer;
}

// The endpoint's answer came whole: a response was read to its end, without an error status,
// and it holds something.
bool answerCame(const net::FetchReport& report, const Text& answer) {
    return report.answered && report.httpStatus < 400 && !answer.empty();
}

}  // namespace

Text dropdownUrl(const DropdownSource& source, std::string_view typedGbk) {
    Text encoded;
    if (isGbk(source.keywordEncoding)) {
        encoded = percentEncode(typedGbk);
    } else {
        // Strictly converted: a text that is not GBK gives no request rather than a wrong one.
        const std::u16string wide = text::toWide(typedGbk, text::CodePage::Gbk);
        if (text::fromWide(wide, text::CodePage::Gbk) != typedGbk) return {};
        encoded = percentEncode(text::localToUtf8(typedGbk));
    }
    return text::replaceText(source.url, kPlaceholder, encoded);
}

DropdownAnswer readDropdownAnswer(const DropdownSource& source, std::string_view answer) {
    if (answer.empty()) return malformed("no answer (nothing came back)");
    if (answer.size() > kMaxDropdownAnswerBytes) {
        return malformed("larger than " + std::to_string(kMaxDropdownAnswerBytes / 1024) +
                         " KB, no dropdown answer");
    }
    // A zero byte or bytes of no character are shown as they came, never cut off or replaced.
    if (const std::size_t bad = firstNonText(answer, isGbk(source.answerEncoding));
        bad != std::string_view::npos) {
        const std::string what = answer[bad] == '\0'            ? "a zero byte"
                                 : isGbk(source.answerEncoding) ? "bytes of no GBK character"
                                                                : "bytes of no UTF-8 character";
        return malformed("holds " + what + " at byte " + std::to_string(bad + 1) + ": " +
                         escapedBytes(answer.substr(bad, 8)));
    }
    // JSON is UTF-8; a GBK answer is converted first.
    const std::string utf8 =
        isGbk(source.answerEncoding) ? text::localToUtf8(answer) : std::string(answer);
    if (source.format == "pattern") return readPatternAnswer(source, utf8);

    std::string json = utf8;
    if (source.format == "jsonp") {
        std::string error;
        json = callArguments(source, utf8, error);
        if (json.empty()) return malformed(error);
    }
    Json document;
    try {
        document = parseBounded(json);
    } catch (const TooDeep&) {
        return malformed("nests deeper than " + std::to_string(kMaxDropdownNesting) + " levels");
    } catch (const Json::exception& e) {
        return malformed(std::string("not JSON: ") + e.what());
    }

    const Json* list = nullptr;
    try {
        const Json::json_pointer pointer(text::localToUtf8(source.list));
        if (document.contains(pointer)) list = &document.at(pointer);
    } catch (const Json::exception&) {
        list = nullptr;
    }
    if (list == nullptr || !list->is_array()) {
        return malformed(source.list.empty() ? std::string("the answer is not a list")
                                             : "no list at " + text::localToUtf8(source.list));
    }
    Json::json_pointer itemPointer;
    try {
        itemPointer = Json::json_pointer(text::localToUtf8(source.item));
    } catch (const Json::exception&) {
        return malformed("the item pointer " + text::localToUtf8(source.item) +
                         " is not a JSON pointer");
    }
    std::optional<Json::json_pointer> numberPointer;
    if (!source.number.empty()) {
        try {
            numberPointer = Json::json_pointer(text::localToUtf8(source.number));
        } catch (const Json::exception&) {
            return malformed("the number pointer " + text::localToUtf8(source.number) +
                             " is not a JSON pointer");
        }
    }
    DropdownAnswer read;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& item = (*list)[i];
        const Json* value = &item;
        if (!source.item.empty()) {
            value = nullptr;
            try {
                if (item.is_structured() && item.contains(itemPointer))
                    value = &item.at(itemPointer);
            } catch (const Json::exception&) {
                value = nullptr;
            }
        }
        if (value == nullptr || !value->is_string()) {
            return malformed("item " + std::to_string(i) + " of the list has no text" +
                             (source.item.empty() ? "" : " at " + text::localToUtf8(source.item)));
        }
        const Text number = numberPointer ? numberOf(item, *numberPointer) : Text();
        if (!take(read, value->get_ref<const std::string&>(), source.plainText,
                  numberPointer ? &number : nullptr)) {
            return read;
        }
    }
    read.ok = true;
    return read;
}

std::optional<DropdownFault> dropdownFault(const DropdownSource& source) {
    const std::string url = text::localToUtf8(source.url);
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        return DropdownFault{"url", "must begin with http:// or https://"};
    }
    if (url.find(kPlaceholder) == std::string::npos) {
        return DropdownFault{"url", "holds no {keyword}, where the typed text goes"};
    }
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '#') {
            return DropdownFault{"url", "holds a blank, a control character or \"#\""};
        }
    }
    if (!source.referer.empty()) {
        const std::string referer = text::localToUtf8(source.referer);
        const bool address = referer.starts_with("http://") || referer.starts_with("https://");
        if (!address || std::any_of(referer.begin(), referer.end(), [](char c) {
                return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
            })) {
            return DropdownFault{"referer",
                                 "must be an http:// or https:// address without blanks or "
                                 "control characters"};
        }
    }
    const bool pattern = source.format == "pattern";
    if (pattern) {
        if (source.pattern.empty()) {
            return DropdownFault{"pattern", "is needed when format is \"pattern\""};
        }
        const auto check = regex::RegexObject::checkPattern(source.pattern, true);
        if (!check.compiles) return DropdownFault{"pattern", "does not compile: " + check.error};
        if (check.groups < 1) {
            return DropdownFault{"pattern", "has no group; each suggestion is its first group"};
        }
        if (!source.list.empty() || !source.item.empty() || !source.callback.empty() ||
            !source.number.empty()) {
            return DropdownFault{!source.list.empty()       ? "list"
                                 : !source.item.empty()     ? "item"
                                 : !source.callback.empty() ? "callback"
                                                            : "number",
                                 "belongs to the json and jsonp formats, not to \"pattern\""};
        }
        return std::nullopt;
    }
    if (!source.pattern.empty()) {
        return DropdownFault{"pattern", "belongs to the \"pattern\" format"};
    }
    if (source.format != "jsonp" && !source.callback.empty()) {
        return DropdownFault{"callback", "belongs to the \"jsonp\" format"};
    }
    for (const auto& [field, value] : {std::pair<const char*, const Text*>{"list", &source.list},
                                       {"item", &source.item},
                                       {"number", &source.number}}) {
        const std::string pointer = text::localToUtf8(*value);
        if (pointer.empty()) continue;  // the whole answer, or the whole item
        try {
            (void)Json::json_pointer(pointer);
        } catch (const Json::exception& e) {
            return DropdownFault{field, "is not a JSON pointer (\"/1\", \"/result\", \"/0/1\"): " +
                                            std::string(e.what())};
        }
    }
    return std::nullopt;
}

DropdownHarvester::DropdownHarvester(const EngineProfile& profile, net::PageSource& pages,
                                     HarvestSink& sink, const EngineProfile* countOn)
    : m_profile(profile),
      m_counting(countOn != nullptr        ? countOn
                 : profile.hasResultPage() ? &profile
                                           : nullptr),
      m_pages(pages),
      m_sink(sink) {
    if (profile.dropdown) m_block.sourceLabel = profile.dropdown->sourceLabel;
    m_block.plainText = true;
}

void DropdownHarvester::harvest(const Text& keyword, const Text& typed) {
    if (!m_profile.dropdown) {
        m_sink.unitFinished();
        return;
    }
    const DropdownSource& source = *m_profile.dropdown;
    const Text* stored = m_sink.storedSeedPage();
    const Text url = stored ? Text() : dropdownUrl(source, typed);
    const Text answer = stored        ? *stored
                        : url.empty() ? Text()
                        : source.referer.empty()
                            ? m_pages.fetchBytes(url)
                            : m_pages.fetchBytesFrom(url, text::localToUtf8(source.referer));
    m_sink.seedPageFetched(answer);
    m_sink.processPendingEvents();

    // An answer that did not come (no connection, no answer in time, an error status of the
    // endpoint or of a proxy, an empty body) is a failed fetch, not one of the wrong shape.
    if (!stored && !url.empty() && !answerCame(m_pages.lastFetch(), answer)) {
        m_sink.seedFailed(SeedFailure::FetchFailed);
        m_sink.processPendingEvents();
        m_sink.delayWithEvents(m_sink.delayMs());
        m_sink.unitFinished();
        return;
    }
    const DropdownAnswer read = readDropdownAnswer(source, answer);
    if (!read.ok) {
        m_sink.dropdownMalformed(read.error);
        m_sink.processPendingEvents();
        m_sink.delayWithEvents(m_sink.delayMs());
        m_sink.unitFinished();
        return;
    }
    for (std::size_t i = 0; i < read.suggestions.size(); ++i) {
        const Text& suggestion = read.suggestions[i];
        m_sink.processPendingEvents();
        const bool wanted = !m_sink.longTailTicked() || text::findText(suggestion, keyword) != -1;
        if (wanted) {
            if (i < read.numbers.size()) m_sink.suggestionNumber(read.numbers[i]);
            // Without an engine to count on there is no count to look up: the count is empty.
            const bool fetch = m_sink.suggestionFound(m_block, suggestion) && m_counting;
            const Text page = fetch ? fetchPage(queryUrl(*m_counting, suggestion)) : Text();
            m_sink.processPendingEvents();
            m_sink.suggestionCounted(m_counting ? countOf(*m_counting, page) : Text(),
                                     noticeOn(page));
        }
        m_sink.processPendingEvents();
        m_sink.delayWithEvents(m_sink.delayMs());
    }
    if (read.suggestions.empty()) m_sink.delayWithEvents(m_sink.delayMs());
    m_sink.unitFinished();
}

Text DropdownHarvester::fetchPage(std::string_view url) {
    if (m_counting->userAgent.empty()) return m_pages.fetchPage(url);
    return m_pages.fetchPageAs(url, m_counting->userAgent);
}

}  // namespace sowmere::harvest
