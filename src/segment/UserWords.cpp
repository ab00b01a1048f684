/*
 * Reads a user's word list line by line and adds each word to the segmenter, so later lines see
 * the words of earlier ones. For each line it trims blanks and leading byte-order marks, and finds
 * where the word ends with isTail. It then refuses words holding blanks, parses the frequency and
 * calls addWord.
 */
#include "segment/UserWords.h"

#include <optional>
#include <vector>

#include "segment/Utf8.h"

namespace sowmere::segment {
namespace {

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isLower(char32_t c) { return c >= 'a' && c <= 'z'; }

// Whether `rest` is "", " FREQUENCY", " TAG" or " FREQUENCY TAG"; the frequency's digits go to
// `digits`.
bool isTail(std::u32string_view rest, std::u32string_view& digits) {
    digits = {};
    if (rest.empty()) return true;
    if (rest[0] != ' ') return false;
    // For example, " 3 n" gives digits "3" and true, " 3x" gives false, " n" gives true without
    // digits, and a lone " " gives false, since a tag needs a letter.
    std::size_t i = 1;
    while (i < rest.size() && isDigit(rest[i])) ++i;
    if (i > 1) {
        digits = rest.substr(1, i - 1);
        if (i == rest.size()) return true;
        rest = rest.substr(i);
        if (rest[0] != ' ') return false;
        i = 1;
    }
    std::size_t t = i;
    while (t < rest.size() && isLower(rest[t])) ++t;
    // The tag must be at least one lower-case letter and must reach the end; otherwise digits are
    // cleared and false is returned.
    if (t > i && t == rest.size()) return true;
    digits = {};
    return false;
}

}  // namespace

void addUserWords(Segmenter& segmenter, std::string_view text, const std::string& name) {
    std::vector<char32_t> points;
    std::vector<std::uint32_t> offsets;
    long long lineNumber = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        auto fail = [&](const std::string& what) { throw DictionaryError{name, lineNumber, what}; };
        constexpr std::string_view kBlanks = " \t\r\n\v\f";
        const std::size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
        std::size_t bad = 0;
        if (!decodeUtf8(line, points, offsets, bad)) fail("not UTF-8");
        std::u32string_view u(points.data(), points.size());
        while (!u.empty() && u[0] == 0xFEFF) u.remove_prefix(1);
        if (u.empty()) continue;
        // The shortest word after which the rest is a frequency and tag, or nothing.
        std::size_t wordEnd = u.size();
        std::u32string_view digits;
        // Starting at 1 keeps the word from being empty. For "a b 3", the blank at 1 leaves " b
        // 3", which is no tail, and the blank at 3 leaves " 3", so the word "a b" is refused
        // below.
        for (std::size_t p = 1; p < u.size(); ++p) {
            if (u[p] == ' ' && isTail(u.substr(p), digits)) {
                wordEnd = p;
                break;
            }
        }
        if (wordEnd == u.size()) digits = {};
        const std::u32string_view word = u.substr(0, wordEnd);
        for (const char32_t c : word) {
            if (isBlank(c) || c == 0) {
                fail(
                    "the word holds a blank or a control character, so it could never be cut "
                    "out (\"word frequency tag\", one blank apart)");
            }
        }
        std::optional<std::uint64_t> frequency;
        if (!digits.empty()) {
            std::size_t start = 0;
            while (start + 1 < digits.size() && digits[start] == '0') ++start;
            // At most 15 significant digits keeps the value below 10^15, so the accumulation
            // cannot overflow 64 bits.
            if (digits.size() - start > 15) fail("the frequency is over 10^15");
            std::uint64_t value = 0;
            for (std::size_t i = start; i < digits.size(); ++i)
                value = value * 10 + (digits[i] - '0');
            frequency = value;
        }
        segmenter.addWord(word, frequency);
    }
}

}  // namespace sowmere::segment
