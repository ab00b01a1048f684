/*
 * Table tests pin down the byte-level text functions, each row carrying a name or its input so
 * that a failing EXPECT in the loop points at the row. Positions count from 1 and -1 means not
 * found. The rows rely on a lead byte such as 0xB0 joining the following byte, whatever it is,
 * into one two-byte character. They check that a match counts only where a character starts.
 */
#include "text/Text.h"

#include <gtest/gtest.h>

#include <climits>

#include "support/Gbk.h"

using namespace sowmere::text;
using sowmere::testing::gbk;

namespace {

// One findText row: the 1-based start, whether A-Z fold, and the expected 1-based position of the
// first match at a character start, or -1.
struct FindCase {
    const char* name;
    std::string text;
    std::string what;
    int start;
    bool ignoreCase;
    int expected;
};

// A start of 0 or below searches the whole text, and one past the end finds nothing. Worked row:
// in "abcabc" from 3, the "bc" at bytes 2-3 lies before the start, so the answer is 5. An empty
// search text gives 1 whenever the start lies inside a non-empty text.
TEST(FindText, Table_ReturnsPositionsAtCharacterStarts) {
    // "\xB0\x41" is a two-byte character whose second byte is "A".
    const std::vector<FindCase> cases = {
        {"first occurrence", "abcabc", "bc", 1, false, 2},
        {"from start position", "abcabc", "bc", 3, false, 5},
        {"start 0 is the whole text", "abc", "a", 0, false, 1},
        {"negative start is the whole text", "abc", "c", -7, false, 3},
        {"start past the end", "abc", "c", 4, false, -1},
        {"absent", "abc", "d", 1, false, -1},
        {"case-sensitive misses capitals", "<TABLE>", "<table>", 1, false, -1},
        {"case-insensitive folds A-Z", "x</TaBlE>", "</table>", 1, true, 2},
        {"folding leaves Chinese bytes alone", gbk(u8"中"), gbk(u8"中"), 1, true, 1},
        {"never on a trailing byte",
         "\xB0\x41"
         "A",
         "A", 1, false, 3},
        {"never on a trailing byte, folded",
         "\xB0\x41"
         "a",
         "A", 1, true, 3},
        {"only trailing-byte hit", "\xB0\x41", "A", 1, false, -1},
        {"lead byte last ends the search", "ab\xB0", "\xB0", 1, false, -1},
        {"lead byte last ends the folded search", "ab\xB0", "\xB0", 1, true, -1},
        {"two-byte characters step by two", gbk(u8"甲乙丙"), gbk(u8"丙"), 1, false, 5},
        {"empty search text in non-empty part", "abc", "", 2, false, 1},
        {"empty search text in empty text", "", "", 1, false, -1},
        {"empty search text past the end", "abc", "", 4, false, -1},
        {"longer than the text", "ab", "abc", 1, false, -1},
        {"long run of ASCII before a Chinese marker", std::string(100, 'x') + gbk(u8"相关搜索"),
         gbk(u8"相关搜索"), 1, false, 101},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findText(c.text, c.what, c.start, c.ignoreCase), c.expected) << c.name;
    }
}

// Long texts: the search runs over many bytes at a time and decides whether a match stands at
// a character start by looking back from it, so the cases put matches far from the search start,
// behind long runs of two-byte characters, on either side of a sixteen-byte stride, and at the
// end. Each is searched with letter case kept and ignored.
TEST(FindText, Table_LongTextsDecideCharacterStartsLikeTheStepwiseWalk) {
    struct Case {
        const char* name;
        std::string text;
        std::string what;
        int start;
        int expectedExact;
        int expectedFolded;
    };
    // Worked row: after 17 lead bytes the last one pairs with the following "a", so "a" at byte 18
    // is a trail byte and the answer is -1. After 18 lead bytes they make whole characters, and
    // "a" at byte 19 starts one.
    const std::string lead17(17, '\xB0');  // eight characters, then a lead byte
    const std::string lead18(18, '\xB0');  // nine characters
    // Each "\xB0<a" unit makes its "<" a trail byte, so none of the six "<a" counts. The real "<A"
    // follows the 18 bytes at position 19 and is found only with folding. It is also found from 4,
    // the lead byte of the second unit.
    std::string trailHits;                 // "<" as trail byte six times, then "<a"
    for (int i = 0; i < 6; ++i) trailHits += "\xB0<a";
    // Thirty x's and two lead bytes make one whole character at bytes 31-32, so a one-byte search
    // finds 31 while a three-byte one would run past the end.
    const std::string x31(31, 'x');
    const std::string x40(40, 'x');
    // Worked row for the shared run: bytes 41-46 pair as 41-42, 43-44 and 45-46. So "\xB0\xB1" at
    // 42 straddles two characters, and the first match at a character start is 45.
    const std::vector<Case> cases = {
        {"odd run of lead bytes: the match is a trail byte", lead17 + "a", "a", 1, -1, -1},
        {"even run of lead bytes: the match starts a character", lead18 + "a", "a", 1, 19, 19},
        {"odd run after ASCII", "x" + lead17 + "ab", "ab", 1, -1, -1},
        {"even run after ASCII", "x" + lead18 + "ab", "ab", 1, 20, 20},
        {"a trail byte below 0x80 ends a character", x40 + "\xB0" + "a" + lead18 + "Q", "q", 1, -1,
         61},
        {"trail-byte hits before the real one", trailHits + "<A", "<a", 1, -1, 19},
        {"trail-byte hits, searched from a character start", trailHits + "<A", "<a", 4, -1, 19},
        {"start inside a run counts as a character start, whatever lies before it",
         "x" + std::string(24, '\xB0') + "a",
         "\xB0"
         "a",
         3, 25, 25},
        {"start inside a character counts as a character start",
         "\xB0"
         "AA",
         "A", 2, 2, 2},
        {"a trail-byte hit, then a match in the same run", x40 + "\xB1\xB0\xB1\xB0\xB0\xB1" + x40,
         "\xB0\xB1", 1, 45, 45},
        {"letters of either case in the strided part", x40 + "</tAbLE>" + x40, "TaBle", 1, -1, 43},
        {"letters of either case in the last bytes", x40 + "</table>", "TABLE>", 1, -1, 43},
        {"lead byte last, reached by the strided part", x31 + "\xB0", "\xB0", 1, -1, -1},
        {"last whole character", x31.substr(1) + "\xB0\xB0", "\xB0", 1, 31, 31},
        {"a character split by the text's end", x31.substr(1) + "\xB0\xB0", "\xB0\xB0\xB0", 1, -1,
         -1},
        {"only at a trail byte, many times", std::string(64, '\xB0'), "\xB0\xB0\xB0", 2, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findText(c.text, c.what, c.start, false), c.expectedExact) << c.name;
        EXPECT_EQ(findText(c.text, c.what, c.start, true), c.expectedFolded) << c.name;
    }
}

// Replacement scans left to right and goes on after each replaced match, so "aaa" with "aa"
// becomes "ba". Letter case is kept, an empty search text changes nothing, and an "A" that is a
// trail byte stays.
TEST(ReplaceText, Table_ReplacesEveryOccurrenceAtCharacterStarts) {
    struct Case {
        std::string text, what, with, expected;
    };
    const std::vector<Case> cases = {
        {"a<strong>b</strong>c", "<strong>", "", "ab</strong>c"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "x", "abc"},
        {"ABC abc", "abc", "x", "ABC x"},
        {"\xB0\x41"
         "A",
         "A", "-", "\xB0\x41-"},
        {"x", "x", "yy", "yy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replaceText(c.text, c.what, c.with), c.expected) << c.text << " / " << c.what;
    }
}

// Leading blanks are skipped, then a sign, digits, a fraction and an exponent are read, and the
// value is cut toward zero: "-5.9" gives -5 and "2.5E+2x" gives 250. An exponent without digits is
// left off, and out-of-range values clamp to INT_MAX or INT_MIN. Text with no decimal start gives
// 0, and full-width digits, minus and space read like their ASCII forms.
TEST(TextToNumber, Table_ReadsTheLongestDecimalPrefix) {
    struct Case {
        std::string text;
        int expected;
    };
    const std::vector<Case> cases = {
        {"1000", 1000},
        {"1500.9", 1500},
        {"-5", -5},
        {"-5.9", -5},
        {"abc", 0},
        {"", 0},
        {"   42abc", 42},
        {"+7", 7},
        {"1e3", 1000},
        {"1e", 1},
        {"2.5E+2x", 250},
        {".5", 0},
        {"-", 0},
        {".", 0},
        {"12 34", 12},
        {gbk(u8"１２３"), 123},
        {gbk(u8"－８"), -8},
        {gbk(u8"　７"), 7},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"1e400", INT_MAX},
        {"0x10", 0},
        {"inf", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textToNumber(c.text), c.expected) << c.text;
    }
}

// Only CR LF ends a line, so in "a\r\r\nb" the first CR stays in "a\r". A final CR LF adds no
// empty line after it, and empty text gives no lines.
TEST(SplitLines, Table_SplitsAtCrLfOnly) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\nb\rc", {"a\nb\rc"}},
        {"a\r\r\nb", {"a\r", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitLines(c.text), c.expected) << testing::PrintToString(c.text);
    }
}

// TextBetween looks for the left marker from the 1-based start, then for the right one from just
// past the left, and returns the bytes between. It gives empty text when either marker is missing
// or the right one is empty. Letter case folds unless the last argument is true, and "#引号" in a
// marker stands for a double quote.
TEST(TextBetween, Table_CutsBetweenTheMarkers) {
    const std::string left = gbk(u8"相关搜索</div>");
    const std::string inner = gbk(u8"甲<a href=x>y</a>乙");
    struct Case {
        const char* name;
        std::string text, left, right;
        int start;
        bool caseSensitive;
        std::string expected;
    };
    // Worked row: in "abcab" the left "ab" is bytes 1-2, and the right "b" is sought from byte 3
    // and found at 5, so the cut is "ca". An empty left marker cuts from the text's start.
    const std::vector<Case> cases = {
        {"everything between", gbk(u8"前") + left + inner + "</table>" + gbk(u8"后"), left,
         "</table>", 0, false, inner},
        {"first left marker counts", "[a][b]", "[", "]", 0, false, "a"},
        {"right marker before the left only", "]x[", "[", "]", 0, false, ""},
        {"markers adjacent", "[]", "[", "]", 0, false, ""},
        {"left marker absent", "x]", "[", "]", 0, false, ""},
        {"right marker absent", "[x", "[", "]", 0, false, ""},
        {"case ignored by default", "<td>x</TABLE>", "<td>", "</table>", 0, false, "x"},
        {"case kept when asked", "<td>x</TABLE>", "<td>", "</table>", 0, true, ""},
        {"quote placeholder", "<b class=\"c\">v</b>", gbk(u8"class=#引号c#引号>"), "</b>", 0, false,
         "v"},
        {"right marker searched from the end of the left", "abcab", "ab", "b", 0, false, "ca"},
        {"right marker not inside the left", "abXb", "ab", "b", 0, false, "X"},
        {"marker not on a trailing byte",
         "\xB0\x41"
         "xAyB",
         "A", "B", 0, false, "y"},
        {"start position", "[a][b]", "[", "]", 4, false, "b"},
        {"empty right marker", "[ab]", "[", "", 0, false, ""},
        {"empty left marker", "ab]cd]", "", "]", 0, false, "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.caseSensitive), c.expected)
            << c.name;
    }
}

}  // namespace
