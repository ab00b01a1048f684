#include "text/Markup.h"

#include <array>
#include <cstdint>

#include "text/CodePage.h"

namespace sowmere::text {
namespace {

// Tags dropped, character by character, so that a ">" that is the second byte of a Chinese
// character never ends a tag.
Text withoutTags(std::string_view text) {
    Text out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '<') {
            std::size_t close = at + 1;
            while (close < text.size() && text[close] != '>') close += characterLength(text, close);
            if (close < text.size()) {
                at = close + 1;
                continue;
            }
        }
        const std::size_t length = characterLength(text, at);
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

Text encodeCodePoint(std::uint32_t code) {
    // Nothing, a surrogate, or past Unicode: no character at all.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return "?";
    std::string utf8;
    if (code < 0x80) {
        utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
        utf8 += static_cast<char>(0xC0 | (code >> 6));
        utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        utf8 += static_cast<char>(0xE0 | (code >> 12));
        utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | (code >> 18));
        utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
    return utf8ToLocal(utf8);
}

// The reference starting at `at` ("&"), decoded, with its length; nothing when it is not one
// this reader knows.
bool decodeReference(std::string_view text, std::size_t at, Text& decoded, std::size_t& length) {
    const std::size_t semicolon = text.find(';', at + 1);
    // The longest known reference is "&#x10FFFF;" or a numeric one with leading zeros; ten
    // digits are plenty.
    if (semicolon == std::string_view::npos || semicolon - at > 12) return false;
    const std::string_view body = text.substr(at + 1, semicolon - at - 1);
    length = semicolon - at + 1;
    struct Named {
        std::string_view name;
        std::string_view text;
    };
    static constexpr std::array<Named, 6> kNamed{
        {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}}};
    for (const Named& named : kNamed) {
        if (body == named.name) {
            decoded = Text(named.text);
            return true;
        }
    }
    if (body.size() < 2 || body[0] != '#') return false;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t code = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (code > 0x10FFFF) code = 0x110000;  // stays out of range, never wraps
    }
    decoded = encodeCodePoint(code);
    return true;
}

Text decodeReferences(std::string_view text) {
    Text out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        Text decoded;
        std::size_t length = 0;
        if (text[at] == '&' && decodeReference(text, at, decoded, length)) {
            out += decoded;
            at += length;
            continue;
        }
        const std::size_t step = characterLength(text, at);
        out.append(text.substr(at, step));
        at += step;
    }
    return out;
}

bool isBlankAt(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
    // The full-width space, A1 A1 in GBK.
    return at + 1 < text.size() && static_cast<unsigned char>(c) == 0xA1 &&
           static_cast<unsigned char>(text[at + 1]) == 0xA1;
}

Text trimBlanks(std::string_view text) {
    // Walked by characters from the front, so that a trail byte is never taken for a blank.
    std::size_t begin = 0;
    while (begin < text.size() && isBlankAt(text, begin)) begin += characterLength(text, begin);
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const bool blank = isBlankAt(text, at);
        at += characterLength(text, at);
        if (!blank) end = at;
    }
    return Text(text.substr(begin, end - begin));
}

}  // namespace

Text plainTextOfMarkup(std::string_view gbk) {
    return trimBlanks(decodeReferences(withoutTags(gbk)));
}

}  // namespace sowmere::text
