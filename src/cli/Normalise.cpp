#include "cli/Normalise.h"

#include <array>
#include <cstdint>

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
    const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
    const auto* const end = p + gbk.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            c = fold[c];
        } else if (p + 1 == end) {
            ++p;  // a lead byte without its trail byte: kept as it stands
        } else {
            const unsigned char trail = p[1];
            unsigned char ascii = 0;
            if (c == 0xA1) ascii = wide[0][trail];
            if (c == 0xA3) ascii = wide[1][trail];
            if (ascii == 0) {
                if (blankPending && !out.empty()) out.push_back(' ');
                blankPending = false;
                out.push_back(static_cast<char>(c));
                out.push_back(static_cast<char>(trail));
                p += 2;
                continue;
            }
            p += 2;
            c = ascii == kBlank ? 0 : fold[ascii];
        }
        if (c == 0) {
            blankPending = true;
            continue;
        }
        if (blankPending && !out.empty()) out.push_back(' ');
        blankPending = false;
        out.push_back(static_cast<char>(c));
    }
}

text::Text normaliseKeyword(std::string_view gbk) {
    std::string out;
    normaliseKeywordInto(out, gbk);
    return out;
}

}  // namespace sowmere::cli
