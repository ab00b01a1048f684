#include "cli/options/Normalise.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "segment/ChineseFolding.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

constexpr unsigned char kBlank = ' ';

// What each byte below 0x80 reads as: 0 for a blank, else the byte folded to lower case.
struct AsciiTable {
    std::array<unsigned char, 128> fold{};
    AsciiTable() {
        for (int c = 0; c < 128; ++c) {
            fold[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'}) fold[c] = 0;
    }
};

// For the two GBK rows that hold full-width forms (lead bytes A1 and A3): the ASCII byte each
// two-byte character stands for, 0 where it stands for none. Taken from the code page itself,
// so that the few places where GBK departs from the plain sequence (A3A4 is U+FFE5, the
// full-width dollar sign is A1E7, the full-width tilde A1AB) come out as GBK has them.
struct FullWidthTable {
    std::array<std::array<unsigned char, 256>, 2> ascii{};  // [0]: lead A1, [1]: lead A3
    FullWidthTable() {
        for (int row = 0; row < 2; ++row) {
            const char lead = static_cast<char>(row == 0 ? 0xA1 : 0xA3);
            for (int trail = 0xA1; trail <= 0xFE; ++trail) {
                const char pair[2] = {lead, static_cast<char>(trail)};
                const std::u16string wide =
                    text::toWide(std::string_view(pair, 2), text::CodePage::Gbk);
                if (wide.size() != 1) continue;
                const char16_t unit = wide[0];
                if (unit == 0x3000) {
                    ascii[row][trail] = kBlank;
                } else if (unit >= 0xFF01 && unit <= 0xFF5E) {
                    ascii[row][trail] = static_cast<unsigned char>(unit - 0xFF01 + 0x21);
                }
            }
        }
    }
};

const AsciiTable& asciiTable() {
    static const AsciiTable table;
    return table;
}

const FullWidthTable& fullWidthTable() {
    static const FullWidthTable table;
    return table;
}

}  // namespace

void normaliseKeywordInto(std::string& out, std::string_view gbk) {
    const auto& fold = asciiTable().fold;
    const auto& wide = fullWidthTable().ascii;
    out.clear();
    out.reserve(gbk.size());
    bool blankPending = false;
    auto emit = [&](const char* from, std::size_t n) {
        if (blankPending && !out.empty()) out.push_back(' ');
        blankPending = false;
        out.append(from, n);
    };
    const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
    const auto* const end = p + gbk.size();
    while (p < end) {
        // A run that stays as it is (most of a keyword: Chinese characters, lower-case letters,
        // digits) is copied whole.
        const auto* const run = p;
        while (p < end) {
            const unsigned char c = *p;
            if (c < 0x80) {
                if (fold[c] != c || c == ' ' || fold[c] == 0) break;
                ++p;
            } else if (p + 1 == end) {
                ++p;  // a lead byte without its trail byte: kept as it stands
            } else if (c == 0xA1 || c == 0xA3) {
                const unsigned char ascii = wide[c == 0xA1 ? 0 : 1][p[1]];
                if (ascii != 0) break;
                p += 2;
            } else {
                p += 2;
            }
        }
        if (p > run) emit(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;

        // One character that changes: a blank, an upper-case letter, a full-width form.
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
        } else {
            c = wide[c == 0xA1 ? 0 : 1][p[1]];
            p += 2;
        }
        c = c == kBlank ? 0 : fold[c];
        if (c == 0) {
            blankPending = true;
            continue;
        }
        const char folded = static_cast<char>(c);
        emit(&folded, 1);
    }
}

text::Text normaliseKeyword(std::string_view gbk) {
    std::string out;
    normaliseKeywordInto(out, gbk);
    return out;
}

void normaliseKeywordInto(std::string& out, std::string_view gbk,
                          const segment::ChineseFolding* folding) {
    normaliseKeywordInto(out, gbk);
    if (folding == nullptr) return;
    // Only text with a byte above ASCII can hold a traditional character.
    if (std::all_of(out.begin(), out.end(), [](char c) { return (c & 0x80) == 0; })) return;
    const std::string utf8 = text::localToUtf8(out);
    const std::string simplified = folding->toSimplified(utf8);
    if (simplified == utf8) return;
    text::Text folded = text::utf8ToLocal(simplified);
    if (std::count(folded.begin(), folded.end(), '?') == std::count(out.begin(), out.end(), '?')) {
        out = std::move(folded);
    }
}

text::Text normaliseKeyword(std::string_view gbk, const segment::ChineseFolding* folding) {
    std::string out;
    normaliseKeywordInto(out, gbk, folding);
    return out;
}

KeywordForm KeywordForm::foldingChinese() {
    KeywordForm form;
    form.m_folding = std::make_shared<const segment::ChineseFolding>();
    return form;
}

}  // namespace sowmere::cli
