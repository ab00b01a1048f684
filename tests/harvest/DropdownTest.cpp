// The engines' search-box dropdowns: the request each built-in sends on the wire, its answer read
// from a fixture in the endpoint's shape, and answers of the wrong shape.
#include <gtest/gtest.h>

#include "HarvestFakes.h"
#include "harvest/Dropdown.h"
#include "harvest/Engines.h"
#include "text/CodePage.h"

namespace sowmere::harvest::testing {
namespace {

// Throwing for an unknown name makes a mistyped engine in a case fail the test instead of reaching
// a profile that does not exist.
const EngineProfile& builtin(std::string_view name) {
    for (const NamedProfile& engine : builtinEngines()) {
        if (engine.name == name) return engine.profile;
    }
    throw std::runtime_error("no built-in engine " + std::string(name));
}

// Suggestions come back in the local code page; converting them lets them compare with the UTF-8
// literals in the cases.
std::vector<std::string> utf8(const std::vector<Text>& texts) {
    std::vector<std::string> out;
    for (const Text& t : texts) out.push_back(text::localToUtf8(t));
    return out;
}

// What a dropdown's harvest told its sink, in order.
class RecordingSink final : public HarvestSink {
public:
    bool longTailTicked() override { return longTail; }
    // A fixed pause makes each pacing step show up in the events as "delay 7".
    int delayMs() override { return 7; }
    void processPendingEvents() override {}
    void delayWithEvents(int ms) override { events.push_back("delay " + std::to_string(ms)); }
    // Never asking to stop lets the harvest run through every suggestion of the answer.
    bool stopRequested() override { return false; }
    void seedFailed(SeedFailure) override { events.push_back("seed failed"); }
    void dropdownMalformed(std::string_view reason) override {
        events.push_back("malformed " + std::string(reason));
    }
    // Each row is logged as the source's label followed by the suggestion, in UTF-8, and each one
    // is answered with true.
    bool suggestionFound(const SuggestionBlock& block, const Text& suggestion) override {
        events.push_back("row " + text::localToUtf8(block.sourceLabel + suggestion));
        return true;
    }
    // The count's text is logged as it came: "查询失败" when the result page gave nothing, or empty
    // for a source without a result page.
    void suggestionCounted(const Text& count, bool) override {
        events.push_back("count " + text::localToUtf8(count));
    }
    void unitFinished() override { events.push_back("finished"); }

    bool longTail = false;
    std::vector<std::string> events;
};

// url is compared byte for byte, so its percent escapes must be exactly the ones dropdownUrl
// writes; fixture names a file under the dropdown fixtures directory.
struct EndpointCase {
    const char* engine;
    std::string url;  // the request for "手机 a", as it goes on the wire
    const char* fixture;
    std::vector<std::string> suggestions;
    // Printing only the engine keeps gtest from dumping the whole case, with its long URL and
    // Chinese suggestions, when a test fails.
    friend void PrintTo(const EndpointCase& c, std::ostream* os) { *os << c.engine; }
};

class BuiltinDropdownTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(BuiltinDropdownTest, SendsItsRequestAndReadsItsAnswer) {
    const EndpointCase& c = GetParam();
    const EngineProfile& profile = builtin(c.engine);
    ASSERT_TRUE(profile.dropdown);
    // The typed text is "手机 a": for UTF-8 sources that gives %E6%89%8B%E6%9C%BA%20a, and for
    // Sogou, in GBK, %CA%D6%BB%FA%20a.
    EXPECT_EQ(dropdownUrl(*profile.dropdown, gbk("手机 a")), c.url);

    // The fixture is read as raw bytes, so a GBK fixture reaches the reader unconverted.
    const std::string answer = fixture(std::string("dropdown/") + c.fixture);
    const DropdownAnswer read = readDropdownAnswer(*profile.dropdown, answer);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(utf8(read.suggestions), c.suggestions);

    // Through the real fetcher: the request line carries these bytes, and the answer's bytes
    // come back unconverted, whatever their code page.
    TestWeb web;
    web.route(c.url, answer);
    auto wire = makeWireSource(web);
    RecordingSink sink;
    // The second argument is what goes into the dropdown request, since the first request must
    // equal the case's URL for "手机 a".
    DropdownHarvester(profile, *wire, sink).harvest(gbk("手机"), gbk("手机 a"));
    ASSERT_FALSE(web.requests().empty());
    EXPECT_EQ(web.requests().front(), c.url);
    // Every row starts with this label, so the expected row events are built from it.
    const std::string label = text::localToUtf8(profile.dropdown->sourceLabel);
    std::vector<std::string> expected;
    // Each suggestion gives three events in order: its row, its count, then one pause.
    for (const std::string& s : c.suggestions) {
        // No result page is routed: each count is the failed lookup's text; a source without a
        // result page has no count at all.
        expected.insert(
            expected.end(),
            {"row " + label + s, profile.hasResultPage() ? "count 查询失败" : "count ", "delay 7"});
    }
    expected.push_back("finished");
    EXPECT_EQ(sink.events, expected);
    // A source of a dropdown alone sends only the dropdown request and looks up no counts.
    if (!profile.hasResultPage()) {
        EXPECT_EQ(web.requests().size(), 1u) << "no result page to ask";
        return;
    }
    // Each suggestion's count is looked up on the engine's own result page.
    ASSERT_EQ(web.requests().size(), c.suggestions.size() + 1);
    // The first lookup is for the first suggestion, so counts are asked in the order the
    // suggestions came.
    EXPECT_EQ(web.requests()[1], queryUrl(profile, gbk(c.suggestions[0])));
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, BuiltinDropdownTest,
    ::testing::Values(
        EndpointCase{"baidu",
                     "http://suggestion.baidu.com/su?wd=%E6%89%8B%E6%9C%BA%20a&action=opensearch"
                     "&ie=utf-8",
                     "baidu-su.json",
                     {"手机淘宝", "手机号码定位", "手机银行", "手机 回收", "手机壁纸", "手机 维修",
                      "手机\"双卡\"版"}},
        EndpointCase{"haosou",
                     "http://sug.so.360.cn/suggest?format=json&word=%E6%89%8B%E6%9C%BA%20a",
                     "haosou-suggest.json",
                     {"手机淘宝", "手机号码查询", "手机银行"}},
        // GBK both ways: 手 is CA D6, 机 is BB FA.
        EndpointCase{"sogou",
                     "http://sugg.sogou.com/sugg/ajaj_json.jsp?key=%CA%D6%BB%FA%20a&type=web",
                     "sogou-sug.js",
                     {"手机淘宝", "手机号码归属地", "手机壁纸"}},
        EndpointCase{"bing",
                     "http://www.bing.com/osjson.aspx?query=%E6%89%8B%E6%9C%BA%20a",
                     "bing-osjson.json",
                     {"手机淘宝", "手机壳", "手机 游戏", "手机号"}},
        // Sources of a dropdown alone.
        EndpointCase{"taobao",
                     "http://suggest.taobao.com/sug?code=utf-8&q=%E6%89%8B%E6%9C%BA%20a",
                     "taobao-sug.json",
                     {"手机壳", "手机支架", "手机 a 型"}},
        EndpointCase{
            "jd",
            "http://dd-search.jd.com/?terminal=pc&newjson=1&ver=2&zip=1&key=%E6%89%8B%E6%9C%"
            "BA%20a",
            "jd-dd-search.json",
            {"手机壳", "手机贴膜", "手机 a"}},
        // Marks around the typed part and references never reach a row.
        EndpointCase{"bilibili",
                     "http://s.search.bilibili.com/main/suggest?term=%E6%89%8B%E6%9C%BA%20a",
                     "bilibili-suggest.json",
                     {"手机 a", "手机 a&b 测评"}},
        EndpointCase{"zhihu",
                     "http://www.zhihu.com/api/v4/search/suggest?q=%E6%89%8B%E6%9C%BA%20a",
                     "zhihu-suggest.json",
                     {"手机 app", "手机 ai"}},
        EndpointCase{"baidu-mobile",
                     "http://www.baidu.com/sugrec?prod=wise&wd=%E6%89%8B%E6%9C%BA%20a",
                     "baidu-sugrec.json",
                     {"手机 a 什么意思", "手机a"}}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in a parameter name, so
        // "baidu-mobile" becomes "baidumobile".
        std::string name = info.param.engine;
        std::erase(name, '-');
        return name;
    });

// reason needs only to appear somewhere in the error, not to be all of it.
struct MalformedCase {
    const char* name;
    const char* engine;
    std::string answer;
    const char* reason;  // a part of the reason given
    friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedDropdownTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDropdownTest, IsAFailureWithItsReasonNotAnEmptyList) {
    const MalformedCase& c = GetParam();
    const DropdownAnswer read = readDropdownAnswer(*builtin(c.engine).dropdown, c.answer);
    EXPECT_FALSE(read.ok);
    // A refused answer gives no partial list alongside its error.
    EXPECT_TRUE(read.suggestions.empty());
    EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error;
    // The reason reaches UTF-8 failure lines: it is UTF-8 whatever bytes the answer held.
    EXPECT_EQ(text::fromWide(text::toWide(read.error, text::CodePage::Utf8), text::CodePage::Utf8),
              read.error);
}

// Worked positions count bytes from one. In "AZeroByteAsItCame" the zero is the 19th of 25 bytes,
// and the length constructor keeps it and all that follows. "NestedTooDeep" opens 40 arrays
// against a limit of 32, and "TooLarge" carries 300 << 10 = 307200 bytes against 256 KB = 262144.
INSTANTIATE_TEST_SUITE_P(
    Answers, MalformedDropdownTest,
    ::testing::Values(
        MalformedCase{"NothingCameBack", "baidu", "", "no answer"},
        MalformedCase{"AnHtmlPage", "baidu", "<html><title>百度安全验证</title></html>",
                      "not JSON"},
        MalformedCase{"CutShort", "bing", "[\"手机\",[\"手机淘", "not JSON"},
        MalformedCase{"NoList", "baidu", "{\"q\":\"手机\",\"p\":false}", "no list at /1"},
        MalformedCase{"ATextWhereTheListGoes", "bing", "[\"手机\",\"手机淘宝\"]", "no list at /1"},
        MalformedCase{"ItemsNotTexts", "baidu", "[\"手机\",[\"a\",2]]", "item 1 of the list"},
        MalformedCase{"ItemsWithoutTheirText", "haosou", "{\"result\":[{\"w\":\"手机\"}]}",
                      "item 0 of the list has no text at /word"},
        MalformedCase{"AnotherCallback", "sogou", "window.baidu.sug([\"a\",[\"b\"]]);",
                      "not the callback \"window.sogou.sug\""},
        MalformedCase{"PlainJsonForJsonp", "sogou", "[\"a\",[\"b\"]]", "no callback name"},
        MalformedCase{"NoParentheses", "sogou", "window.sogou.sug[\"a\"]", "parentheses"},
        MalformedCase{"NestedTooDeep", "bing", std::string(40, '[') + std::string(40, ']'),
                      "nests deeper than 32"},
        MalformedCase{"TooLarge", "bing", "[\"a\",[\"" + std::string(300 << 10, 'x') + "\"]]",
                      "larger than 256 KB"},
        // A zero byte or bytes of no character never cut a suggestion short or become "?":
        // the answer is refused and the bytes shown escaped.
        MalformedCase{"AZeroByteWrittenInJson", "baidu", "[\"手机\",[\"手机\\u0000壳\"]]",
                      "a suggestion holds a zero byte: 手机\\x00壳"},
        MalformedCase{"AZeroByteAsItCame", "bing", std::string("[\"手机\",[\"手机\0壳\"]]", 25),
                      "holds a zero byte at byte 19: \\x00壳\"]]"},
        MalformedCase{"BytesOfNoUtf8Character", "baidu", "[\"手机\",[\"手\xFF\xFE机\"]]",
                      "holds bytes of no UTF-8 character at byte 16: \\xFF\\xFE机\"]]"},
        MalformedCase{"BytesOfNoGbkCharacter", "sogou",
                      "window.sogou.sug([\"a\",[\"b\x81\x20\"]],-1);",
                      "holds bytes of no GBK character at byte 26: \\x81 \"]],-1"},
        // GBK that is text throughout, whose UTF-8 form the JSON reader stops inside of.
        MalformedCase{"StoppedInsideACharacter", "sogou", "window.sogou.sug([{\xE8q\":1}]);",
                      "not JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed answer gives exactly one report, one pause and the finish, with no row, and the
// source is asked only once.
TEST(DropdownTest, AMalformedAnswerIsReportedOncePacedAndGivesNoRow) {
    TestWeb web;
    const EngineProfile& profile = builtin("baidu");
    // The page served is HTML where JSON is expected, so the reason must start with "not JSON".
    web.route(text::localToUtf8(dropdownUrl(*profile.dropdown, gbk("手机"))), "<html></html>");
    FakePageSource pages(web);
    RecordingSink sink;
    DropdownHarvester(profile, pages, sink).harvest(gbk("手机"), gbk("手机"));
    // Exactly three events: any row or second report would make this fail.
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_TRUE(sink.events[0].starts_with("malformed not JSON")) << sink.events[0];
    EXPECT_EQ(sink.events[1], "delay 7");
    EXPECT_EQ(sink.events[2], "finished");
    EXPECT_EQ(web.requestCount(), 1);
}

// Through the wire source the zero byte and the bytes after it arrive, so the reason gives the
// position of the zero rather than a text cut short there.
TEST(DropdownTest, AnAnswerComesWholeZeroBytesAndAll) {
    TestWeb web;
    const EngineProfile& profile = builtin("bing");
    web.route(dropdownUrl(*profile.dropdown, gbk("手机")),
              std::string("[\"手机\",[\"手机\0壳\"]]", 25));
    auto wire = makeWireSource(web);
    RecordingSink sink;
    DropdownHarvester(profile, *wire, sink).harvest(gbk("手机"), gbk("手机"));
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"malformed holds a zero byte at byte 19: \\x00壳\"]]",
                                        "delay 7", "finished"}));
}

TEST(DropdownTest, TheLongTailRuleKeepsOnlySuggestionsHoldingTheSeed) {
    TestWeb web;
    const EngineProfile& profile = builtin("bing");
    // Of the four items, "天气预报" lacks the seed and " " is blank; "  手机a9 " comes back as the row
    // "手机a9" with its surrounding blanks gone.
    web.route(text::localToUtf8(dropdownUrl(*profile.dropdown, gbk("手机a"))),
              "[\"手机a\",[\"手机a7\",\"天气预报\",\"  手机a9 \",\" \"]]");
    FakePageSource pages(web);
    RecordingSink sink;
    sink.longTail = true;
    // The dropped "天气预报" still costs a pause, which shows as the second "delay 7" in a row.
    DropdownHarvester(profile, pages, sink).harvest(gbk("手机"), gbk("手机a"));
    // Every suggestion is paced, a dropped one too; a blank one is no suggestion.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"row 必应下拉：手机a7", "count 查询失败",
                                                     "delay 7", "delay 7", "row 必应下拉：手机a9",
                                                     "count 查询失败", "delay 7", "finished"}));
}

// A source of format "pattern" with an empty list is read by a regular expression over the whole
// answer instead of a JSON pointer.
TEST(DropdownTest, APatternReadsAnAnswerNoJsonPointerReaches) {
    // Baidu's older JSONP answer writes its keys without quotes: not JSON.
    DropdownSource source = *builtin("baidu").dropdown;
    source.format = "pattern";
    source.list.clear();
    // Every quoted run matches, the q value too, so "手机" comes first among the suggestions.
    source.pattern = "\"([^\"]*)\"";
    source.url = "http://suggestion.baidu.com/su?wd={keyword}&p=3&cb=window.bdsug.sug";
    // The altered source must pass the fault check before it is read.
    EXPECT_FALSE(dropdownFault(source));
    const DropdownAnswer read = readDropdownAnswer(
        source, "window.bdsug.sug({q:\"手机\",p:false,s:[\"手机淘宝\",\"手机银行\"]});");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(utf8(read.suggestions), (std::vector<std::string>{"手机", "手机淘宝", "手机银行"}));
}

}  // namespace
}  // namespace sowmere::harvest::testing
