// The page checker reads a page as the harvest does.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harvest/EngineProfile.h"
#include "harvest/Engines.h"
#include "profiles/ProfileCheck.h"
#include "text/CodePage.h"

namespace sowmere::profiles {
namespace {

using text::localToUtf8;
using text::utf8ToLocal;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

const harvest::NamedProfile& builtin(const std::string& name) {
    for (const harvest::NamedProfile& engine : harvest::builtinEngines())
        if (engine.name == name) return engine;
    throw std::runtime_error("no built-in engine " + name);
}

// Over every real page, the checker takes out the suggestions and the count that the harvest
// tests hold the harvest to (tests/harvest/data/realpages/expected.tsv).
TEST(ProfileCheck, RealPages_CheckerAgreesWithTheHarvest) {
    const std::string dir = std::string(SOWMERE_HARVEST_DATA) + "/realpages/";
    std::stringstream expected(readFile(dir + "expected.tsv"));
    std::string line;
    std::getline(expected, line);
    int pages = 0;
    while (std::getline(expected, line)) {
        const auto cells = split(line, '\t');
        ASSERT_EQ(cells.size(), 5u) << line;
        SCOPED_TRACE(cells[0]);
        const harvest::NamedProfile& engine = builtin(cells[1]);
        const PageCheck check =
            checkPage(engine.profile, utf8ToLocal(readFile(dir + cells[0])), utf8ToLocal(cells[2]));
        EXPECT_EQ(check.keywordPresent, std::optional<bool>(true));
        EXPECT_FALSE(check.blocked);
        std::vector<std::string> suggestions;
        for (const PageCheck::Block& block : check.blocks) {
            EXPECT_TRUE(block.matchError.empty());
            for (const text::Text& s : block.suggestions) suggestions.push_back(localToUtf8(s));
        }
        EXPECT_EQ(suggestions, split(cells[4], '|'));
        EXPECT_EQ(localToUtf8(check.count), cells[3]);
        ++pages;
    }
    EXPECT_EQ(pages, 14);
}

// A page of the newer layout says which block read it and that the older one gave nothing; a
// page of the older layout passes over the newer one.
TEST(ProfileCheck, Describe_SaysWhichLayoutWasRead) {
    const harvest::NamedProfile& sogou = builtin("sogou");
    const text::Text newer = utf8ToLocal(
        "<table id=\"hint_container\"><caption>相关搜索</caption><tr><td><p><a href=\"?q=1\"\n"
        " id=\"sogou_99999_1\">甲 &amp; 乙</a></p></td></tr></table>");
    const text::Text older = utf8ToLocal(
        "<table id=\"hint_container\"><caption>相关搜索</caption><tr><td><a href=\"?q=1\" "
        "id=\"sogou_99999_1\">丙</a></td></tr></table>");
    const std::string newerText = describeCheck(sogou, checkPage(sogou.profile, newer, {}), {});
    EXPECT_NE(newerText.find("block 1 \"搜狗相关：\": found, "), std::string::npos) << newerText;
    EXPECT_NE(newerText.find("0 suggestions"), std::string::npos) << newerText;
    EXPECT_NE(newerText.find("1 suggestions"), std::string::npos) << newerText;
    EXPECT_NE(newerText.find("  1. 甲 & 乙\n"), std::string::npos) << newerText;

    const std::string olderText = describeCheck(sogou, checkPage(sogou.profile, older, {}), {});
    EXPECT_NE(olderText.find("  1. 丙\n"), std::string::npos) << olderText;
    EXPECT_NE(olderText.find("block 2 \"搜狗相关：\": not read"), std::string::npos) << olderText;
}

// Matching that stops on the matcher's limits is said with the block, not taken for "no more
// suggestions"; the suggestions found before the stop are still listed.
TEST(ProfileCheck, Describe_SaysWhenMatchingStoppedEarly) {
    harvest::NamedProfile engine = builtin("baidu");
    engine.profile.blocks = {{utf8ToLocal("<div>"), utf8ToLocal("</div>"),
                              utf8ToLocal("(x)(y)|(?:(a+)+b)"), utf8ToLocal("百度相关：")}};
    const text::Text page = "<div>xy" + std::string(40, 'a') + "</div>";
    const PageCheck check = checkPage(engine.profile, page, {});
    ASSERT_EQ(check.blocks.size(), 1u);
    EXPECT_EQ(check.blocks[0].suggestions, std::vector<text::Text>{"y"});
    EXPECT_FALSE(check.blocks[0].matchError.empty());
    const std::string text = describeCheck(engine, check, {});
    EXPECT_NE(text.find("MATCHING STOPPED EARLY: the pattern backtracks more than the matcher "
                        "allows"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace sowmere::profiles
