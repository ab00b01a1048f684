#include "text/Text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sowmere::text {
namespace {

static_assert(std::endian::native == std::endian::little, "word masks read bytes 0, 2, 4, 6");

constexpr bool isLead(unsigned char byte) { return byte >= 0x80; }

constexpr std::array<unsigned char, 256> makeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    }
    return table;
}
constexpr auto kFold = makeFoldTable();

// Whether a character begins at `at`, given that one begins at `known` (known <= at). A byte
// below 0x80 always ends a character, alone or as the trail of a lead byte, so the bytes of 0x80
// or above between the last such byte (or `known`) and `at` are whole two-byte characters
// exactly when there is an even number of them. Looks back eight bytes at a time.
bool startsCharacter(const unsigned char* bytes, std::size_t known, std::size_t at) {
    std::size_t end = at;  // bytes[end, at) are all 0x80 or above
    while (end - known >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + end - 8, 8);
        const std::uint64_t below = ~word & 0x8080808080808080ull;
        if (below != 0) {
            const std::size_t last = end - 8 + (63 - std::countl_zero(below)) / 8;
            return (at - last - 1) % 2 == 0;
        }
        end -= 8;
    }
    while (end > known) {
        if (!isLead(bytes[end - 1])) return (at - end) % 2 == 0;
        --end;
    }
    return (at - known) % 2 == 0;
}

// A match at `at`, given a character start `known` at or before it: its 1-based position when a
// character begins there; -1 when that character is a lead byte that is the text's last byte,
// which ends the search without a match; nothing when the match began on a trail byte, and then
// `known` moves to the character that starts right after it.
std::optional<int> matchAtCharacterStart(const unsigned char* bytes, std::size_t size,
                                         std::size_t& known, std::size_t at) {
    if (!startsCharacter(bytes, known, at)) {
        known = at + 1;
        return std::nullopt;
    }
    known = at;
    if (at + 1 == size && isLead(bytes[at])) return -1;
    return static_cast<int>(at) + 1;
}

int findExact(std::string_view text, std::string_view what, std::size_t from) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t known = from;
    std::size_t searchFrom = from;
    while (searchFrom < size) {
        const void* hit =
            memmem(text.data() + searchFrom, size - searchFrom, what.data(), what.size());
        if (!hit) return -1;
        const std::size_t at = static_cast<const char*>(hit) - text.data();
        if (const auto found = matchAtCharacterStart(bytes, size, known, at)) return *found;
        searchFrom = at + 1;
    }
    return -1;
}

// Sixteen bytes compared at once. GCC and Clang lower these to the machine's vector compares
// (SSE2 on x86-64), or to plain code where there are none.
using Lanes = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Lanes);

inline Lanes loadLanes(const unsigned char* at) {
    Lanes lanes;
    std::memcpy(&lanes, at, kLanes);
    return lanes;
}

inline Lanes splat(unsigned char byte) {
    Lanes lanes;
    for (std::size_t i = 0; i < kLanes; ++i) lanes[i] = byte;
    return lanes;
}

// Bit i set when lane i is all ones.
inline std::uint32_t laneMask(Lanes lanes) {
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(_mm_movemask_epi8(std::bit_cast<__m128i>(lanes)));
#else
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < kLanes; ++i) mask |= static_cast<std::uint32_t>(lanes[i] & 1) << i;
    return mask;
#endif
}

// One byte of the needle as the scan tests it: a letter matches both its cases, as
// `byte | 0x20` equals the small letter for exactly those two bytes.
struct Probe {
    std::size_t offset;
    Lanes caseBit;
    Lanes value;

    Probe(const unsigned char* needle, std::size_t at) : offset(at) {
        const unsigned char small = kFold[needle[at]];
        const bool letter = small >= 'a' && small <= 'z';
        caseBit = splat(letter ? 0x20 : 0);
        value = splat(letter ? small : needle[at]);
    }
    // Lanes all ones where the byte at `offset` from the candidate matches.
    Lanes test(const unsigned char* candidates) const {
        return std::bit_cast<Lanes>((loadLanes(candidates + offset) | caseBit) == value);
    }
};

// Ignoring letter case (A-Z only). Candidates are the places where both the needle's first and
// last bytes match, sixteen places at a time; those are compared in full, and only a full match
// is checked for standing at a character start.
int findFolded(std::string_view text, std::string_view what, std::size_t from) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto* needle = reinterpret_cast<const unsigned char*>(what.data());
    const std::size_t size = text.size();
    const std::size_t length = what.size();
    const auto matches = [&](std::size_t at) {
        for (std::size_t k = 0; k < length; ++k) {
            if (kFold[bytes[at + k]] != kFold[needle[k]]) return false;
        }
        return true;
    };
    const Probe first(needle, 0);
    const Probe last(needle, length - 1);
    const std::size_t lastCandidate = size - length;  // findText has checked length <= size - from
    std::size_t known = from;
    std::size_t at = from;
    for (; at + kLanes <= lastCandidate + 1; at += kLanes) {
        std::uint32_t mask = laneMask(first.test(bytes + at) & last.test(bytes + at));
        while (mask != 0) {
            const std::size_t candidate = at + static_cast<std::size_t>(std::countr_zero(mask));
            mask &= mask - 1;
            if (!matches(candidate)) continue;
            if (const auto found = matchAtCharacterStart(bytes, size, known, candidate)) {
                return *found;
            }
        }
    }
    for (; at <= lastCandidate; ++at) {
        if (!matches(at)) continue;
        if (const auto found = matchAtCharacterStart(bytes, size, known, at)) return *found;
    }
    return -1;
}

}  // namespace

int findText(std::string_view text, std::string_view what, int start, bool ignoreCase) {
    const std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= text.size()) return -1;
    if (what.empty()) return 1;
    if (what.size() > text.size() - from) return -1;
    return ignoreCase ? findFolded(text, what, from) : findExact(text, what, from);
}

Text replaceText(std::string_view text, std::string_view what, std::string_view with) {
    if (what.empty()) return Text(text);
    Text result;
    result.reserve(text.size());
    std::size_t copied = 0;
    int start = 1;
    while (true) {
        const int found = findText(text, what, start);
        if (found < 0) break;
        const std::size_t at = static_cast<std::size_t>(found) - 1;
        result.append(text.substr(copied, at - copied));
        result.append(with);
        copied = at + what.size();
        start = static_cast<int>(copied) + 1;
    }
    result.append(text.substr(copied));
    return result;
}

int textToNumber(std::string_view text) {
    // Full-width characters (GBK A3 A1..A3 FE) read as their ASCII forms.
    std::string ascii;
    ascii.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0xA3 && i + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            if (trail >= 0xA1 && trail <= 0xFE) {
                ascii.push_back(static_cast<char>(trail - 0x80));
                ++i;
                continue;
            }
        }
        if (byte == 0xA1 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0xA1) {
            ascii.push_back(' ');  // the full-width blank
            ++i;
            continue;
        }
        if (byte >= 0x80) break;  // no number goes on past another two-byte character
        ascii.push_back(static_cast<char>(byte));
    }

    std::size_t i = 0;
    const auto isDigit = [&](std::size_t at) {
        return at < ascii.size() && ascii[at] >= '0' && ascii[at] <= '9';
    };
    while (i < ascii.size() && (ascii[i] == ' ' || ascii[i] == '\t')) ++i;
    const std::size_t begin = i;
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) ++i;
    std::size_t digits = 0;
    while (isDigit(i)) ++i, ++digits;
    if (i < ascii.size() && ascii[i] == '.') {
        ++i;
        while (isDigit(i)) ++i, ++digits;
    }
    if (digits == 0) return 0;
    std::size_t end = i;
    if (i < ascii.size() && (ascii[i] == 'e' || ascii[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < ascii.size() && (ascii[j] == '+' || ascii[j] == '-')) ++j;
        if (isDigit(j)) {
            while (isDigit(j)) ++j;
            end = j;
        }
    }
    const std::string number = ascii.substr(begin, end - begin);
    const double value = std::trunc(std::strtod(number.c_str(), nullptr));
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

std::vector<Text> splitLines(std::string_view text) {
    std::vector<Text> lines;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find("\r\n", begin);
        if (end == std::string_view::npos) break;
        lines.emplace_back(text.substr(begin, end - begin));
        begin = end + 2;
    }
    if (begin < text.size()) lines.emplace_back(text.substr(begin));
    return lines;
}

Text TextBetween(std::string_view text, std::string_view leftMarker, std::string_view rightMarker,
                 int startPosition, bool caseSensitive) {
    const Text left = replaceText(leftMarker, kQuotePlaceholder, "\"");
    const Text right = replaceText(rightMarker, kQuotePlaceholder, "\"");
    const int p = findText(text, left, startPosition, !caseSensitive);
    if (p < 0) return {};
    const int s = p + static_cast<int>(left.size());
    const int q = findText(text, right, s, !caseSensitive);
    if (q < s) return {};  // not found, or an empty right marker reported at position 1
    return Text(text.substr(static_cast<std::size_t>(s) - 1, static_cast<std::size_t>(q - s)));
}

Text decimal(long long value) { return std::to_string(value); }

}  // namespace sowmere::text
