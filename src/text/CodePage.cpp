#include "text/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace sowmere::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr int kTrailCount = 0xFF - 0x40;  // trail bytes 0x40..0xFE

// GBK <-> Unicode tables, built once from the C library's converter so that page conversion
// runs as plain table look-ups.
struct GbkTables {
    std::vector<char16_t> toUnicode;  // (lead - 0x81) * kTrailCount + (trail - 0x40); 0: none
    std::vector<std::uint16_t> fromUnicode;  // BMP code point -> GBK pair; 0: none
    // The same pairs as they lie in memory (lead byte first), so that page conversion stores a
    // character with one write; 0: none.
    std::vector<std::uint16_t> pairBytes;

    GbkTables() : toUnicode(126 * kTrailCount, 0), fromUnicode(0x10000, 0), pairBytes(0x10000, 0) {
        iconv_t cd = iconv_open("UTF-16LE", "GBK");
        if (cd == reinterpret_cast<iconv_t>(-1)) return;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char out[8];
                char* inPtr = in;
                char* outPtr = out;
                std::size_t inLeft = 2;
                std::size_t outLeft = sizeof out;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
                    sizeof out - outLeft != 2) {
                    continue;
                }
                const char16_t unit = static_cast<char16_t>(
                    static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
                toUnicode[(lead - 0x81) * kTrailCount + (trail - 0x40)] = unit;
                if (unit >= 0x80 && fromUnicode[unit] == 0) {
                    fromUnicode[unit] = static_cast<std::uint16_t>(lead << 8 | trail);
                    const unsigned char pair[2] = {static_cast<unsigned char>(lead),
                                                   static_cast<unsigned char>(trail)};
                    std::memcpy(&pairBytes[unit], pair, 2);
                }
            }
        }
        iconv_close(cd);
    }
};

const GbkTables& tables() {
    static const GbkTables instance;
    return instance;
}

// Decodes one UTF-8 character at `at`; returns the code point (or kReplacement for a maximal
// invalid subpart) and advances `at`.
inline char32_t decodeUtf8(const unsigned char* s, std::size_t size, std::size_t& at) {
    const unsigned char b0 = s[at];
    if (b0 < 0x80) {
        ++at;
        return b0;
    }
    int length;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++at;
        return kReplacement;
    }
    std::size_t i = at + 1;
    for (int k = 1; k < length; ++k, ++i) {
        if (i >= size || s[i] < lo || s[i] > hi) {
            at = i;  // the maximal invalid subpart ends before this byte
            return kReplacement;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    at = i;
    return cp;
}

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one GBK character at `at`; advances `at`.
inline char16_t decodeGbk(const unsigned char* s, std::size_t size, std::size_t& at) {
    const unsigned char lead = s[at];
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    if (lead == 0x80 || lead == 0xFF || at + 1 >= size || s[at + 1] < 0x40) {
        ++at;  // a lone or broken lead byte; an ASCII byte after it stays itself
        return kReplacement;
    }
    const unsigned char trail = s[at + 1];
    at += 2;
    if (trail == 0xFF) return kReplacement;
    const char16_t unit = tables().toUnicode[(lead - 0x81) * kTrailCount + (trail - 0x40)];
    return unit ? unit : kReplacement;
}

inline void appendGbk(Text& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    const std::uint16_t pair = cp < 0x10000 ? tables().fromUnicode[cp] : 0;
    if (pair) {
        out.push_back(static_cast<char>(pair >> 8));
        out.push_back(static_cast<char>(pair & 0xFF));
    } else {
        out.push_back('?');
    }
}

// Copies the longest ASCII run at `at` and advances past it.
inline void copyAscii(const unsigned char* s, std::size_t size, std::size_t& at, std::string& out) {
    const std::size_t begin = at;
    while (at + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, s + at, 8);
        if (word & 0x8080808080808080ull) break;
        at += 8;
    }
    while (at < size && s[at] < 0x80) ++at;
    out.append(reinterpret_cast<const char*>(s) + begin, at - begin);
}

}  // namespace

std::u16string toWide(std::string_view text, CodePage codePage) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::u16string wide;
    wide.reserve(size);
    std::size_t at = 0;
    while (at < size) {
        if (codePage == CodePage::Gbk) {
            wide.push_back(decodeGbk(s, size, at));
            continue;
        }
        const char32_t cp = decodeUtf8(s, size, at);
        if (cp < 0x10000) {
            wide.push_back(static_cast<char16_t>(cp));
        } else {
            wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return wide;
}

Text fromWide(std::u16string_view wide, CodePage codePage) {
    Text out;
    out.reserve(wide.size() * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (cp == 0) break;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (codePage == CodePage::Utf8) {
            appendUtf8(out, cp);
        } else {
            appendGbk(out, cp);
        }
    }
    return out;
}

namespace {

// The length of the run of ASCII bytes other than zero at the start of [s, s + size).
inline std::size_t asciiRun(const unsigned char* s, std::size_t size) {
    std::size_t n = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    while (n + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n));
        const int stop = _mm_movemask_epi8(bytes) | _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero));
        if (stop != 0) return n + static_cast<std::size_t>(__builtin_ctz(stop));
        n += 16;
    }
#endif
    while (n + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, s + n, 8);
        // High bits mark the bytes from 0x80, and the lowest zero byte (exactly; bits above it
        // may be false, but only the lowest mark counts).
        const std::uint64_t stop =
            (word | ((word - 0x0101010101010101ull) & ~word)) & 0x8080808080808080ull;
        if (stop != 0) return n + static_cast<std::size_t>(__builtin_ctzll(stop) >> 3);
        n += 8;
    }
    while (n < size && s[n] < 0x80 && s[n] != 0) ++n;
    return n;
}

// Two three-byte UTF-8 sequences in the low six bytes of a little-endian word: lead bytes
// 1110xxxx, continuation bytes 10xxxxxx.
static_assert(std::endian::native == std::endian::little, "words are read little-endian");
constexpr std::uint64_t kThreeByteMask = 0xC0C0F0C0C0F0ull;
constexpr std::uint64_t kThreeBytePattern = 0x8080E08080E0ull;
inline unsigned firstOfTwo(std::uint64_t word) {
    return static_cast<unsigned>((word & 0x0F) << 12 | (word >> 2 & 0xFC0) | (word >> 16 & 0x3F));
}
inline unsigned secondOfTwo(std::uint64_t word) {
    return static_cast<unsigned>((word >> 12 & 0xF000) | (word >> 26 & 0xFC0) |
                                 (word >> 40 & 0x3F));
}
// Below U+1000 lie the overlong forms (and a few scripts foreign to these pages): they take the
// careful way. Surrogates need no test here: the table has no pair for them.
inline unsigned belowFastRange(unsigned cp) { return static_cast<unsigned>(cp < 0x1000); }

#if defined(__x86_64__) || defined(__i386__)
// Four three-byte sequences at a time with a byte shuffle, for processors that have one (nearly
// all): the four code points come out of one 16-byte load in a few vector steps instead of
// forty scalar ones. Stops where the scalar loop would, and leaves the rest to it.
__attribute__((target("ssse3"))) char* fourByShuffle(const unsigned char* s, std::size_t size,
                                                     std::size_t& at, char* o, char* limit,
                                                     const std::uint16_t* pairs,
                                                     unsigned& missing) {
    // Each 32-bit lane gets one sequence's bytes: third | second << 8 | lead << 16.
    const __m128i gather = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i low = _mm_set1_epi32(0x3F);
    const __m128i middle = _mm_set1_epi32(0xFC0);
    const __m128i high = _mm_set1_epi32(0xF000);
    const __m128i fastRange = _mm_set1_epi32(0x1000);
    while (at + 16 <= size && o < limit) {
        std::uint64_t w0, w1;
        std::memcpy(&w0, s + at, 8);
        std::memcpy(&w1, s + at + 6, 8);
        if ((((w0 & kThreeByteMask) ^ kThreeBytePattern) |
             ((w1 & kThreeByteMask) ^ kThreeBytePattern)) != 0) {
            break;
        }
        const __m128i lanes =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)), gather);
        const __m128i cp =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(lanes, low),
                                      _mm_and_si128(_mm_srli_epi32(lanes, 2), middle)),
                         _mm_and_si128(_mm_srli_epi32(lanes, 4), high));
        if (_mm_movemask_epi8(_mm_cmplt_epi32(cp, fastRange)) != 0) break;
        alignas(16) std::uint32_t c[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(c), cp);
        const std::uint64_t p1 = pairs[c[0]], p2 = pairs[c[1]], p3 = pairs[c[2]], p4 = pairs[c[3]];
        missing |= static_cast<unsigned>(p1 == 0) | static_cast<unsigned>(p2 == 0) |
                   static_cast<unsigned>(p3 == 0) | static_cast<unsigned>(p4 == 0);
        const std::uint64_t four = p1 | p2 << 16 | p3 << 32 | p4 << 48;
        std::memcpy(o, &four, 8);
        o += 8;
        at += 12;
    }
    return o;
}

bool hasShuffle() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// One character the careful way: any UTF-8 sequence, valid or not, at `at`.
inline char* convertOne(const unsigned char* s, std::size_t size, std::size_t& at, char* o,
                        const std::uint16_t* pairs) {
    const char32_t cp = decodeUtf8(s, size, at);
    const std::uint16_t pair = cp < 0x10000 ? pairs[cp] : 0;
    if (pair == 0) {
        *o++ = '?';
        return o;
    }
    std::memcpy(o, &pair, 2);
    return o + 2;
}

// Converts the non-ASCII run at `at` (up to the next ASCII byte or the end) into `out`.
// Three-byte sequences, all of Chinese, go four or two at a time straight through the table,
// with no branch waiting on the table: a character GBK lacks (a surrogate among them) only marks
// the run, which is then done again the careful way. Whatever else comes goes one character at a
// time. The GBK bytes gather in a small buffer and reach `out` in blocks.
inline void convertRun(const unsigned char* s, std::size_t size, std::size_t& at, Text& out,
                       const std::uint16_t* pairs) {
    const std::size_t runStart = at;
    const std::size_t outStart = out.size();
    char buffer[2048];
    char* o = buffer;
    char* const flushAt = buffer + sizeof buffer - 8;
    unsigned missing = 0;
#if defined(__x86_64__) || defined(__i386__)
    const bool shuffle = hasShuffle();
#endif
    while (at < size && s[at] >= 0x80) {
        if (o >= flushAt) {
            out.append(buffer, static_cast<std::size_t>(o - buffer));
            o = buffer;
        }
        // Four three-byte sequences in a row, the common case in Chinese text.
#if defined(__x86_64__) || defined(__i386__)
        if (shuffle) o = fourByShuffle(s, size, at, o, flushAt, pairs, missing);
#endif
        while (at + 14 <= size && o < flushAt) {
            std::uint64_t w0, w1;
            std::memcpy(&w0, s + at, 8);
            std::memcpy(&w1, s + at + 6, 8);
            if ((((w0 & kThreeByteMask) ^ kThreeBytePattern) |
                 ((w1 & kThreeByteMask) ^ kThreeBytePattern)) != 0) {
                break;
            }
            const unsigned c1 = firstOfTwo(w0), c2 = secondOfTwo(w0);
            const unsigned c3 = firstOfTwo(w1), c4 = secondOfTwo(w1);
            if (std::min({c1, c2, c3, c4}) < 0x1000) {
                break;
            }
            const std::uint64_t p1 = pairs[c1], p2 = pairs[c2], p3 = pairs[c3], p4 = pairs[c4];
            missing |= static_cast<unsigned>(p1 == 0) | static_cast<unsigned>(p2 == 0) |
                       static_cast<unsigned>(p3 == 0) | static_cast<unsigned>(p4 == 0);
            const std::uint64_t four = p1 | p2 << 16 | p3 << 32 | p4 << 48;  // little-endian
            std::memcpy(o, &four, 8);
            o += 8;
            at += 12;
        }
        if (at >= size || s[at] < 0x80 || o >= flushAt) continue;
        if (at + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, s + at, 8);
            if (((word & kThreeByteMask) ^ kThreeBytePattern) == 0) {
                const unsigned c1 = firstOfTwo(word), c2 = secondOfTwo(word);
                if ((belowFastRange(c1) | belowFastRange(c2)) == 0) {
                    const std::uint16_t p1 = pairs[c1];
                    const std::uint16_t p2 = pairs[c2];
                    missing |= static_cast<unsigned>(p1 == 0) | static_cast<unsigned>(p2 == 0);
                    std::memcpy(o, &p1, 2);
                    std::memcpy(o + 2, &p2, 2);
                    o += 4;
                    at += 6;
                    continue;
                }
            }
        }
        o = convertOne(s, size, at, o, pairs);
    }
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (missing == 0) return;

    out.resize(outStart);
    at = runStart;
    o = buffer;
    while (at < size && s[at] >= 0x80) {
        if (o >= flushAt) {
            out.append(buffer, static_cast<std::size_t>(o - buffer));
            o = buffer;
        }
        o = convertOne(s, size, at, o, pairs);
    }
    out.append(buffer, static_cast<std::size_t>(o - buffer));
}

}  // namespace

// Page conversion, the program's hottest loop: every fetched page passes through it once.
// ASCII runs (and the zero byte that ends a text) are found sixteen bytes at a time and copied
// whole into a result reserved once. toWide and fromWide do not share this path and serve as
// its reference.
Text utf8ToLocal(std::string_view utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    Text out;
    // A GBK character is never longer than its UTF-8 form, and an invalid sequence gives one
    // "?" for one byte or more: the result never outgrows the input.
    out.reserve(size);
    const std::uint16_t* const pairs = tables().pairBytes.data();
    std::size_t at = 0;
    while (at < size) {
        const std::size_t ascii = asciiRun(s + at, size - at);
        out.append(reinterpret_cast<const char*>(s + at), ascii);
        at += ascii;
        if (at < size && s[at] == 0) break;  // a text ends at its first zero byte
        convertRun(s, size, at, out, pairs);
    }
    return out;
}

std::string localToUtf8(std::string_view gbk) {
    const auto* s = reinterpret_cast<const unsigned char*>(gbk.data());
    const std::size_t size = gbk.size();
    std::string out;
    out.reserve(size + size / 2);
    std::size_t at = 0;
    while (at < size) {
        if (s[at] < 0x80) {
            copyAscii(s, size, at, out);
            continue;
        }
        appendUtf8(out, decodeGbk(s, size, at));
    }
    return out;
}

Text bytesToText(std::string_view bytes) {
    const std::size_t zero = bytes.find('\0');
    return Text(zero == std::string_view::npos ? bytes : bytes.substr(0, zero));
}

Text bytesToText(Bytes&& bytes) {
    const std::size_t zero = bytes.find('\0');
    if (zero != Bytes::npos) bytes.resize(zero);
    return std::move(bytes);
}

}  // namespace sowmere::text
