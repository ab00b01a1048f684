/*
 * Decodes strict UTF-8 into code points with byte offsets, tests for Unicode blanks, and encodes
 * back. decodeUtf8 and isUtf8 share decodeOne, which reports any fault as length 0.
 */
#include "segment/Utf8.h"

#include <string>

namespace sowmere::segment {
namespace {

// The code point at `i`, its length in `length`; 0 length for a fault.
char32_t decodeOne(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 0;
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above only values
    // past U+10FFFF, so they fall to the else.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // The continuation bytes sit at i + 1 to i + need, so i + need must be below the size.
    if (i + need >= s.size()) return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // For C3 A9, cp starts at 3, and (3 << 6) | 0x29 gives U+00E9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Catches overlong three- and four-byte forms, such as E0 80 80 giving 0, along with
    // surrogates and values past the range.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    length = need + 1;
    return cp;
}

}  // namespace

bool decodeUtf8(std::string_view utf8, std::vector<char32_t>& points,
                std::vector<std::uint32_t>& offsets, std::size_t& badOffset) {
    points.clear();
    offsets.clear();
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t length = 0;
        const char32_t cp = decodeOne(utf8, i, length);
        if (length == 0) {
            badOffset = i;
            return false;
        }
        points.push_back(cp);
        offsets.push_back(static_cast<std::uint32_t>(i));
        i += length;
    }
    // The closing offset lets the byte length of point k be taken as offsets[k + 1] - offsets[k],
    // the last point included.
    offsets.push_back(static_cast<std::uint32_t>(i));
    return true;
}

bool isBlank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = 0;
        decodeOne(bytes, i, length);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Each code point takes one to four bytes by its size, with the lead byte carrying the high bits.
void appendUtf8(std::u32string_view points, std::string& out) {
    for (const char32_t cp : points) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

}  // namespace sowmere::segment
