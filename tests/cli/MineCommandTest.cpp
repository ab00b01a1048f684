// The real sowmere-mine executable against the development server's engine pages on loopback.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "MineProcess.h"
#include "harvest/Engines.h"
#include "mining/Export.h"
#include "mining/MainWindow.h"
#include "net/PageFetcher.h"
#include "support/Fakes.h"
#include "support/Gbk.h"
#include "text/CodePage.h"

namespace sowmere::cli::testing {
namespace {

using sowmere::testing::gbk;
using Json = nlohmann::json;

// A seed that every engine page escapes ("<" becomes "&lt;"), so that no page mentions it and
// each engine gives a failure line.
const char kMissingSeed[] = "坏<词";

// Splits on LF only, so a CR before each LF stays at the end of its line. Empty text gives no
// lines, and a final LF adds no empty line after it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The cells of each TSV row after the header, in UTF-8.
std::vector<std::vector<std::string>> tsvRows(const std::string& gbkFile) {
    // Row 0 is the header; the loop starts at 1 to skip it.
    std::vector<std::vector<std::string>> rows;
    // The whole GBK file is converted to UTF-8 before splitting, so cells compare directly with
    // the UTF-8 literals in the tests.
    const auto all = lines(text::localToUtf8(gbkFile));
    for (std::size_t i = 1; i < all.size(); ++i) {
        std::vector<std::string> cells;
        std::string line = all[i];
        // Each row ends in a tab then CR, because getline removed only the LF. Cutting those two
        // leaves the cells joined by tabs. For example, "1\tsrc\tkw\t\r" becomes "1\tsrc\tkw" and
        // gives three cells.
        EXPECT_TRUE(line.ends_with("\t\r")) << line;
        line.resize(line.size() - 2);
        std::size_t start = 0;
        // Each tab closes one cell. The text after the last tab is pushed separately below, so a
        // row without tabs still gives one cell.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            cells.push_back(line.substr(start, tab - start));
        }
        cells.push_back(line.substr(start));
        rows.push_back(cells);
    }
    return rows;
}

// A reader of RFC 4180 records, to check the writer against.
std::vector<std::vector<std::string>> csvRecords(std::string_view csv) {
    // Reads quoted fields as RFC 4180 does. Inside quotes, a doubled quote gives one quote and a
    // lone quote ends quoting. A record ends only at CR LF outside quotes, so a CR LF inside a
    // quoted field stays part of that field.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            // A doubled quote inside quotes gives one literal quote, e.g. `"a""b"` reads as a"b.
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            ++i;
        } else {
            field.push_back(c);
        }
    }
    // Whatever follows the last CR LF is dropped from the result, and this expectation reports it.
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CR LF";
    return records;
}

// Each line must be one JSON value; Json::parse throws on a bad line, which fails the test.
std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> out;
    for (const std::string& line : lines(text)) out.push_back(Json::parse(line));
    return out;
}

// Each test gets its own engine site and scratch directory. mine() runs the executable with the
// given arguments against that site, inside that directory.
class MineCommandTest : public ::testing::Test {
protected:
    MineResult mine(std::vector<std::string> args) { return m_site.run(args, m_dir); }

    EngineSite m_site;
    ScratchDir m_dir;
};

TEST_F(MineCommandTest, TsvOutput_SameSeedsAndPages_EqualsTheWindowsExportByteForByte) {
    // The seed file mixes an LF line, a CR LF line and a blank line. The window gets the same
    // three seeds without the blank line, so the byte equality below holds only if the command
    // drops the CR and the blank line.
    const std::string seeds = std::string("手机\n") + kMissingSeed + "\r\n\n英语学习\n";
    m_dir.write("seeds.txt", seeds);

    // The window: every engine ticked, no delay, the same seeds, through the real fetcher.
    sowmere::testing::ensureApplication();
    // Points the window's real fetcher at the same loopback site that the command fetches from, so
    // both sides see identical pages.
    sowmere::testing::ProxyEnvironment proxy(m_site.origin());
    harvest::RunState state;
    sowmere::testing::FakeDialogs dialogs;
    sowmere::testing::FakeEventPump pump;
    mining::MainWindow window(state, dialogs, pump, m_dir.root().string());
    net::PageFetcher fetcher;
    // The window receives raw pointers; engineSlots keeps the slot objects they point to.
    auto engineSlots = harvest::makeEngineSlots(fetcher, state, window.harvestHost());
    std::array<harvest::EngineSlot*, 6> slotPointers{};
    for (std::size_t i = 0; i < 6; ++i) slotPointers[i] = engineSlots[i].get();
    window.setEngineSlots(slotPointers);
    window.open();
    QWidget* root = window.window().widget();
    // These five boxes match the five engines given to the command with -e below.
    for (const char* box : {"baiduBox", "haosouBox", "sogouBox", "youdaoBox", "bingBox"}) {
        root->findChild<QAbstractButton*>(QString::fromUtf8(box))->setChecked(true);
    }
    // A zero delay keeps the click's batch from pausing between fetches.
    root->findChild<QLineEdit*>(QStringLiteral("delayBox"))->setText(QStringLiteral("0"));
    root->findChild<QPlainTextEdit*>(QStringLiteral("keywordBox"))
        ->setPlainText(QString::fromUtf8("手机\n") + QString::fromUtf8(kMissingSeed) +
                       QString::fromUtf8("\n英语学习"));
    // The result table and failure log are read right after the click, so this relies on the batch
    // finishing within the click through the fake event pump.
    root->findChild<QAbstractButton*>(QStringLiteral("startButton"))->click();
    // A fixed moment makes the export's file name predictable, so the test can read the file back.
    std::tm moment{};
    moment.tm_year = 2015 - 1900;
    moment.tm_mon = 4;
    moment.tm_mday = 12;
    ASSERT_TRUE(mining::exportResults(window.resultTable(), m_dir.root().string(), moment).written);
    const std::string exported =
        m_dir.read(text::localToUtf8(mining::exportFileName(moment)) + ".txt");
    // More than 50 rows makes the byte comparison cover real results, not just a header.
    ASSERT_GT(window.resultTable().rowCount(), 50);

    // The command, engines named in another order.
    const MineResult result = mine({"-q", "-d", "0", "-e", "bing,youdao,sogou,haosou,baidu", "-i",
                                    "seeds.txt", "-o", "out.tsv", "--failures", "failures.txt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(m_dir.read("out.tsv"), exported);
    // The failure lines are the window's failure log, byte for byte: one per engine.
    EXPECT_EQ(m_dir.read("failures.txt"), state.failureLog);
    // The escaped seed fails on each of the five engines: five lines.
    EXPECT_EQ(lines(state.failureLog).size(), 5u);
    EXPECT_EQ(result.err, "");
    // A batch that finishes removes its resume state file.
    EXPECT_FALSE(m_dir.exists("out.tsv.sowmere-mine-state"));
}

TEST_F(MineCommandTest, CsvAndJsonLines_ACellWithCommaQuoteAndLineBreak_ReadBackToTheSameRows) {
    // Baidu's page for the seed "标点" suggests one keyword holding a comma and quotes; that
    // keyword's page gives a count holding a line break, and the withheld notice.
    const std::string suggestion = "甲,\"乙\"标点";
    // Only these two Baidu queries get canned pages. Every other request returns nullopt and gets
    // the site's normal page.
    m_site.override(
        [&](const sowmere::testing::HttpRequest& request) -> std::optional<std::string> {
            if (request.host != "www.baidu.com") return std::nullopt;
            // Queries carry the GBK bytes of the keyword, so the expected query is built with
            // gbk().
            if (request.query == "wd=" + gbk("标点")) {
                return "标点 相关搜索</div><a href=x>" + suggestion + "</a></table>";
            }
            if (request.query == "wd=" + gbk(suggestion)) {
                // The count text holds a comma, quotes and a CR LF, the characters each format
                // must escape or replace.
                return "百度为您找到相关结果约1,\"2\"\r\n3个 "
                       "根据相关法律法规和政策，部分搜索结果未予显示。";
            }
            return std::nullopt;
        });
    const std::vector<std::string> common{"-q", "-d", "0", "-e", "baidu,sogou", "标点", "手机"};
    // Puts the common options and seeds first, with the format and output options after them.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), common.begin(), common.end());
        return extra;
    };
    ASSERT_EQ(mine(with({"-o", "rows.tsv"})).status, 0);
    ASSERT_EQ(mine(with({"-o", "rows.csv", "-f", "csv"})).status, 0);
    // With no -o, the JSON lines come back in the result's out.
    const MineResult jsonl = mine(with({"-f", "jsonl"}));  // to standard output
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;

    const std::string csv = m_dir.read("rows.csv");
    // The CSV starts with the UTF-8 byte order mark; it is skipped before parsing.
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF"));
    const auto records = csvRecords(std::string_view(csv).substr(3));
    const auto tsv = tsvRows(m_dir.read("rows.tsv"));
    const auto objects = jsonLines(jsonl.out);
    // The CSV keeps its header record while tsvRows drops the TSV header, hence one more. JSON
    // lines have no header at all.
    ASSERT_EQ(records.size(), tsv.size() + 1);
    ASSERT_EQ(objects.size(), tsv.size());
    ASSERT_GT(tsv.size(), 5u);
    // Every column in every batch: the variant's, the engines' and the source's number stay
    // empty in this one.
    EXPECT_EQ(records[0], (std::vector<std::string>{"编号", "来源", "关键词", "收录", "违禁",
                                                    "变体", "引擎", "站内数"}));

    // The awkward cell survives CSV and JSON whole; TSV keeps its row on one line.
    EXPECT_EQ(records[1], (std::vector<std::string>{"1", "百度相关：标点", suggestion,
                                                    "1,\"2\"\r\n3", "是", "", "", ""}));
    // Checks the raw encoding: fields with a comma, quote or line break are quoted, inner quotes
    // are doubled, and the CR LF stays inside the quoted count.
    EXPECT_NE(csv.find("\r\n1,百度相关：标点,\"甲,\"\"乙\"\"标点\",\"1,\"\"2\"\"\r\n3\",是,,,\r\n"),
              std::string::npos);
    // TSV turns the CR and the LF into one space each, so "1,\"2\"\r\n3" becomes "1,\"2\"  3" with
    // two spaces.
    EXPECT_EQ(tsv[0][3], "1,\"2\"  3");
    for (std::size_t i = 0; i < tsv.size(); ++i) {
        SCOPED_TRACE(i);
        // The first five CSV columns line up with the five TSV cells; the three further columns
        // are checked only through row 1.
        const std::vector<std::string> csvRow(records[i + 1].begin(), records[i + 1].begin() + 5);
        const Json& o = objects[i];
        // Row 0's count cell differs between the two formats by design (line break versus spaces),
        // so only the later rows are compared whole.
        if (i > 0) {
            EXPECT_EQ(csvRow, tsv[i]);
        }
        EXPECT_TRUE(o.at("variant").is_null());
        EXPECT_TRUE(o.at("engines").is_null());
        EXPECT_EQ(o.at("serial").get<long long>(), std::stoll(csvRow[0]));
        EXPECT_EQ(o.at("source").get<std::string>(), csvRow[1]);
        EXPECT_EQ(o.at("suggestion").get<std::string>(), csvRow[2]);
        EXPECT_EQ(o.at("count").get<std::string>(), csvRow[3]);
        EXPECT_EQ(o.at("withheld").get<bool>(), csvRow[4] == "是");
        EXPECT_EQ(o.at("depth").get<int>(), 1);
        const std::string engine = o.at("engine").get<std::string>();
        const std::string seed = o.at("seed").get<std::string>();
        // The source cell is rebuilt from the JSON engine, the kind of suggestion and the seed.
        // For row 1: engine "baidu", no "推荐" in the source, seed "标点", giving "百度相关：标点".
        EXPECT_EQ(
            csvRow[1],
            (engine == "baidu" ? "百度" : "搜狗") +
                std::string(csvRow[1].find("推荐") != std::string::npos ? "推荐：" : "相关：") +
                seed);
    }
}

struct DepthCase {
    const char* name;
    int depth;
    int maxKeywords;  // 0: no cap
    bool unique;
    friend void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }
};

// Adds the depth case parameter to the command fixture, so each case gets its own site and
// directory.
class MineDepthTest : public MineCommandTest, public ::testing::WithParamInterface<DepthCase> {};

// Every keyword is fetched once as a seed and once per row written, so the request count shows
// that no keyword was mined twice and that rows --unique drops cost no fetch.
TEST_P(MineDepthTest, DeeperMining_MinesEachKeywordOncePerEngineBreadthFirstWithinTheCap) {
    const DepthCase& c = GetParam();
    std::vector<std::string> args{"-d",   "0",     "-e",      "baidu,bing",
                                  "-f",   "jsonl", "--depth", std::to_string(c.depth),
                                  "手机", "旅游"};
    if (c.maxKeywords > 0) {
        args.push_back("--max-keywords");
        args.push_back(std::to_string(c.maxKeywords));
    }
    if (c.unique) args.push_back("-u");
    const MineResult result = mine(args);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto rows = jsonLines(result.out);

    // (engine, seed) → depth, and the suggestions written per engine.
    std::map<std::pair<std::string, std::string>, int> seedDepth;
    std::map<std::string, std::vector<std::string>> written;
    // Distinct (keyword, depth) pairs. Under --max-keywords their count must equal the cap.
    std::set<std::pair<std::string, int>> seedsSeen;  // the keywords queued: by depth
    int lastDepth = 1;
    std::pair<std::string, std::string> lastPair;
    for (const Json& row : rows) {
        const std::string engine = row.at("engine");
        const std::string seed = row.at("seed");
        const int depth = row.at("depth");
        // Rows arrive in queue order, so a depth that drops back would mean a deeper keyword was
        // mined before a shallower one.
        EXPECT_GE(depth, lastDepth) << "breadth first";
        lastDepth = depth;
        const auto [it, fresh] = seedDepth.try_emplace({engine, seed}, depth);
        EXPECT_EQ(it->second, depth) << seed << " mined at two depths";
        // The rows of one keyword on one engine come together; a keyword mined again later
        // would show up apart from its first rows.
        EXPECT_TRUE(fresh || lastPair == std::make_pair(engine, seed)) << seed << " mined twice";
        lastPair = {engine, seed};
        // A keyword deeper than 1 must first have been written as a suggestion by the same engine,
        // since each engine queues only its own suggestions.
        if (depth > 1) {
            const auto& found = written[engine];
            EXPECT_NE(std::find(found.begin(), found.end(), seed), found.end())
                << seed << " was never suggested by " << engine;
        }
        written[engine].push_back(row.at("suggestion"));
        seedsSeen.insert({seed, depth});
    }
    EXPECT_EQ(lastDepth, c.depth) << "mined down to the depth asked for";
    // With -u, no engine writes the same suggestion twice.
    if (c.unique) {
        for (auto& [engine, suggestions] : written) {
            std::set<std::string> distinct(suggestions.begin(), suggestions.end());
            EXPECT_EQ(distinct.size(), suggestions.size()) << engine;
        }
    }

    // Every engine page of the development site suggests something, so each keyword mined on an
    // engine shows in the rows; the fetches are one seed page per such pair and one page per
    // row written.
    EXPECT_EQ(m_site.requests().size(), seedDepth.size() + rows.size());
    if (c.maxKeywords > 0) {
        // Distinct queued keywords equal the cap, and the summary on standard error reports the
        // same number.
        EXPECT_EQ(seedsSeen.size(), static_cast<std::size_t>(c.maxKeywords));
        EXPECT_NE(result.err.find("finished: " + std::to_string(c.maxKeywords) + " keywords"),
                  std::string::npos)
            << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MineDepthTest,
                         ::testing::Values(DepthCase{"Depth2", 2, 0, false},
                                           DepthCase{"Depth2Cap5", 2, 5, false},
                                           DepthCase{"Depth3Cap60Unique", 3, 60, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
    const char* name;
    int signalNumber;
    // Each number is the request count at which the site sends the signal during that run.
    std::vector<std::size_t> stopAtRequest;  // one interrupted run per entry, then a last one
    // Delay in milliseconds of the interrupted runs only.
    int delayMs = 0;                         // of the interrupted runs; the last one runs without
    // When nonzero, it replaces stopAtRequest: one run, signalled on a timer instead of at a
    // request.
    int stopAfterMs = 0;                  // one interrupted run, stopped this long after it started
    std::vector<std::string> extra = {};  // further options of every run
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class MineResumeTest : public MineCommandTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(MineResumeTest, InterruptedThenResumed_EndsAsAnUninterruptedBatchFetchingNothingTwice) {
    const StopCase& c = GetParam();
    m_dir.write("seeds.txt", std::string("手机\n") + kMissingSeed + "\n旅游\n");
    // Every run shares the same batch options; only the output name, --resume and the delay vary.
    // Differing options would make --resume refuse the state as another batch.
    auto args = [&c](const std::string& out, bool resume, int delayMs = 0) {
        std::vector<std::string> a{"-q",
                                   "-d",
                                   std::to_string(delayMs),
                                   "-e",
                                   "baidu,bing",
                                   "--depth",
                                   "2",
                                   "-u",
                                   "--max-keywords",
                                   "8",
                                   "-i",
                                   "seeds.txt",
                                   "-o",
                                   out,
                                   "--failures",
                                   out + ".failures"};
        if (resume) a.push_back("--resume");
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        return a;
    };

    // The uninterrupted reference run. Its requests are saved and then cleared, so the interrupted
    // runs' requests are counted from zero.
    const MineResult whole = mine(args("whole.tsv", false));
    ASSERT_EQ(whole.status, 0) << whole.err;
    auto wholeRequests = m_site.requests();
    m_site.clearRequests();

    // A timed stop interrupts one run; otherwise there is one interrupted run per listed request
    // number.
    const std::size_t stops = c.stopAfterMs > 0 ? 1 : c.stopAtRequest.size();
    for (std::size_t k = 0; k < stops; ++k) {
        SCOPED_TRACE("stop " + std::to_string(k + 1));
        if (c.stopAfterMs > 0) {
            m_site.signalAfter(c.stopAfterMs, c.signalNumber);
        } else {
            m_site.signalAtRequest(c.stopAtRequest[k], c.signalNumber);
        }
        // Only the first interrupted run starts fresh; later ones resume the state the previous
        // stop left.
        const MineResult stopped = mine(args("parts.tsv", k > 0, c.delayMs));
        // The test expects status 130 after either SIGINT or SIGTERM.
        ASSERT_EQ(stopped.status, 130) << stopped.err;
        const std::string partial = m_dir.read("parts.tsv");
        // The file must end at a whole row, so a resumed run can append without splicing a half
        // line.
        EXPECT_TRUE(partial.ends_with("\r\n")) << "a half line was left";
        EXPECT_TRUE(m_dir.exists("parts.tsv.sowmere-mine-state"));
    }
    // The last run resumes with no delay and must finish with status 0.
    const MineResult resumed = mine(args("parts.tsv", true));
    ASSERT_EQ(resumed.status, 0) << resumed.err;

    EXPECT_EQ(m_dir.read("parts.tsv"), m_dir.read("whole.tsv"));
    EXPECT_EQ(m_dir.read("parts.tsv.failures"), m_dir.read("whole.tsv.failures"));
    EXPECT_FALSE(m_dir.exists("parts.tsv.sowmere-mine-state"));
    auto partRequests = m_site.requests();
    // Sorting compares the requests as multisets. Each page must be fetched across all runs
    // exactly as often as in the single run, whatever the order.
    std::sort(wholeRequests.begin(), wholeRequests.end());
    std::sort(partRequests.begin(), partRequests.end());
    EXPECT_EQ(partRequests, wholeRequests) << "a page was fetched twice, or one was left out";
}

// The request numbers place stops at the first seed page, among early rows, at the failing seed
// and in the second depth. The two-number cases stop twice: the second count applies to the
// resumed run.
INSTANTIATE_TEST_SUITE_P(
    Cases, MineResumeTest,
    ::testing::Values(StopCase{"InterruptAtTheFirstSeedPage", SIGINT, {1}},
                      StopCase{"TermAmongTheFirstRows", SIGTERM, {4}},
                      StopCase{"InterruptAtTheFailingSeed", SIGINT, {16}},
                      StopCase{"InterruptTwiceDeeper", SIGINT, {30, 9}},
                      StopCase{"TermRightAfterResuming", SIGTERM, {7, 1}},
                      // Most of a paced batch is waiting: the stop lands in a delay, which it
                      // cuts short. The delay is no part of the batch: the rest runs without.
                      StopCase{"InterruptDuringAPacedBatch", SIGINT, {}, 100, 700},
                      // Filtered suggestions fetch nothing and are counted across the stops.
                      StopCase{"FilteredInterruptTwice",
                               SIGINT,
                               {5, 9},
                               0,
                               0,
                               {"--include", "手机,旅游,最新", "--exclude", "价格,推荐"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // a part of the one line on standard error
    friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class MineUsageTest : public MineCommandTest, public ::testing::WithParamInterface<UsageCase> {};

// Every refusal exits with 2, writes nothing to standard output, prints exactly one prefixed line,
// creates no file and fetches no page.
TEST_P(MineUsageTest, BadUsage_ExitsWithStatus2AndOneLineAndWritesNothing) {
    const UsageCase& c = GetParam();
    std::vector<std::string> args = c.args;
    // Output and failure paths are always given, so the checks below can see that neither was
    // created.
    args.insert(args.end(), {"-o", "out.tsv", "--failures", "failures.txt"});
    const MineResult result = mine(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("sowmere-mine: ")) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(m_dir.exists("out.tsv"));
    EXPECT_FALSE(m_dir.exists("failures.txt"));
    EXPECT_FALSE(m_dir.exists("out.tsv.sowmere-mine-state"));
    EXPECT_TRUE(m_site.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MineUsageTest,
    ::testing::Values(
        UsageCase{"UnknownEngine", {"-e", "baidu,google", "x"}, "unknown engine 'google'"},
        UsageCase{"UnreadableInput", {"-i", "no-such-file.txt"}, "cannot read no-such-file.txt"},
        UsageCase{"DelayNotANumber", {"-d", "1s", "x"}, "--delay"},
        UsageCase{"NegativeDelay", {"-d", "-5", "x"}, "--delay"},
        UsageCase{"DepthZero", {"--depth", "0", "x"}, "--depth"},
        UsageCase{"CapNotANumber", {"--max-keywords", "ten", "x"}, "--max-keywords"},
        UsageCase{"UnknownFormat", {"-f", "ods", "x"}, "--format"},
        UsageCase{"UniqueScope", {"--unique=some", "x"}, "--unique"},
        UsageCase{"IncludeAllWithoutWords", {"--include-all", "x"}, "--include-all needs"},
        UsageCase{"UnreadableWords", {"--exclude", "@no-such-words.txt", "x"}, "no-such-words"},
        UsageCase{"UnknownOption", {"--deep", "x"}, "--deep"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MineCommandTest, BadUsage_OutputThatCannotBeWrittenOrResumedIsRefusedAndLeftAlone) {
    // An output in a missing directory: nothing created anywhere.
    MineResult result = mine({"-o", "missing/out.tsv", "--failures", "f.txt", "x"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot write missing/out.tsv"), std::string::npos) << result.err;
    EXPECT_FALSE(m_dir.exists("f.txt"));

    // A failure file that cannot be written takes the output it had created away again.
    result = mine({"-o", "out.tsv", "--failures", "missing/f.txt", "x"});
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(m_dir.exists("out.tsv"));
    EXPECT_FALSE(m_dir.exists("out.tsv.sowmere-mine-state"));

    // An existing output keeps its bytes when the batch is refused.
    m_dir.write("kept.tsv", "old rows\r\n");
    // A file that existed before the batch is not truncated when the failure file cannot be
    // opened.
    result = mine({"-o", "kept.tsv", "--failures", "missing/f.txt", "x"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(m_dir.read("kept.tsv"), "old rows\r\n");
    EXPECT_FALSE(m_dir.exists("kept.tsv.sowmere-mine-state"));

    // An output or failure file that is also a seed file.
    m_dir.write("seeds.txt", "手机\n");
    for (const char* option : {"-o", "--failures"}) {
        // "./seeds.txt" and "seeds.txt" name the same file; the refusal must see through the
        // different spelling, and the seed file is left unchanged.
        result = mine({option, "./seeds.txt", "-f", "tsv", "-i", "seeds.txt"});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("./seeds.txt is also an input file"), std::string::npos)
            << result.err;
        EXPECT_EQ(m_dir.read("seeds.txt"), "手机\n");
    }

    // --resume without a file to continue.
    result = mine({"--resume", "x"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("--resume needs"), std::string::npos) << result.err;

    // A finished batch has nothing to resume; an interrupted one resumes only as itself.
    ASSERT_EQ(mine({"-q", "-d", "0", "-o", "done.tsv", "手机"}).status, 0);
    const std::string done = m_dir.read("done.tsv");
    result = mine({"-q", "-d", "0", "-o", "done.tsv", "--resume", "手机"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("nothing to resume"), std::string::npos) << result.err;
    EXPECT_EQ(m_dir.read("done.tsv"), done);
    // A batch killed between making its state file and writing the state's first line wrote
    // no row: --resume starts it afresh and gives the finished batch's bytes.
    m_dir.write("killed.tsv", "");
    m_dir.write("killed.tsv.sowmere-mine-state", "");
    result = mine({"-q", "-d", "0", "-o", "killed.tsv", "--resume", "手机"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(m_dir.read("killed.tsv"), done);
    EXPECT_FALSE(m_dir.exists("killed.tsv.sowmere-mine-state"));

    // The third request is signalled to cut a depth-2 batch. The output and state bytes are saved
    // to check that later refusals leave them alone.
    m_site.signalAtRequest(3, SIGINT);
    ASSERT_EQ(mine({"-q", "-d", "0", "--depth", "2", "-o", "cut.tsv", "手机"}).status, 130);
    const std::string cut = m_dir.read("cut.tsv");
    const std::string state = m_dir.read("cut.tsv.sowmere-mine-state");
    m_site.clearRequests();
    // Different engines and seeds than recorded: refused before any fetch, with both files
    // unchanged.
    result = mine({"-q", "-d", "0", "-o", "cut.tsv", "--resume", "-e", "bing", "旅游"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("records another batch (engines, depth, seeds differ)"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(m_dir.read("cut.tsv"), cut);
    EXPECT_EQ(m_dir.read("cut.tsv.sowmere-mine-state"), state);
    EXPECT_TRUE(m_site.requests().empty());
    // Folding changes which rows the filters and --unique keep: added on resume, another batch.
    result = mine(
        {"-q", "-d", "0", "--depth", "2", "-o", "cut.tsv", "--resume", "--fold-chinese", "手机"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("records another batch (fold-chinese differ)"), std::string::npos)
        << result.err;
    EXPECT_EQ(m_dir.read("cut.tsv.sowmere-mine-state"), state);
    EXPECT_TRUE(m_site.requests().empty());

    m_dir.write("cut.tsv.sowmere-mine-state", state.substr(0, state.find('\n') + 1) + "{]\n");
    result = mine({"-q", "-d", "0", "--depth", "2", "-o", "cut.tsv", "--resume", "手机"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("is damaged (line 2"), std::string::npos) << result.err;
    EXPECT_EQ(m_dir.read("cut.tsv"), cut);
}

TEST_F(MineCommandTest, Seeds_FromArgumentsFilesAndStandardInput_InThatOrderInEitherEncoding) {
    // A UTF-8 byte order mark, CR LF endings and a whitespace-only line, which must give the
    // single seed "旅游".
    m_dir.write("utf8.txt", "\xEF\xBB\xBF旅游\r\n  \r\n");
    m_dir.write("gbk.txt", gbk("汽车\n"));
    m_dir.write("stdin.txt", "英语学习\n");
    // The third argument supplies the file used as standard input, read here through "-i -".
    const MineResult fromFiles =
        m_site.run({"-q", "-d", "0", "-f", "jsonl", "手机", "-i", "utf8.txt", "-i", "-"}, m_dir,
                   m_dir.path("stdin.txt"));
    ASSERT_EQ(fromFiles.status, 0) << fromFiles.err;
    const MineResult gbkFile =
        mine({"-q", "-d", "0", "-f", "jsonl", "--input-encoding", "gbk", "-i", "gbk.txt"});
    ASSERT_EQ(gbkFile.status, 0) << gbkFile.err;
    const MineResult fromStdin =
        m_site.run({"-q", "-d", "0", "-f", "jsonl"}, m_dir, m_dir.path("stdin.txt"));
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;

    // Collapses runs of rows with the same seed, giving the seeds in the order they were mined.
    auto seedsOf = [](const std::string& out) {
        std::vector<std::string> seeds;
        for (const Json& row : jsonLines(out)) {
            if (seeds.empty() || seeds.back() != row.at("seed")) seeds.push_back(row.at("seed"));
        }
        return seeds;
    };
    // Arguments come first, then the files in the order given; the whitespace line adds no seed.
    EXPECT_EQ(seedsOf(fromFiles.out), (std::vector<std::string>{"手机", "旅游", "英语学习"}));
    EXPECT_EQ(seedsOf(gbkFile.out), std::vector<std::string>{"汽车"});
    // With no seed arguments and no -i, the seeds are read from standard input.
    EXPECT_EQ(seedsOf(fromStdin.out), std::vector<std::string>{"英语学习"});
}

TEST_F(MineCommandTest, LongTail_KeepsOnlySuggestionsThatHoldTheirSeed) {
    const std::vector<std::string> args{"-q", "-d",    "0",    "-e",  "baidu,sogou",
                                        "-f", "jsonl", "手机", "旅游"};
    const MineResult all = mine(args);
    std::vector<std::string> longTailArgs = args;
    longTailArgs.push_back("--long-tail");
    const MineResult longTail = mine(longTailArgs);
    ASSERT_EQ(all.status, 0);
    ASSERT_EQ(longTail.status, 0);

    std::vector<std::string> expected;
    // Long tail keeps, in order, just the rows whose suggestion contains its seed as a substring.
    for (const Json& row : jsonLines(all.out)) {
        const std::string suggestion = row.at("suggestion");
        if (suggestion.find(row.at("seed").get<std::string>()) != std::string::npos) {
            expected.push_back(suggestion);
        }
    }
    std::vector<std::string> kept;
    for (const Json& row : jsonLines(longTail.out)) kept.push_back(row.at("suggestion"));
    EXPECT_EQ(kept, expected);
    // The option must drop some rows and keep some, or the comparison above would prove nothing.
    EXPECT_LT(kept.size(), jsonLines(all.out).size());
    EXPECT_FALSE(kept.empty());
}

TEST_F(MineCommandTest, Summary_FinishedBatch_OneLineOnStandardErrorAndNoProgressOffATerminal) {
    // Without -q, the escaped seed fails on both engines, giving one failure line each before the
    // summary.
    const MineResult result = mine({"-d", "0", "-e", "baidu,youdao", "手机", kMissingSeed});
    ASSERT_EQ(result.status, 0);
    const auto errLines = lines(result.err);
    // Two failure lines (one per engine, in UTF-8), then the summary; no progress escapes.
    ASSERT_EQ(errLines.size(), 3u) << result.err;
    EXPECT_EQ(errLines[0], std::string("百度：") + kMissingSeed);
    EXPECT_EQ(errLines[1], std::string("有道：") + kMissingSeed);
    // The TSV on standard output has one header line; the remaining lines are rows.
    const std::size_t rows = lines(result.out).size() - 1;
    EXPECT_TRUE(errLines[2].starts_with("sowmere-mine: finished: 2 keywords, " +
                                        std::to_string(rows) + " rows, 2 failures, "))
        << errLines[2];
    // Standard error is not a terminal here, so no escape sequence for progress appears.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
}

TEST_F(MineCommandTest, Progress_OnATerminal_OneLineRedrawnInPlaceUnlessQuiet) {
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        // Makes the executable see standard error as an 80-column terminal.
        m_site.stderrOnTerminal(true);
        std::vector<std::string> args{
            "-d", "60", "-e",      "baidu,bing", "--depth", "2", "--max-keywords",
            "2",  "-O", "out.tsv", "手机"};
        if (quiet) args.push_back("-q");
        const MineResult result = mine(args);
        ASSERT_EQ(result.status, 0) << result.err;
        if (quiet) {
            EXPECT_EQ(result.err, "");
            continue;
        }
        // Each drawing goes back to the line's start and erases it; no line end between them.
        const std::string erase = "\r\x1b[K";
        // The first drawing begins with the erase sequence and zero keywords done.
        const std::size_t first = result.err.find(erase + "keywords 0/");
        ASSERT_NE(first, std::string::npos) << result.err;
        const std::size_t summary = result.err.find("sowmere-mine: finished: 2 keywords");
        ASSERT_NE(summary, std::string::npos) << result.err;
        // The summary follows directly after an erase, so no leftover progress text shares its
        // line.
        EXPECT_EQ(result.err.substr(summary - erase.size(), erase.size()), erase)
            << "the progress line is cleared before the summary";
        const std::string drawn = result.err.substr(first, summary - first);
        EXPECT_EQ(drawn.find('\n'), std::string::npos);
        // The terminal has 80 columns: the line takes its shorter form, and never reaches the
        // last column.
        EXPECT_NE(drawn.find("(d1 1/1, d2 0/1), rows "), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(", failures 0, 0:0"), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(" left"), std::string::npos) << drawn;
        // Measures each drawing from one erase to the next; each must stay within 79 columns so
        // the terminal never wraps it.
        for (std::size_t at = drawn.find(erase); at != std::string::npos;) {
            const std::size_t next = drawn.find(erase, at + erase.size());
            const std::size_t end = next == std::string::npos ? drawn.size() : next;
            EXPECT_LE(end - at - erase.size(), 79u) << drawn.substr(at, end - at);
            at = next;
        }
    }
}

}  // namespace
}  // namespace sowmere::cli::testing

namespace sowmere::cli::testing {
namespace {

// The README's recipe, run as written (with no delay): four processes, each through its own
// proxy, over parts of one seed file, then merged into one file. The merge equals one process
// mining the whole file.
TEST(MineReadmeTest, SplitAcrossProcessesEachWithItsProxy_MergesToTheSingleProcessOutput) {
    // Reads the README from the source tree and runs its shell block as the recipe.
    std::ifstream readme(SOWMERE_SOURCE_DIR "/README.md");
    const std::string text((std::istreambuf_iterator<char>(readme)),
                           std::istreambuf_iterator<char>());
    const std::size_t marker = text.find("<!-- the split-and-merge recipe");
    ASSERT_NE(marker, std::string::npos);
    // Skips the 6 characters of the opening "```sh\n"; the recipe runs up to the closing fence.
    const std::size_t start = text.find("```sh\n", marker) + 6;
    std::string recipe = text.substr(start, text.find("```", start) - start);
    const std::size_t delay = recipe.find(" -d 1000 ");
    ASSERT_NE(delay, std::string::npos) << recipe;
    // Replaces the 9 characters " -d 1000 " with " -d 0 " so the recipe runs without pauses.
    recipe.replace(delay, 9, " -d 0 ");

    // Four separate sites act as the four proxies; the recipe reads their origins from
    // proxies.txt, one per line.
    std::array<EngineSite, 4> proxies;
    ScratchDir dir;
    std::string proxyList;
    for (const EngineSite& p : proxies) proxyList += p.origin() + "\n";
    dir.write("proxies.txt", proxyList);
    dir.write("seeds.txt", "手机\n旅游\n汽车\n英语学习\nipad\n减肥\n咖啡\n");

    // Puts the executable's directory first on PATH, so the recipe's bare command name resolves to
    // the built executable.
    const std::string exeDir = std::filesystem::path(SOWMERE_MINE_EXE).parent_path().string();
    const MineResult merged =
        runShell(recipe, dir.root().string(), {"PATH=" + exeDir + ":" + std::getenv("PATH")});
    ASSERT_EQ(merged.status, 0) << merged.err;
    // Each proxy must have served requests, so the seed file really was split across all four
    // processes.
    for (const EngineSite& p : proxies) EXPECT_FALSE(p.requests().empty()) << "a proxy unused";

    // The single-process reference runs with -u through the first site, with the whole seed file.
    ASSERT_EQ(
        proxies[0].run({"-q", "-d", "0", "-u", "-i", "seeds.txt", "-o", "one.tsv"}, dir).status, 0);
    const std::string single = dir.read("one.tsv");
    // More than 30 lines ensures the merge covers many rows, not just the header.
    EXPECT_GT(std::count(single.begin(), single.end(), '\n'), 30);
    EXPECT_EQ(dir.read("all.tsv"), single);
    // The merge reports four TSV parts joined into all.tsv.
    EXPECT_NE(merged.err.find("4 parts (tsv, tsv, tsv, tsv) into all.tsv"), std::string::npos)
        << merged.err;
}

}  // namespace
}  // namespace sowmere::cli::testing
