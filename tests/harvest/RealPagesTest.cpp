// The built-in profiles over result pages the engines really served, 2012 to 2022.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "HarvestFakes.h"
#include "harvest/EngineHarvester.h"
#include "harvest/EngineProfile.h"
#include "text/CodePage.h"

namespace sowmere::harvest::testing {
namespace {

// One row of expected.tsv: the saved page file, the engine key, the seed keyword, the count every
// row must show, and the suggestions in the order the page lists them.
struct RealPage {
    std::string file;
    std::string engine;
    std::string keyword;  // UTF-8
    std::string count;
    std::vector<std::string> suggestions;
};

// Splits with getline on each delimiter, so empty inner fields are kept but a trailing empty field
// is dropped: "a||b" gives {"a","","b"}, "a|" gives {"a"}, and "" gives an empty vector.
std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, by);) parts.push_back(part);
    return parts;
}

// Runs while the suite is instantiated. A line that does not have exactly five tab-separated cells
// aborts with runtime_error quoting that line. If the file cannot be opened, every getline fails
// and the list comes back empty.
std::vector<RealPage> realPages() {
    std::ifstream in(std::string(SOWMERE_TEST_DATA) + "/realpages/expected.tsv");
    std::vector<RealPage> pages;
    std::string line;
    // The first line is always skipped, so the file must keep its title row; a first data row
    // there would be lost silently.
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        const auto cells = split(line, '\t');
        if (cells.size() != 5) throw std::runtime_error("bad line in expected.tsv: " + line);
        // The fifth cell holds all the suggestions, separated by '|'.
        pages.push_back({cells[0], cells[1], cells[2], cells[3], split(cells[4], '|')});
    }
    return pages;
}

// Any key other than the three named ones, including a misspelt one, falls through to the bing
// profile rather than failing.
const EngineProfile& profileNamed(const std::string& engine) {
    if (engine == "baidu") return baiduProfile();
    if (engine == "haosou") return haosouProfile();
    if (engine == "sogou") return sogouProfile();
    return bingProfile();
}

// The source column of each row is this label followed by the UTF-8 seed keyword. It uses the same
// fallback as profileNamed.
std::string labelOf(const std::string& engine) {
    if (engine == "baidu") return "百度相关：";
    if (engine == "haosou") return "好搜相关：";
    if (engine == "sogou") return "搜狗相关：";
    return "必应相关：";
}

class RealPagesTest : public ::testing::TestWithParam<RealPage> {};

// Every suggestion the page shows becomes a row, in the page's order, as clean text, and each
// row's count is the page's own (each suggestion's page is the same page here).
TEST_P(RealPagesTest, BuiltinProfileHarvestsTheSuggestionsAndTheCount) {
    const RealPage& page = GetParam();
    const EngineProfile& profile = profileNamed(page.engine);
    const std::string body = fixture("realpages/" + page.file);

    TestWeb web;
    // Keywords are converted to GBK before the query URL is built, matching the bytes the
    // harvester puts into its requests.
    web.route(queryUrl(profile, gbk(page.keyword)), body);
    for (const std::string& suggestion : page.suggestions)
        web.route(queryUrl(profile, gbk(suggestion)), body);
    FakePageSource source(web);
    FakeHost host;
    RunState state;
    // The stop flag is zeroed explicitly so the harvest is not asked to end before it has produced
    // rows.
    state.stopRequested = 0;
    state.currentKeyword = gbk(page.keyword);
    EngineHarvester(profile, source, state, host).harvest();

    EXPECT_TRUE(state.failureLog.empty());
    std::vector<std::string> suggestions;
    for (const FakeHost::Row& row : host.rows) {
        // Cells hold local-codepage text and are converted to UTF-8 for comparison with the table.
        // Column 1 is the source label, 2 the suggestion, 3 the count and 4 the fixed "否" flag.
        suggestions.push_back(text::localToUtf8(row[2]));
        EXPECT_EQ(text::localToUtf8(row[1]), labelOf(page.engine) + page.keyword);
        // Streaming the suggestion names the row whose count differs.
        EXPECT_EQ(text::localToUtf8(row[3]), page.count) << text::localToUtf8(row[2]);
        EXPECT_EQ(text::localToUtf8(row[4]), "否");
    }
    // Comparing whole vectors checks the order as well as any missing or extra rows.
    EXPECT_EQ(suggestions, page.suggestions);
    EXPECT_TRUE(host.blocked.empty());
}

// Each test is named from its file name up to the first dot, with every non-alphanumeric character
// turned into '_'; for example "baidu-2015.html" becomes "baidu_2015".
INSTANTIATE_TEST_SUITE_P(Pages, RealPagesTest, ::testing::ValuesIn(realPages()),
                         [](const auto& info) {
                             std::string name =
                                 info.param.file.substr(0, info.param.file.find('.'));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace sowmere::harvest::testing

namespace sowmere::harvest::testing {
namespace {

// Each engine's "verify you are human" page, as public scrapers recognise it, is reported as
// blocked before the keyword is looked for; the window's failure line stays the usual one.
TEST(BuiltinBlockedMarkers, Table_EachEnginesCheckPageIsReportedBlocked) {
    // One check page per engine. Each profile's failureLabel serves as the trace name, the blocked
    // report and the head of the failure line.
    const struct {
        const EngineProfile& profile;
        std::string page;
    } cases[] = {
        {baiduProfile(),
         "<html><head><title>百度安全验证</title></head><body>网络不给力，请稍后重试"
         "</body></html>"},
        {haosouProfile(), "<html><body><img src=\"https://qcaptcha.so.com/image?i=1\"></body>"},
        {sogouProfile(), "<html><body><form action=\"/antispider/thank.php\"></form></body>"},
        {bingProfile(), "<html><body><div class=\"captcha\" id=\"b_captcha\"></div></body>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::localToUtf8(c.profile.failureLabel));
        TestWeb web;
        web.route(queryUrl(c.profile, gbk("手机")), c.page);
        FakePageSource source(web);
        FakeHost host;
        RunState state;
        state.stopRequested = 0;
        state.currentKeyword = gbk("手机");
        EngineHarvester(c.profile, source, state, host).harvest();
        EXPECT_EQ(host.blocked, std::vector<Text>{c.profile.failureLabel});
        // The logged line is the label, then the GBK keyword, then CRLF.
        EXPECT_EQ(state.failureLog, c.profile.failureLabel + gbk("手机") + "\r\n");
        EXPECT_TRUE(host.rows.empty());
    }
}

}  // namespace
}  // namespace sowmere::harvest::testing
