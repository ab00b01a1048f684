#include "regex/RegexObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Gbk.h"

using sowmere::regex::RegexObject;
using sowmere::testing::gbk;

namespace {

const std::string kAnchor = "<a href=(.*?)>(.*?)</a>";

TEST(RegexObject, HarvesterUse_GivesSecondGroupOfEveryMatch) {
    RegexObject re;
    const std::string block = gbk(u8"<a href=/s?wd=1>甲</a> <a href=/s?wd=2>乙</a>");
    ASSERT_TRUE(re.run(kAnchor, block, true));
    EXPECT_EQ(re.matchCount(), 2);
    EXPECT_EQ(re.groupText(1, 2), gbk(u8"甲"));
    EXPECT_EQ(re.groupText(2, 2), gbk(u8"乙"));
    EXPECT_EQ(re.groupText(1, 1), "/s?wd=1");
    EXPECT_EQ(re.matchText(2), gbk(u8"<a href=/s?wd=2>乙</a>"));
    EXPECT_EQ(re.groupCount(), 2);
    // Out of range: the empty text.
    EXPECT_EQ(re.groupText(3, 2), "");
    EXPECT_EQ(re.groupText(1, 3), "");
    EXPECT_EQ(re.groupText(0, 2), "");
    EXPECT_EQ(re.groupText(-1, 1), "");
    EXPECT_EQ(re.matchText(0), "");
}

TEST(RegexObject, CheckPattern_TellsWhatRunWouldCompile) {
    struct Case {
        std::string pattern;
        bool compiles;
        int groups;
        std::string error;  // part of the reason
    };
    const std::vector<Case> cases = {
        {kAnchor, true, 2, ""},
        {"(?:x)(y)(?<name>z)", true, 2, ""},
        {"", true, 0, ""},
        {gbk(u8"相关(.*?"), false, 0, "(after 6 characters)"},
        {"[a-", false, 0, "missing terminating ]"},
        // The object's own escapes: \u is a character, so this compiles as run() takes it.
        {"\\u4e2d(.)", true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto check = RegexObject::checkPattern(c.pattern, true);
        EXPECT_EQ(check.compiles, c.compiles);
        EXPECT_EQ(check.groups, c.groups);
        EXPECT_EQ(check.error.empty(), c.error.empty()) << check.error;
        EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
        RegexObject re;
        EXPECT_EQ(re.run(c.pattern, "x", true), c.compiles);
    }
}

TEST(RegexObject, DotIsAWholeCharacterAndNeverALineFeed) {
    RegexObject re;
    ASSERT_TRUE(re.run(kAnchor, "<a href=1>a\nb</a><a href=2>c\rd</a>", true));
    // The first anchor's text holds a line feed, so no match begins there; a carriage return
    // is an ordinary character.
    EXPECT_EQ(re.matchCount(), 1);
    EXPECT_EQ(re.groupText(1, 2), "c\rd");

    ASSERT_TRUE(re.run("^(.)(.)$", gbk(u8"中文"), true));
    EXPECT_EQ(re.groupText(1, 1), gbk(u8"中"));
    EXPECT_EQ(re.groupText(1, 2), gbk(u8"文"));
}

TEST(RegexObject, LazyGroupStopsAtFirstClosingTag) {
    RegexObject re;
    ASSERT_TRUE(re.run(kAnchor, "<a href=x><b>k</b></a></a>", true));
    EXPECT_EQ(re.groupText(1, 2), "<b>k</b>");
}

TEST(RegexObject, CaseOption) {
    RegexObject re;
    const std::string upper = "<A HREF=x>y</A>";
    ASSERT_TRUE(re.run(kAnchor, upper, true));
    EXPECT_EQ(re.matchCount(), 0);
    ASSERT_TRUE(re.run(kAnchor, upper));  // letter case ignored by default
    EXPECT_EQ(re.matchCount(), 1);
    EXPECT_EQ(re.groupText(1, 2), "y");
}

TEST(RegexObject, SecondRunReplacesTheFirst) {
    RegexObject re;
    ASSERT_TRUE(re.run(kAnchor, "<a href=1>one</a><a href=2>two</a>", true));
    ASSERT_TRUE(re.run("<a target=(.*?)>(.*?)</a>", "<a target=t>three</a>", true));
    EXPECT_EQ(re.matchCount(), 1);
    EXPECT_EQ(re.groupText(1, 2), "three");
    EXPECT_EQ(re.groupText(2, 2), "");
}

TEST(RegexObject, SyntaxErrorAndReleaseGiveEmptyAnswers) {
    RegexObject re;
    EXPECT_EQ(re.matchCount(), 0);
    EXPECT_EQ(re.patternText(), "");
    ASSERT_TRUE(re.run("(a)", "a", true));
    EXPECT_FALSE(re.run("(a", "a", true));
    EXPECT_EQ(re.matchCount(), 0);
    EXPECT_EQ(re.groupText(1, 1), "");
    EXPECT_EQ(re.groupCount(), 0);
    EXPECT_EQ(re.replace("x"), "");
    EXPECT_EQ(re.patternText(), "(a");

    ASSERT_TRUE(re.run("(a)", "a"));
    re.release();
    EXPECT_EQ(re.matchCount(), 0);
    EXPECT_EQ(re.matchText(1), "");
    EXPECT_EQ(re.patternText(), "");
}

TEST(RegexObject, EmptySubjectAndEmptyMatches) {
    RegexObject re;
    ASSERT_TRUE(re.run(kAnchor, ""));
    EXPECT_EQ(re.matchCount(), 0);
    // An empty match advances by one character: a two-byte character counts once.
    ASSERT_TRUE(re.run("x*", gbk(u8"a中")));
    EXPECT_EQ(re.matchCount(), 3);
}

TEST(RegexObject, OptionsGlobalMultilinePlaceholderAndReplace) {
    RegexObject re;
    ASSERT_TRUE(re.run("(b)", "abcb", true, true, false));
    EXPECT_EQ(re.matchCount(), 1);
    ASSERT_TRUE(re.run("^x", "x\nx", true, true));
    EXPECT_EQ(re.matchCount(), 2);
    ASSERT_TRUE(re.run("^x", "x\nx", true, false));
    EXPECT_EQ(re.matchCount(), 1);

    ASSERT_TRUE(re.run(gbk(u8"=#引号(.*?)#引号"), "a=\"v\"", true, true, true, true));
    EXPECT_EQ(re.patternText(), "=\"(.*?)\"");
    EXPECT_EQ(re.groupText(1, 1), "v");

    ASSERT_TRUE(re.run("<(.)>", gbk(u8"<甲>-<乙>"), true));
    EXPECT_EQ(re.replace("[$1]"), gbk(u8"[甲]-[乙]"));
}

}  // namespace

namespace {

// Eight links whose href is `hrefLength` characters long.
std::string linksWithLongHrefs(std::size_t hrefLength) {
    std::string block;
    for (int i = 0; i < 8; ++i)
        block +=
            "<a href=\"/s?" + std::string(hrefLength, 'x') + "\">k" + std::to_string(i) + "</a>\n";
    return block;
}

// The common "(?:.|\n)*?" idiom across a long link: the matcher's stack grows for it instead of
// ending the block after the first short links.
TEST(RegexObject, LongLinks_AllMatchWithTheCommonIdiom) {
    for (std::size_t length : {1'000u, 3'000u, 20'000u}) {
        SCOPED_TRACE(length);
        RegexObject re;
        ASSERT_TRUE(re.run("<a((?:.|\n)*?)>(.*?)</a>", linksWithLongHrefs(length), true));
        EXPECT_EQ(re.matchCount(), 8);
        EXPECT_EQ(re.groupText(8, 2), "k7");
        EXPECT_EQ(re.matchError(), "");
    }
}

// A run that stops on a limit keeps the matches found before it and says why; a run that
// merely finds nothing more says nothing.
TEST(RegexObject, MatchStoppedByALimit_KeepsEarlierMatchesAndSaysWhy) {
    RegexObject re;
    ASSERT_TRUE(re.run("(x)(y)|(?:(a+)+b)", "xy xy " + std::string(60, 'a'), true));
    EXPECT_EQ(re.matchCount(), 2);
    EXPECT_NE(re.matchError().find("match limit"), std::string::npos) << re.matchError();

    ASSERT_TRUE(re.run("(x)(y)", "xy xy", true));
    EXPECT_EQ(re.matchError(), "");
    ASSERT_FALSE(re.run("(x", "x", true));
    EXPECT_EQ(re.matchError(), "");
}

// Each attempt stays under the limits but the attempts add up over a large text: the run as a
// whole is cut off by its time budget, with the matches found until then.
TEST(RegexObject, PatternCostlyAtEveryPosition_IsStoppedByTheRunBudget) {
    std::string text;
    while (text.size() < 4'000'000) text += std::string(20, 'a') + "c";
    RegexObject re;
    ASSERT_TRUE(re.run("(?:(a+)+b)|(a+)(c)", text, true));
    EXPECT_GT(re.matchCount(), 0);
    EXPECT_LT(re.matchCount(), static_cast<int>(text.size() / 21));
    EXPECT_NE(re.matchError().find("more than a second"), std::string::npos) << re.matchError();
}

}  // namespace
