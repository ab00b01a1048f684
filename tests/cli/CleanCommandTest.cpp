// Cleaning with the real sowmere-mine: filters before the counts, --unique=all across the
// engines, merging parts of mixed formats, and the workbook read back by an independent reader.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "MineProcess.h"
#include "harvest/Engines.h"
#include "support/Gbk.h"
#include "text/CodePage.h"

namespace sowmere::cli::testing {
namespace {

using sowmere::testing::gbk;
using Json = nlohmann::json;

// Parses the text as JSON Lines, one document per newline-ended line, in order. Json::parse throws
// on an empty or malformed line, so callers pass only output written in that format. A final
// newline adds no element, because getline stops at the end of input.
std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

// A byte-level substring test. With UTF-8 on both sides, finding the encoded word means finding
// the word itself.
bool holds(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// Each test gets its own site and scratch directory. mine passes the arguments and the directory
// to the site's run. The tests count the site's requests and clear them between runs, so each
// count covers one run only.
class CleanCommandTest : public ::testing::Test {
protected:
    MineResult mine(std::vector<std::string> args) { return m_site.run(args, m_dir); }

    EngineSite m_site;
    ScratchDir m_dir;
};

// The filtered rows are the unfiltered run's rows that pass, and no page of a filtered
// suggestion is fetched.
TEST_F(CleanCommandTest, Filters_DropSuggestionsBeforeTheirCountIsFetched) {
    // The filtered run appends its options to a copy of these arguments. Both runs then differ
    // only in the filters: two engines, two seeds, JSON Lines output.
    const std::vector<std::string> base{"-d", "0",     "-e",   "baidu,bing",
                                        "-f", "jsonl", "手机", "旅游"};
    const MineResult all = mine(base);
    ASSERT_EQ(all.status, 0) << all.err;
    // After this clear, the request count checked below covers only the filtered run.
    m_site.clearRequests();
    // Holds a comment line and a blank line besides the two words. If the blank line were taken as
    // a word, every suggestion would hold it, and the ASSERT_GT on got.size() would fail.
    m_dir.write("not.txt", "# words a keyword must not hold\n价格\n\n推荐\n");
    std::vector<std::string> filtered = base;
    // The include words come as a comma list and the exclude words from the file named after @.
    // The expected loop below encodes the rule: hold at least one include word and no exclude
    // word.
    filtered.insert(filtered.end(), {"--include", "手机,旅游", "--exclude", "@not.txt"});
    const MineResult kept = mine(filtered);
    ASSERT_EQ(kept.status, 0) << kept.err;

    // Rebuilt from the unfiltered run in its order and keyed "engine suggestion". The same keyword
    // from both engines therefore stays two entries, as two rows.
    std::vector<std::string> expected;
    for (const Json& row : jsonLines(all.out)) {
        const std::string s = row.at("suggestion");
        if ((holds(s, "手机") || holds(s, "旅游")) && !holds(s, "价格") && !holds(s, "推荐"))
            expected.push_back(std::string(row.at("engine")) + " " + s);
    }
    std::vector<std::string> got;
    // Serials must restart at 1 and run without gaps over the kept rows, not carry over the
    // unfiltered run's numbers.
    long long serial = 0;
    for (const Json& row : jsonLines(kept.out)) {
        got.push_back(std::string(row.at("engine")) + " " + std::string(row.at("suggestion")));
        EXPECT_EQ(row.at("serial"), ++serial);
    }
    EXPECT_EQ(got, expected);
    // Both a positive drop and a non-empty result are required; otherwise the comparison would
    // prove nothing about filtering.
    const std::size_t dropped = jsonLines(all.out).size() - got.size();
    ASSERT_GT(dropped, 0u);
    ASSERT_GT(got.size(), 0u);
    // Two seeds on two engines make four seed pages, plus one count page per kept row. For
    // example, 10 kept rows give 14 requests. Any page fetched for a dropped suggestion would
    // raise the total.
    EXPECT_EQ(m_site.requests().size(), 4 + got.size()) << "four seed pages, one page per row";
    // The summary on standard error gives kept and dropped counts, for example "10 rows, 5
    // filtered".
    EXPECT_NE(kept.err.find(std::to_string(got.size()) + " rows, " + std::to_string(dropped) +
                            " filtered"),
              std::string::npos)
        << kept.err;
}

// Across the five engines: the first row of each keyword stays, naming every engine of its
// seed that surfaced it, in mining order; a keyword a later seed brings again is dropped; the
// tab-separated file keeps the same rows in the window's form.
TEST_F(CleanCommandTest, UniqueAll_FirstEngineKeepsTheRowListingTheOthers) {
    // The same two seeds over five engines. The run without --unique is the reference from which
    // the unique output is predicted.
    const std::vector<std::string> base{"-d",   "0",   "-e", "baidu,haosou,sogou,youdao,bing",
                                        "手机", "旅游"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const MineResult all = mine(with({"-f", "jsonl"}));
    ASSERT_EQ(all.status, 0) << all.err;
    m_site.clearRequests();
    const MineResult unique = mine(with({"-f", "jsonl", "--unique=all"}));
    ASSERT_EQ(unique.status, 0) << unique.err;
    // Read right after the unique run, before the tab-separated run below adds its own requests.
    const std::size_t uniqueRequests = m_site.requests().size();

    // Expected from the full run: keyword → (seed of its first row, engines of that seed).
    std::vector<std::string> order;
    // Maps each keyword to the seed of its first row and the engines of that seed that gave it.
    // order keeps the first-seen sequence that the unique output must follow.
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> first;
    std::set<std::string> engineNames;
    for (const Json& row : jsonLines(all.out)) {
        const std::string s = row.at("suggestion");
        const std::string seed = row.at("seed");
        const std::string engine = row.at("engine");
        engineNames.insert(engine);
        // try_emplace inserts only for a new keyword; fresh is true just then, so each keyword
        // enters order once.
        auto [it, fresh] = first.try_emplace(s, seed, std::vector<std::string>{});
        if (fresh) order.push_back(s);
        auto& engines = it->second.second;
        // Only rows from the keyword's first seed add engines, and each engine only once. Rows of
        // the same keyword from a later seed leave the list unchanged.
        if (it->second.first == seed &&
            std::find(engines.begin(), engines.end(), engine) == engines.end()) {
            engines.push_back(engine);
        }
    }
    // All five engines must yield rows, or the cross-engine listing would go untested.
    EXPECT_EQ(engineNames.size(), 5u);
    const auto rows = jsonLines(unique.out);
    ASSERT_EQ(rows.size(), order.size());
    bool listedSeveral = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(rows[i].at("suggestion"), order[i]);
        EXPECT_EQ(rows[i].at("serial"), i + 1);
        const auto& engines = first[order[i]].second;
        EXPECT_EQ(rows[i].at("engines"), Json(engines));
        // The kept row's own engine is the first one in its list, the engine that surfaced the
        // keyword first.
        EXPECT_EQ(rows[i].at("engine"), engines.front());
        listedSeveral = listedSeveral || engines.size() > 1;
    }
    // Guards against data in which no keyword spans engines, which would make the engines check
    // trivial.
    EXPECT_TRUE(listedSeveral) << "no keyword came from two engines";
    EXPECT_LT(rows.size(), jsonLines(all.out).size());
    // Two seeds on five engines make ten seed pages, plus one count page per kept row. Duplicates
    // dropped by --unique=all cost no request.
    EXPECT_EQ(uniqueRequests, 10 + rows.size()) << "ten seed pages, one page per row kept";

    // With no -f, the output is tab-separated, with CRLF line ends and a header. localToUtf8 turns
    // the requested encoding back into UTF-8 before the search.
    const MineResult tsv = mine(with({"--unique=all", "--output-encoding", "gbk"}));
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    const std::string text = text::localToUtf8(tsv.out);
    EXPECT_TRUE(text.starts_with("编号\t来源\t关键词\t收录\t违禁\r\n")) << "the window's header";
    // Each search starts where the last match was found, so the keywords must appear in order. The
    // tabs on both sides make the match a whole keyword field.
    std::size_t at = 0;
    for (const std::string& s : order) {
        at = text.find("\t" + s + "\t", at);
        ASSERT_NE(at, std::string::npos) << s << " missing or out of order";
    }
    // The header plus one line per keyword; any extra row would add a newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(order.size() + 1));
}

// Rows of a keyword entry are written once all its engines are done, so an interrupted entry is
// mined again; the files end as the uninterrupted batch's.
TEST_F(CleanCommandTest, UniqueAll_InterruptedAndResumed_EndsAsTheUninterruptedBatch) {
    // The batch reads its seeds from a file. args builds the same batch for a given output, writes
    // failures to the output name plus ".f", and adds --resume when asked.
    m_dir.write("seeds.txt", "手机\n旅游\n");
    auto args = [](const std::string& out, bool resume) {
        std::vector<std::string> a{"-q",
                                   "-d",
                                   "0",
                                   "-e",
                                   "baidu,sogou,bing",
                                   "--depth",
                                   "2",
                                   "--max-keywords",
                                   "6",
                                   "--unique=all",
                                   "-f",
                                   "csv",
                                   "-i",
                                   "seeds.txt",
                                   "-o",
                                   out,
                                   "--failures",
                                   out + ".f"};
        if (resume) a.push_back("--resume");
        return a;
    };
    // The uninterrupted reference batch, written to whole.csv.
    ASSERT_EQ(mine(args("whole.csv", false)).status, 0);
    // Three interrupted runs into parts.csv. The first starts fresh (12 carries no --resume); the
    // other two resume the state left before. The site sends SIGINT at the given request, so each
    // run stops at a different point.
    for (std::size_t stopAt : {12, 25, 3}) {
        SCOPED_TRACE(stopAt);
        m_site.signalAtRequest(stopAt, SIGINT);
        const MineResult stopped = mine(args("parts.csv", stopAt != 12));
        // 130 is 128 plus SIGINT's number, the usual status of a run stopped by that signal.
        ASSERT_EQ(stopped.status, 130) << stopped.err;
    }
    const MineResult resumed = mine(args("parts.csv", true));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    // Byte-identical files show that the resumed rows and failures were neither repeated nor lost
    // across the three stops.
    EXPECT_EQ(m_dir.read("parts.csv"), m_dir.read("whole.csv"));
    EXPECT_EQ(m_dir.read("parts.csv.f"), m_dir.read("whole.csv.f"));
    // A quoted engines field starting with baidu, such as "baidu,bing". Without one, no entry
    // spans engines and the interruption rule would go untested.
    EXPECT_NE(m_dir.read("whole.csv").find(",\"baidu,"), std::string::npos)
        << "no row lists several engines";
}

// Three parts, one of each format, with repeats within and across parts that differ in
// full-width forms, case and blanks.
class MergeTest : public ::testing::Test {
protected:
    // Writes three parts, one per format, with the same keywords in varied forms. label returns
    // the first block's sourceLabel of built-in engine e, converted to UTF-8; indices 0, 2 and 4
    // give the labels for the baidu, sogou and bing rows.
    void SetUp() override {
        const auto label = [](std::size_t e) {
            return text::localToUtf8(harvest::builtinEngines()[e].profile.blocks[0].sourceLabel);
        };
        const std::string baidu = label(0);
        const std::string sogou = label(2);
        const std::string bing = label(4);
        // The tab-separated part, converted by gbk, with CRLF ends. Its rows hold a count with a
        // thousands separator, a failed-lookup count text and a keyword with two blanks.
        m_dir.write("part1.tsv", gbk("编号\t来源\t关键词\t收录\t违禁\r\n"
                                     "1\t" +
                                     baidu +
                                     "手机\t手机壳\t1,234\t否\t\r\n"
                                     "2\t" +
                                     baidu +
                                     "手机\tiPhone价格\t查询失败\t否\t\r\n"
                                     "3\t" +
                                     baidu + "手机\t手机  贴膜\t56\t是\t\r\n"));
        // The CSV part, with a UTF-8 BOM. It has quoted fields holding commas (the count "7,890"
        // and the keyword 手机,平板) and a full-width uppercase keyword under another seed.
        m_dir.write("part2.csv",
                    "\xEF\xBB\xBF编号,来源,关键词,收录,违禁\r\n"
                    "1," +
                        bing +
                        "手机,手机壳,\"7,890\",否\r\n"
                        "2," +
                        bing +
                        "手机,\"手机,平板\",12,否\r\n"
                        "3," +
                        baidu + "旅游,ＩＰＨＯＮＥ价格,99,否\r\n");
        // Builds one JSON line with seed 手机. Every line gets serial 1, so the renumbering checked
        // below cannot come from the input.
        auto json = [](const std::string& source, const char* engine, const char* suggestion,
                       const char* count, int depth) {
            return Json{{"serial", 1},
                        {"source", source + "手机"},
                        {"engine", engine},
                        {"seed", "手机"},
                        {"suggestion", suggestion},
                        {"count", count},
                        {"withheld", false},
                        {"depth", depth}}
                       .dump() +
                   "\n";
        };
        // Opens with a failure record, which the merge passes over and reports. Then come rows
        // differing from part1 only by case, a trailing blank or a single blank.
        m_dir.write(
            "part3.jsonl",
            R"({"failure":"keyword-missing","line":"x","engine":"bing","seed":"x","depth":1})"
            "\n" +
                json(sogou, "sogou", "iphone价格", "5", 2) + json(bing, "bing", "手机壳 ", "1", 1) +
                json(bing, "bing", "手机 贴膜", "3,000,000", 1));
    }
    // Prepends the subcommand, so every call runs "merge" with the given options and parts in the
    // scratch directory.
    MineResult merge(std::vector<std::string> args) {
        args.insert(args.begin(), "merge");
        return runMineExecutable(args, m_dir.path(), {}, "/dev/null");
    }
    ScratchDir m_dir;
};

struct MergeCase {
    const char* name;
    std::vector<std::string> options;
    // Without --unique=all the row's single engine follows the bar. With it, the engines list is
    // joined by commas.
    std::vector<std::string> rows;  // "suggestion|engine" or, with --unique=all, "|engines"
    const char* summary;
};

TEST_F(MergeTest, ThreeFormats_OneFileSerialsRenumberedRepeatsDroppedNormalised) {
    // KeepAll keeps all nine rows in part order. Per engine, ＩＰＨＯＮＥ价格|baidu matches iPhone价格|baidu
    // and 手机壳 |bing matches 手机壳|bing once width, case and blanks are normalised: 9 − 2 = 7. Across
    // engines the nine rows fold into four keywords, each listing its engines in first-seen order:
    // 5 dropped.
    const std::vector<MergeCase> cases{
        {"KeepAll",
         {},
         {"手机壳|baidu", "iPhone价格|baidu", "手机  贴膜|baidu", "手机壳|bing", "手机,平板|bing",
          "ＩＰＨＯＮＥ价格|baidu", "iphone价格|sogou", "手机壳 |bing", "手机 贴膜|bing"},
         "9 rows kept, 0 duplicates dropped, 1 failure record passed over"},
        {"UniquePerEngine",
         {"--unique"},
         {"手机壳|baidu", "iPhone价格|baidu", "手机  贴膜|baidu", "手机壳|bing", "手机,平板|bing",
          "iphone价格|sogou", "手机 贴膜|bing"},
         "7 rows kept, 2 duplicates dropped"},
        {"UniqueAcrossEngines",
         {"--unique=all"},
         {"手机壳|baidu,bing", "iPhone价格|baidu,sogou", "手机  贴膜|baidu,bing", "手机,平板|bing"},
         "4 rows kept, 5 duplicates dropped"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-f", "jsonl", "--overwrite", "-o", "all.jsonl", "part1.tsv",
                                 "part2.csv", "part3.jsonl"});
        const MineResult result = merge(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("3 parts (tsv, csv, jsonl) into all.jsonl (jsonl): "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(c.summary), std::string::npos) << result.err;
        std::vector<std::string> rows;
        long long serial = 0;
        // Serials must run 1, 2, … across all three parts together.
        for (const Json& row : jsonLines(m_dir.read("all.jsonl"))) {
            EXPECT_EQ(row.at("serial"), ++serial);
            std::string engines = row.at("engine");
            // The engines field is null unless --unique=all filled it; then the joined list
            // replaces the single engine.
            if (!row.at("engines").is_null()) {
                engines.clear();
                for (const Json& e : row.at("engines"))
                    engines += (engines.empty() ? "" : ",") + std::string(e);
            }
            rows.push_back(std::string(row.at("suggestion")) + "|" + engines);
        }
        EXPECT_EQ(rows, c.rows);
    }

    // In the format the output's extension names: the window's file, one header, and read back
    // the same as a CSV merge of the same parts.
    ASSERT_EQ(merge({"-u", "-o", "all.tsv", "part1.tsv", "part2.csv", "part3.jsonl"}).status, 0);
    // No -f here, so the output's .tsv extension sets the format. The bytes are converted back to
    // UTF-8 to search Chinese text.
    const std::string tsv = text::localToUtf8(m_dir.read("all.tsv"));
    EXPECT_EQ(tsv.find("编号\t"), 0u);
    // Only one header, at the start, not one per part.
    EXPECT_EQ(tsv.find("编号\t", 1), std::string::npos);
    // Under -u seven rows are kept, so a row serial-numbered 7 must begin a line.
    EXPECT_NE(tsv.find("\r\n7\t"), std::string::npos);
    // Merging the file with itself reproduces it byte for byte. The written format reads back as
    // its own input, and nothing more is dropped.
    ASSERT_EQ(merge({"-u", "-o", "again.tsv", "all.tsv"}).status, 0);
    EXPECT_EQ(m_dir.read("again.tsv"), m_dir.read("all.tsv"));
}

// A traditional keyword is the simplified one's duplicate only when asked: the first row kept.
TEST_F(MergeTest, FoldChinese_TraditionalTwinDroppedOnlyWhenAsked) {
    const std::string baidu =
        text::localToUtf8(harvest::builtinEngines()[0].profile.blocks[0].sourceLabel);
    // No BOM here. The two rows are traditional-character forms of part1's first and third
    // keywords.
    m_dir.write("twins.csv",
                "编号,来源,关键词,收录,违禁\r\n"
                "1," +
                    baidu +
                    "手机,手機殼,8,否\r\n"
                    "2," +
                    baidu + "手机,手機  貼膜,9,否\r\n");
    // Part1's three rows plus the twins make 5. With --fold-chinese, both twins count as
    // duplicates of the earlier simplified rows, leaving 3.
    const std::vector<MergeCase> cases{
        {"Unique",
         {"-u"},
         {"手机壳", "iPhone价格", "手机  贴膜", "手機殼", "手機  貼膜"},
         "5 rows kept"},
        {"UniqueFolded",
         {"-u", "--fold-chinese"},
         {"手机壳", "iPhone价格", "手机  贴膜"},
         "3 rows kept"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        // -O names the output and allows replacing it, per the usage message tested below.
        args.insert(args.end(), {"-f", "jsonl", "-O", "all.jsonl", "part1.tsv", "twins.csv"});
        const MineResult result = merge(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(c.summary), std::string::npos) << result.err;
        std::vector<std::string> rows;
        for (const Json& row : jsonLines(m_dir.read("all.jsonl")))
            rows.push_back(row.at("suggestion"));
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(MergeTest, DamagedPartOrBadUsage_Status2AndNothingWritten) {
    m_dir.write("broken.csv", "\xEF\xBB\xBF编号,来源,关键词,收录,违禁\r\n1,a,b,c,d\r\n2,a,b\r\n");
    // Every refused run below must leave this content unchanged.
    m_dir.write("out.tsv", "older");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"-O", "out.tsv", "part1.tsv", "broken.csv"}, "broken.csv:3: 3 fields where a row has 5"},
        {{"-u", "--overwrite", "-o", "out.tsv", "part1.tsv", "broken.csv"}, "broken.csv:3:"},
        {{"--unique=all", "-f", "tsv", "-O", "out.tsv", "part1.tsv", "broken.csv"},
         "broken.csv:3:"},
        {{"-O", "out.tsv", "part1.tsv", "missing.tsv"}, "missing.tsv: cannot be opened"},
        {{"-O", "out.tsv", "part1.tsv", "."}, ".: is not a regular file"},
        // An output that holds something is kept unless told; the format is the extension's.
        {{"-o", "out.tsv", "part1.tsv"},
         "out.tsv already holds 5 bytes: --overwrite (or -O out.tsv) replaces it"},
        {{"-O", "out.tsv", "-o", "other.tsv", "part1.tsv"}, "give one"},
        {{"-f", "csv", "-O", "out.tsv", "part1.tsv"}, "-f csv contradicts out.tsv"},
        {{"-o", "out.json", "part1.tsv"}, "out.json: the extension .json names no format"},
        {{"-o", "out.tsv", "out.tsv"}, "out.tsv is also a part"},
        {{"-o", "-", "part1.tsv"}, "give it a name with -o"},
        {{"--unique=some", "-o", "out.tsv", "part1.tsv"}, "--unique"},
        {{"part1.tsv"}, "is required"},
    };
    // Each damaged part or usage error must end with status 2 and its message.
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        const MineResult result = merge(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_EQ(m_dir.read("out.tsv"), "older");
    }
    // SetUp wrote three parts, and the test added broken.csv and out.tsv. Any sixth entry is a
    // file a refused merge left behind.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.root()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), 5u) << "a temporary file was left";
}

// The workbook read back by openpyxl (Debian's python3-openpyxl, for the system's python3).
Json readWorkbook(const ScratchDir& dir, const std::string& name) {
    // Runs the reading script with the system python3 in the scratch directory and parses its
    // standard output as JSON. On failure it returns an empty array, so the callers' size
    // assertions fail instead of the parse throwing.
    const MineResult read =
        runProgram({"/usr/bin/python3", SOWMERE_TEST_DATA "/read_workbook.py", name}, dir.path(),
                   {}, "/dev/null", nullptr);
    EXPECT_EQ(read.status, 0) << read.err;
    return read.status == 0 ? Json::parse(read.out) : Json::array();
}

// Turns each cell into "kind:value": strings stay as they are, null becomes empty, and others are
// dumped. For example, the number 1234 gives "number:1234" and an empty cell gives "empty:".
std::vector<std::string> cellsOf(const Json& row) {
    std::vector<std::string> cells;
    for (const Json& cell : row) {
        const Json& v = cell.at("value");
        std::string value = v.is_string() ? std::string(v) : v.is_null() ? "" : v.dump();
        cells.push_back(std::string(cell.at("kind")) + ":" + value);
    }
    return cells;
}

TEST_F(MergeTest, Workbook_ReadBackByAnIndependentReader_CellsTypesAndKeywords) {
    const MineResult result =
        merge({"-f", "xlsx", "-o", "all.xlsx", "part1.tsv", "part2.csv", "part3.jsonl"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The mode of any new file, not the temporary file's owner-only one.
    m_dir.write("plain.txt", "");
    EXPECT_EQ(std::filesystem::status(m_dir.file("all.xlsx")).permissions(),
              std::filesystem::status(m_dir.file("plain.txt")).permissions());
    const Json sheets = readWorkbook(m_dir, "all.xlsx");
    // Without a unique option, the workbook holds the rows sheet and the keywords sheet.
    ASSERT_EQ(sheets.size(), 2u);
    // The extension alone asks for the workbook, whatever the parts' formats.
    ASSERT_EQ(merge({"-o", "mixed.xlsx", "part1.tsv", "part2.csv", "part3.jsonl"}).status, 0);
    EXPECT_EQ(readWorkbook(m_dir, "mixed.xlsx"), sheets);

    const Json& rows = sheets[0];
    EXPECT_EQ(rows.at("title"), "结果");
    EXPECT_EQ(rows.at("freeze"), "A2");
    // Seven columns, A to G, and ten rows (the header and all nine rows) give the filter range
    // A1:G10.
    EXPECT_EQ(rows.at("filter"), "A1:G10");
    ASSERT_EQ(rows.at("rows").size(), 10u);
    using V = std::vector<std::string>;
    EXPECT_EQ(cellsOf(rows["rows"][0]), (V{"text:编号", "text:来源", "text:关键词", "text:收录",
                                           "text:违禁", "text:引擎", "text:深度"}));
    const std::string baidu =
        text::localToUtf8(harvest::builtinEngines()[0].profile.blocks[0].sourceLabel);
    // The count "1,234" becomes the number 1234. The depth cell stays empty because the
    // tab-separated part has no depth column.
    EXPECT_EQ(cellsOf(rows["rows"][1]), (V{"number:1", "text:" + baidu + "手机", "text:手机壳",
                                           "number:1234", "text:否", "text:baidu", "empty:"}));
    // A count that is not a number is kept as text.
    EXPECT_EQ(cellsOf(rows["rows"][2])[3], "text:查询失败");
    EXPECT_EQ(cellsOf(rows["rows"][6])[2], "text:ＩＰＨＯＮＥ价格");
    // The last row comes from part3: "3,000,000" becomes 3000000, and its depth 1 becomes a
    // number.
    EXPECT_EQ(cellsOf(rows["rows"][9]),
              (V{"number:9", cellsOf(rows["rows"][9])[1], "text:手机 贴膜", "number:3000000",
                 "text:否", "text:bing", "number:1"}));
    // Each column at least as wide as its title, the source column as its widest cell.
    for (const char* column : {"A", "B", "C", "D", "E", "F", "G"}) {
        ASSERT_TRUE(rows.at("widths").contains(column)) << column;
        EXPECT_GE(rows["widths"][column].get<double>(), 4.0) << column;
    }
    // The source column, holding a label plus the seed, must come out wider than the yes/no
    // column.
    EXPECT_GT(rows["widths"]["B"].get<double>(), rows["widths"]["E"].get<double>());

    const Json& keywords = sheets[1];
    EXPECT_EQ(keywords.at("title"), "关键词");
    EXPECT_EQ(keywords.at("freeze"), "A2");
    // The header plus the four normalised keywords, the same grouping as --unique=all. 手机壳 has 3
    // rows from 2 engines, with depth 1 from part3 and 7890 as its largest count. 手机,平板 has no
    // depth anywhere, so that cell is empty.
    ASSERT_EQ(keywords.at("rows").size(), 5u);
    EXPECT_EQ(cellsOf(keywords["rows"][0]), (V{"text:关键词", "text:行数", "text:引擎数",
                                               "text:引擎", "text:最浅深度", "text:最大收录"}));
    EXPECT_EQ(cellsOf(keywords["rows"][1]), (V{"text:手机壳", "number:3", "number:2",
                                               "text:baidu,bing", "number:1", "number:7890"}));
    EXPECT_EQ(cellsOf(keywords["rows"][2]), (V{"text:iPhone价格", "number:3", "number:2",
                                               "text:baidu,sogou", "number:2", "number:99"}));
    EXPECT_EQ(cellsOf(keywords["rows"][3]), (V{"text:手机  贴膜", "number:2", "number:2",
                                               "text:baidu,bing", "number:1", "number:3000000"}));
    EXPECT_EQ(cellsOf(keywords["rows"][4]),
              (V{"text:手机,平板", "number:1", "number:1", "text:bing", "empty:", "number:12"}));
}

// A batch's workbook: made from the rows kept beside it once the batch is done, the root words
// and groups after the rows and keywords as the roots command writes them (unless --no-roots);
// never to standard output.
TEST_F(CleanCommandTest, XlsxBatch_TheWorkbookHoldsTheRowsOfTheBatchAndTheirRoots) {
    // A workbook cannot go to standard output, so a batch without -o is refused with status 2.
    const MineResult refused = mine({"-f", "xlsx", "-d", "0", "手机"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("-f xlsx writes a workbook file"), std::string::npos) << refused.err;

    // The same batch as JSON Lines; it predicts the workbook's rows cell by cell.
    const MineResult rows = mine({"-q", "-d", "0", "-e", "baidu,bing", "-f", "jsonl", "手机"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    const MineResult made =
        mine({"-q", "-d", "0", "-e", "baidu,bing", "-f", "xlsx", "-o", "out.xlsx", "手机"});
    ASSERT_EQ(made.status, 0) << made.err;
    // After success, neither the kept rows nor the state file may remain beside the workbook.
    EXPECT_FALSE(m_dir.exists("out.xlsx.rows.jsonl"));
    EXPECT_FALSE(m_dir.exists("out.xlsx.sowmere-mine-state"));
    const Json sheets = readWorkbook(m_dir, "out.xlsx");
    // Rows, keywords, root words and groups.
    ASSERT_EQ(sheets.size(), 4u);
    const auto expected = jsonLines(rows.out);
    const Json& cells = sheets[0].at("rows");
    ASSERT_EQ(cells.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::vector<std::string> row = cellsOf(cells[i + 1]);
        EXPECT_EQ(row[2], "text:" + std::string(expected[i].at("suggestion")));
        // A null countNumber means the count is not a number and stays text; otherwise the cell
        // holds that number.
        const Json& number = expected[i].at("countNumber");
        EXPECT_EQ(row[3], number.is_null() ? "text:" + std::string(expected[i].at("count"))
                                           : "number:" + number.dump());
        EXPECT_EQ(row[5], "text:" + std::string(expected[i].at("engine")));
        // Every row of this batch sits at depth 1.
        EXPECT_EQ(row[6], "number:1");
    }

    // The roots command over the same rows writes the same two sheets.
    m_dir.write("rows.jsonl", rows.out);
    const MineResult roots = mine({"roots", "-q", "-o", "roots.xlsx", "rows.jsonl"});
    ASSERT_EQ(roots.status, 0) << roots.err;
    const Json alone = readWorkbook(m_dir, "roots.xlsx");
    ASSERT_EQ(alone.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sheets[2 + i].at("title"), i == 0 ? "词根" : "分组");
        EXPECT_EQ(sheets[2 + i].at("freeze"), "A2");
        EXPECT_EQ(sheets[2 + i].at("filter"), alone[i].at("filter"));
        EXPECT_EQ(sheets[2 + i].at("rows"), alone[i].at("rows"));
        EXPECT_EQ(sheets[2 + i].at("widths"), alone[i].at("widths"));
    }
    // More than a header and one row, so grouping actually happened.
    ASSERT_GT(sheets[3].at("rows").size(), 2u) << "some keywords grouped";
    EXPECT_EQ(
        cellsOf(sheets[2]["rows"][0]),
        (std::vector<std::string>{"text:词根", "text:关键词数", "text:收录合计", "text:引擎"}));

    // With --no-roots, only the rows and keywords sheets remain, and the rows match the full
    // workbook's.
    const MineResult bare = mine({"-q", "-d", "0", "-e", "baidu,bing", "--no-roots", "-f", "xlsx",
                                  "-o", "bare.xlsx", "手机"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    const Json two = readWorkbook(m_dir, "bare.xlsx");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].at("rows"), sheets[0].at("rows"));
    EXPECT_EQ(two[1].at("title"), "关键词");
}

// Rows of a batch that fetched no counts ("withheld": null) make a workbook and merge as
// they are: their count and withheld cells stay empty.
TEST_F(CleanCommandTest, NoCountsRows_MakeAWorkbook_AndMergeKeepsThemUncounted) {
    // A batch with --no-counts, so no row has a count. with appends the output options for each
    // run.
    const std::vector<std::string> batch{"-q",         "-d",          "0",   "-e",
                                         "baidu,bing", "--no-counts", "手机"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const MineResult made = mine(with({"-f", "xlsx", "-o", "out.xlsx"}));
    ASSERT_EQ(made.status, 0) << made.err;
    const Json sheets = readWorkbook(m_dir, "out.xlsx");
    ASSERT_EQ(sheets.size(), 4u);
    const Json& cells = sheets[0].at("rows");
    ASSERT_GT(cells.size(), 2u);
    // Data rows start at index 1, after the header. The count and withheld cells must be empty
    // rather than zero or "否".
    for (std::size_t i = 1; i < cells.size(); ++i) {
        const std::vector<std::string> row = cellsOf(cells[i]);
        EXPECT_EQ(row[3], "empty:");
        EXPECT_EQ(row[4], "empty:");
    }

    // The same batch written in two formats. The merge below has no unique option, so every row
    // appears twice.
    ASSERT_EQ(mine(with({"-o", "rows.jsonl"})).status, 0);
    ASSERT_EQ(mine(with({"-o", "rows.tsv"})).status, 0);
    const MineResult merged = mine({"merge", "-o", "merged.jsonl", "rows.jsonl", "rows.tsv"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const auto rows = jsonLines(m_dir.read("merged.jsonl"));
    ASSERT_EQ(rows.size(), 2 * (cells.size() - 1));
    // Both formats must read back uncounted: withheld null, and count the empty string, not a
    // number.
    for (const Json& row : rows) {
        EXPECT_TRUE(row.at("withheld").is_null()) << row;
        EXPECT_EQ(row.at("count"), "") << row;
    }
}

TEST_F(MergeTest, TheSameFileUnderTwoNames_IsRefusedBeforeAnythingIsWritten) {
    // A relative symlink resolved in the scratch directory. Together with "./" and a path through
    // the parent directory, it gives three spellings of part1.tsv.
    std::filesystem::create_symlink("part1.tsv", m_dir.file("link.tsv"));
    for (const std::string& second : {std::string("./part1.tsv"), std::string("link.tsv"),
                                      "../" + m_dir.root().filename().string() + "/part1.tsv"}) {
        SCOPED_TRACE(second);
        const MineResult result = merge({"-o", "all.tsv", "part1.tsv", "part2.csv", second});
        EXPECT_EQ(result.status, 2);
        // The message names the later spelling first, then the earlier part.
        EXPECT_NE(result.err.find(second + " and part1.tsv are the same file"), std::string::npos)
            << result.err;
        // The refusal comes before the output is created.
        EXPECT_FALSE(m_dir.exists("all.tsv"));
    }
}

// A text longer than a cell holds is cut there with a mark saying its length, and said; the
// rest of the workbook is written whole.
TEST_F(MergeTest, ACellOverTheSheetsLimit_IsCutWithAMark_AndSaid) {
    std::string huge;
    // 40,000 characters, 3 UTF-8 bytes each, which is over a cell's 32,767-character limit.
    for (int i = 0; i < 40'000; ++i) huge += "长";
    m_dir.write("huge.jsonl", Json{{"serial", 1},
                                   {"source", "x"},
                                   {"engine", "bing"},
                                   {"suggestion", huge},
                                   {"count", "7"},
                                   {"withheld", false}}
                                      .dump() +
                                  "\n");
    // The huge row lands after part1's three rows. That makes it row 5 of the rows sheet counting
    // the header, and also the fourth keyword, row 5, of the keywords sheet.
    const MineResult result =
        merge({"-q", "-f", "xlsx", "-o", "all.xlsx", "part1.tsv", "huge.jsonl", "part2.csv"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("cell cut: 结果 row 5, column 关键词: 40000 characters cut to the "
                              "sheet's 32767"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("cell cut: 关键词 row 5, column 关键词: 40000 characters"),
              std::string::npos)
        << result.err;
    const Json sheets = readWorkbook(m_dir, "all.xlsx");
    ASSERT_EQ(sheets.size(), 2u);
    const Json& rows = sheets[0].at("rows");
    ASSERT_EQ(rows.size(), 8u);  // the title, three rows, the huge one, three more
    const std::string cell = rows[4][2].at("value");
    const std::string mark = "…[cut: 40000 characters]";
    ASSERT_TRUE(cell.ends_with(mark)) << cell.substr(cell.size() - 60);
    std::size_t characters = 0;
    // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx). The kept text plus the
    // mark must total exactly the limit.
    for (unsigned char c : cell) characters += (c & 0xC0) != 0x80;
    EXPECT_EQ(characters, 32'767u);
    // The first 100 characters (300 bytes) are unchanged, so the text is cut at its end, not
    // replaced.
    EXPECT_EQ(cell.substr(0, 3 * 100), huge.substr(0, 3 * 100));
    // The rest of the row survives: the count "7" becomes the number 7.
    EXPECT_EQ(cellsOf(rows[4])[3], "number:7");
    // The next part's first row follows intact.
    EXPECT_EQ(cellsOf(rows[5])[2], "text:手机壳");
}

}  // namespace
}  // namespace sowmere::cli::testing
