// The dropdown in the batch: seed variants expanded in order, each queued keyword's parts,
// dropdown rows mined deeper, and a batch stopped in the middle of its variants and resumed.
#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "cli/batch/Batch.h"
#include "cli/batch/Plan.h"
#include "cli/batch/RetryUnits.h"
#include "cli/batch/Variants.h"
#include "harvest/Engines.h"
#include "support/DevSitePages.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

using sowmere::testing::gbk;

std::vector<std::string> utf8(const std::vector<text::Text>& texts) {
    std::vector<std::string> out;
    for (const text::Text& t : texts) out.push_back(text::localToUtf8(t));
    return out;
}

struct VariantCase {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::string> expected;  // empty with an error
    const char* error;                  // a part of the error, or ""
    friend void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }
};

class VariantsTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VariantsTest, ExpandInTheOrderGivenEachOnce) {
    const VariantCase& c = GetParam();
    sowmere::testing::TempDir dir;
    dir.write("mine.txt", "\xEF\xBB\xBFpro\r\n\r\n 2024\r\n多少钱\n");
    const auto read = [&](const std::string& path) -> sowmere::files::Result<std::string> {
        if (path != "mine.txt") {
            return sowmere::files::IoError{path, sowmere::files::IoError::Kind::Missing, ENOENT};
        }
        return dir.read(path);
    };
    const VariantList list = expandVariants(c.names, InputEncoding::Utf8, read);
    EXPECT_EQ(utf8(list.variants), c.expected);
    if (*c.error == '\0') {
        EXPECT_FALSE(list.error) << list.error.why();
    } else {
        EXPECT_NE(list.error.why().find(c.error), std::string::npos) << list.error.why();
    }
}

std::vector<std::string> letters() {
    std::vector<std::string> out;
    for (char c = 'a'; c <= 'z'; ++c) out.emplace_back(1, c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, VariantsTest,
    ::testing::Values(
        VariantCase{"Letters", {"letters"}, letters(), ""},
        VariantCase{"DigitsThenQuestions",
                    {"digits", "questions"},
                    {"0",      "1",      "2",      "3",    "4",      "5",    "6",
                     "7",      "8",      "9",      "怎么", "什么",   "哪个", "为什么",
                     "多少钱", "哪里",   "好不好", "推荐", "排行",   "价格", "怎么样",
                     "哪家好", "是什么", "如何",   "多少", "能不能", "区别", "什么时候"},
                    ""},
        // A file's blank lines are skipped; a word the questions already gave comes once.
        VariantCase{"AFileAndANameGivenTwice",
                    {"digits", "@mine.txt", "digits"},
                    {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "pro", "2024", "多少钱"},
                    ""},
        VariantCase{"AnUnknownName", {"letters", "colours"}, {}, "unknown variants 'colours'"},
        VariantCase{"AMissingFile", {"@gone.txt"}, {}, "cannot read gone.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnitPartsTest, RelatedFirstThenTheKeywordThenEachVariantWithAndWithoutABlank) {
    Options o;
    o.dropdown = true;
    o.variants = {"a", gbk("怎么")};
    const auto describe = [](const std::vector<UnitPart>& parts) {
        std::vector<std::string> out;
        for (const UnitPart& p : parts) {
            out.push_back(std::to_string(p.part) + (p.dropdown ? " [" : " related") +
                          (p.dropdown
                               ? text::localToUtf8(p.typed) + "] " + text::localToUtf8(p.variant)
                               : ""));
        }
        return out;
    };
    EXPECT_EQ(describe(unitParts(o, true, gbk("手机"), 1)),
              (std::vector<std::string>{"0 related", "1 [手机] ", "2 [手机 a] a", "3 [手机a] a",
                                        "4 [手机 怎么] 怎么", "5 [手机怎么] 怎么"}));
    // Deeper keywords ask the dropdown with the keyword alone; an engine without a dropdown
    // is mined for its related searches only.
    EXPECT_EQ(describe(unitParts(o, true, gbk("手机壳"), 2)),
              (std::vector<std::string>{"0 related", "1 [手机壳] "}));
    EXPECT_EQ(describe(unitParts(o, false, gbk("手机"), 1)),
              (std::vector<std::string>{"0 related"}));
    o.related = false;
    EXPECT_EQ(describe(unitParts(o, true, gbk("手机"), 2)),
              (std::vector<std::string>{"1 [手机] "}));
}

// The development site's pages and dropdowns without a socket; a stop asked for while the nth
// request is answered (none for 0).
class SitePages final : public Pacing {
public:
    explicit SitePages(int stopAtFetch) {
        site.onFetch = [this, stopAtFetch](std::size_t count) {
            if (static_cast<int>(count) == stopAtFetch) m_stop = true;
        };
    }
    bool stopRequested() override { return m_stop; }
    void wait(int) override {}
    sowmere::testing::DevSitePages site;

private:
    bool m_stop = false;
};

Options dropdownOptions() {
    Options o;
    o.engines = {0, 2};  // baidu, sogou: a UTF-8 and a GBK dropdown
    o.delayMs = 0;
    o.dropdown = true;
    o.variantNames = {"@v"};
    o.variants = {"a", gbk("怎么")};
    o.depth = 2;
    o.unique = true;
    o.maxKeywords = 4;
    o.format = OutputFormat::Jsonl;
    return o;
}

struct BatchRun {
    BatchOutcome outcome;
    std::vector<std::string> fetches;
};

// Runs the batch into `dir` as the command does: fresh, or resumed from the state file there.
BatchRun runBatch(const sowmere::testing::TempDir& dir, const Options& options, bool resume,
                  int stopAtFetch = 0) {
    OutputFile output;
    OutputFile failures;
    OutputFile state;
    std::optional<StateContents> resumed;
    if (resume) {
        const std::string bytes = dir.read("out.state");
        auto reading = readState(bytes);
        EXPECT_TRUE(reading) << reading.refusal().why();
        EXPECT_TRUE(
            state.reopenAt(dir.path("out.state"), static_cast<long long>(bytes.rfind('\n') + 1)));
        output.setName(dir.path("out.jsonl"));
        failures.setName(dir.path("out.failures"));
        if (reading) resumed = std::move(*reading);
    } else {
        bool made = false;
        EXPECT_TRUE(output.create(dir.path("out.jsonl"), made));
        EXPECT_TRUE(failures.create(dir.path("out.failures"), made));
        EXPECT_TRUE(state.create(dir.path("out.state"), made));
        EXPECT_TRUE(state.write(stateBatchLine({{"batch", "test"}}, 0, 0)));
    }
    SitePages pages(stopAtFetch);
    OutputFile terminal;
    ProgressLine progress(terminal, false);
    Batch batch(options, harvest::builtinEngines(), pages.site, pages,
                BatchFiles{output, failures, false, &state}, progress);
    BatchRun run;
    run.outcome = batch.run({gbk("手机"), gbk("坏<词")}, resumed ? &*resumed : nullptr);
    run.fetches = pages.site.takeFetches();
    return run;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST(DropdownBatchTest, DropdownRowsAreMinedDeeperAndNameTheirVariant) {
    sowmere::testing::TempDir dir;
    Options options = dropdownOptions();
    options.related = false;
    options.maxKeywords = 0;
    options.engines = {4};  // bing
    const BatchRun run = runBatch(dir, options, false);
    ASSERT_FALSE(run.outcome.interrupted);

    std::set<std::string> depthOne;
    std::set<std::string> minedDeeper;
    std::set<std::string> variants;
    for (const nlohmann::json& row : jsonLines(dir.read("out.jsonl"))) {
        const std::string suggestion = row.at("suggestion");
        EXPECT_EQ(row.at("source"), "必应下拉：" + row.at("seed").get<std::string>());
        if (row.at("depth") == 1) {
            depthOne.insert(suggestion);
            if (!row.at("variant").is_null()) variants.insert(row.at("variant"));
        } else {
            EXPECT_EQ(row.at("depth"), 2);
            EXPECT_TRUE(row.at("variant").is_null()) << "variants are asked after seeds only";
            minedDeeper.insert(row.at("seed"));
        }
    }
    EXPECT_EQ(variants, (std::set<std::string>{"a", "怎么"}));
    // Every suggestion the seeds' dropdowns gave was typed into the dropdown in turn (the site
    // answers every text with suggestions), and nothing else was.
    EXPECT_EQ(minedDeeper, depthOne);
    // No result page is asked for its suggestions, so a seed no page mentions fails nowhere.
    EXPECT_EQ(dir.read("out.failures"), "");
}

TEST(DropdownBatchTest, AMalformedAnswerIsAFailureOfItsOwnKind) {
    sowmere::testing::TempDir dir;
    Options options = dropdownOptions();
    options.related = false;
    options.depth = 1;
    options.variants.clear();
    options.engines = {0};
    harvest::NamedProfile broken = harvest::builtinEngines()[0];
    broken.profile.dropdown->list = "/2";  // the answers hold no third element
    OutputFile output;
    OutputFile failures;
    bool made = false;
    ASSERT_TRUE(output.create(dir.path("out.jsonl"), made));
    ASSERT_TRUE(failures.create(dir.path("out.failures"), made));
    SitePages pages(0);
    OutputFile terminal;
    ProgressLine progress(terminal, false);
    const std::vector<harvest::NamedProfile> engines{broken};
    Batch batch(options, engines, pages.site, pages, BatchFiles{output, failures, false, nullptr},
                progress);
    const BatchOutcome outcome = batch.run({gbk("手机")}, nullptr);
    EXPECT_EQ(outcome.counts.rows, 0);
    EXPECT_EQ(outcome.counts.failures, 1);
    const auto lines = jsonLines(dir.read("out.failures"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("failure"), "dropdown-malformed");
    EXPECT_EQ(lines[0].at("detail"), "百度下拉：手机 no list at /2");
}

TEST(DropdownBatchTest, NoCountsFetchesNoResultPageAndLeavesTheCellsEmpty) {
    sowmere::testing::TempDir dir;
    Options options = dropdownOptions();
    options.noCounts = true;
    options.depth = 1;
    const BatchRun run = runBatch(dir, options, false);
    ASSERT_GT(run.outcome.counts.rows, 0);
    // The seed pages of the related searches and the dropdowns' answers, nothing else: two seeds
    // on two engines, each a related page and five typed texts.
    EXPECT_EQ(run.fetches.size(), 2u * 2u * 6u);
    for (const nlohmann::json& row : jsonLines(dir.read("out.jsonl"))) {
        EXPECT_EQ(row.at("count"), "");
        EXPECT_TRUE(row.at("withheld").is_null());
    }
}

// The variant in each format: a CSV column, a JSON Lines field; TSV keeps the window's five
// cells. A malformed dropdown's failure line names its kind and what is wrong.
TEST(DropdownBatchTest, EachFormatRecordsTheVariantAndTheMalformedKind) {
    MinedRow row;
    row.cells = {"7", gbk("百度下拉：手机"), gbk("手机a7"), "1,234", gbk("否")};
    row.engine = "baidu";
    row.seed = gbk("手机");
    row.variant = "a";
    EXPECT_EQ(makeRowFormat(OutputFormat::Tsv, {.variant = true})->row(row),
              gbk("7\t百度下拉：手机\t手机a7\t1,234\t否\t\r\n"));
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv, {.variant = true})->header(),
              "\xEF\xBB\xBF编号,来源,关键词,收录,违禁,变体\r\n");
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv, {.variant = true})->row(row),
              "7,百度下拉：手机,手机a7,\"1,234\",否,a\r\n");
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv, {})->row(row),
              "7,百度下拉：手机,手机a7,\"1,234\",否\r\n");
    EXPECT_EQ(nlohmann::json::parse(makeRowFormat(OutputFormat::Jsonl, {.variant = true})->row(row))
                  .at("variant"),
              "a");
    EXPECT_FALSE(nlohmann::json::parse(makeRowFormat(OutputFormat::Jsonl, {})->row(row))
                     .contains("variant"));

    FailureRecord failure;
    failure.line = gbk("百度：手机");
    failure.engine = "baidu";
    failure.seed = gbk("手机");
    failure.kind = FailureKind::DropdownMalformed;
    failure.detail = "百度下拉：手机 a not JSON";
    EXPECT_EQ(makeRowFormat(OutputFormat::Tsv)->failure(failure, false),
              gbk("百度：手机\tdropdown-malformed\t百度下拉：手机 a not JSON\r\n"));
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv)->failure(failure, true),
              "百度：手机,dropdown-malformed,百度下拉：手机 a not JSON\n");
}

// Stopped at many points, among them inside the variants' units with rows written, and resumed:
// the files are those of the uninterrupted batch and no request is made twice.
TEST(DropdownBatchTest, StoppedInTheMiddleOfAVariantAndResumed_WritesTheUninterruptedBatch) {
    sowmere::testing::TempDir whole;
    const Options options = dropdownOptions();
    const BatchRun uninterrupted = runBatch(whole, options, false);
    ASSERT_FALSE(uninterrupted.outcome.interrupted);
    ASSERT_GT(uninterrupted.outcome.counts.rows, 20);
    std::vector<std::string> wholeFetches = uninterrupted.fetches;
    std::sort(wholeFetches.begin(), wholeFetches.end());

    int midVariant = 0;
    for (int stopAt = 2; stopAt < static_cast<int>(uninterrupted.fetches.size()); stopAt += 9) {
        SCOPED_TRACE("stopped at request " + std::to_string(stopAt));
        sowmere::testing::TempDir parts;
        const BatchRun stopped = runBatch(parts, options, false, stopAt);
        ASSERT_TRUE(stopped.outcome.interrupted);
        const auto state = readState(parts.read("out.state"));
        ASSERT_TRUE(state);
        if (!state->units.empty()) {
            const UnitRecord& last = state->units.back();
            midVariant += last.partial && last.part >= 2 && last.harvestedRows > 0;
        }
        const BatchRun resumed = runBatch(parts, options, true);
        ASSERT_FALSE(resumed.outcome.interrupted);
        EXPECT_EQ(parts.read("out.jsonl"), whole.read("out.jsonl"));
        EXPECT_EQ(parts.read("out.failures"), whole.read("out.failures"));
        std::vector<std::string> fetches = stopped.fetches;
        fetches.insert(fetches.end(), resumed.fetches.begin(), resumed.fetches.end());
        std::sort(fetches.begin(), fetches.end());
        EXPECT_EQ(fetches, wholeFetches);
    }
    EXPECT_GT(midVariant, 2) << "too few stops landed inside a variant's unit";
}

// The plan of a batch without count pages is the requests its run makes, one engine without a
// dropdown and one source without a result page among them; stopped anywhere, the lists the
// progress line counts as done and as left add up to the plan's.
TEST(BatchPlanTest, NoCountPages_PlanEqualsTheRequestsOfTheRunAndTheProgressAddsUpToIt) {
    Options options = dropdownOptions();
    options.depth = 1;
    options.maxKeywords = 0;
    options.noCounts = true;
    options.engines = {0, 2, 3};  // baidu, sogou, youdao (no dropdown)
    KeywordQueue queue(harvest::builtinEngines(), queueLimits(options));
    for (const char* seed : {"手机", "坏<词", "手机"}) queue.addSeed(gbk(seed), options.engines);
    const BatchPlan plan = planBatch(options, harvest::builtinEngines(), queue);
    EXPECT_EQ(plan.keywords, 2);  // a seed given twice is mined once
    EXPECT_EQ(plan.seedPages, 2 * 3);
    EXPECT_EQ(plan.dropdownAsks, 2 * 2 * 5);
    EXPECT_EQ(plan.countPagesMax(), 0);
    // The waits: between the keywords, and at least one per ask; at most one per suggestion.
    EXPECT_EQ(plan.waitsMin, 1 + plan.dropdownAsks);
    EXPECT_EQ(plan.waitsMax, 1 + BatchPlan::kSuggestionsPerList * plan.requestsMin());

    sowmere::testing::TempDir dir;
    const BatchRun whole = runBatch(dir, options, false);
    ASSERT_FALSE(whole.outcome.interrupted);
    EXPECT_EQ(static_cast<long long>(whole.fetches.size()), plan.requestsMin());
    EXPECT_EQ(whole.outcome.counts.listsDone, plan.requestsMin());
    EXPECT_EQ(whole.outcome.counts.listsLeft, 0);
    for (int stopAt : {1, 7, 19}) {
        SCOPED_TRACE("stopped at request " + std::to_string(stopAt));
        sowmere::testing::TempDir parts;
        const BatchCounts counts = runBatch(parts, options, false, stopAt).outcome.counts;
        EXPECT_EQ(counts.listsDone, stopAt);
        EXPECT_EQ(counts.listsDone + counts.listsLeft, plan.requestsMin());
    }

    // With counts the range opens: none to ten a list (each of these engines has result pages).
    options.noCounts = false;
    const BatchPlan counted = planBatch(options, harvest::builtinEngines(), queue);
    EXPECT_EQ(counted.countPagesMax(), BatchPlan::kSuggestionsPerList * counted.requestsMin());
}

// The units a retry takes from a batch's failure lines, in each format: fetch-failed and blocked
// lines, a dropdown's told by its label and typed text (the longest that fits), a "retried"
// line taking up the lines before it; other kinds, other engines and stray lines passed over.
TEST(RetryUnitsTest, FailureLinesOfEachFormat_GiveTheUnitsStillFailed) {
    Options options = dropdownOptions();
    options.engines = {0, 4};  // baidu, bing
    options.variants = {"a", "ab"};
    const auto& engines = harvest::builtinEngines();
    auto describe = [&](const std::vector<FailedUnit>& units) {
        std::vector<std::string> out;
        for (const FailedUnit& u : units) {
            out.push_back(engines[u.engine].name + " " + text::localToUtf8(u.keyword) + " " +
                          std::to_string(u.part) + " " + std::to_string(u.depth));
        }
        return out;
    };
    const std::vector<std::string> expected{"baidu 手机 0 1", "baidu 手机 5 1", "bing 电脑 0 1"};
    struct Case {
        OutputFormat format;
        std::string lines;
        std::vector<std::string> units;
    };
    const Case cases[] = {
        {OutputFormat::Tsv,
         gbk("百度：手机\tfetch-failed\tconnection refused\r\n"
             "百度：手机\tfetch-failed\t百度下拉：手机ab HTTP status 503\r\n"
             "百度：旧词\tblocked\r\n"
             "必应：电脑\tblocked\r\n"
             "有道：手机\tfetch-failed\tconnection refused\r\n"
             "百度：坏词\r\n"
             "百度：手机\tdropdown-malformed\t百度下拉：手机 a not JSON\r\n"
             "not a failure line\r\n"
             "百度：旧词\tretried\r\n"),
         expected},
        {OutputFormat::Csv,
         "百度：手机,fetch-failed,connection refused\r\n"
         "百度：手机,fetch-failed,\"百度下拉：手机ab HTTP status 503, then \"\"no answer\"\"\"\r\n"
         "百度：旧词,blocked\r\n"
         "必应：电脑,blocked\r\n"
         "百度：旧词,retried\r\n",
         expected},
        {OutputFormat::Jsonl,
         R"({"failure":"fetch-failed","line":"百度：手机","engine":"baidu","seed":"手机","depth":1,"detail":"connection refused"}
{"failure":"fetch-failed","line":"百度：手机","engine":"baidu","seed":"手机","depth":1,"detail":"百度下拉：手机ab no answer"}
{"failure":"blocked","line":"必应：电脑","engine":"bing","seed":"电脑","depth":2}
{"failure":"fetch-failed","line":"百度：手机","engine":"baidu","seed":"手机","depth":1,"detail":"百度下拉：手机 a no answer"}
{"failure":"retried","line":"百度：手机","engine":"baidu","seed":"手机","depth":1,"detail":"百度下拉：手机 a"}
{"serial": 3}
)",
         {"baidu 手机 0 1", "baidu 手机 5 1", "bing 电脑 0 2"}},
        // Retried and failed again: still failed; retried and not failed again: done.
        {OutputFormat::Tsv,
         gbk("百度：手机\tfetch-failed\tconnection refused\r\n"
             "必应：电脑\tblocked\r\n"
             "百度：手机\tretried\r\n"
             "必应：电脑\tretried\r\n"
             "百度：手机\tfetch-failed\ttime-out\r\n"),
         {"baidu 手机 0 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(describe(failedUnits(c.lines, c.format, options, engines)), c.units);
    }
    // Units of the related searches are not this batch's when it mines the dropdown alone.
    options.related = false;
    EXPECT_EQ(describe(failedUnits(cases[0].lines, OutputFormat::Tsv, options, engines)),
              (std::vector<std::string>{"baidu 手机 5 1"}));
}

}  // namespace
}  // namespace sowmere::cli
