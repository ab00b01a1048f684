// The command's row formats and the command line's spellings, in-process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/options/Options.h"
#include "cli/output/Rows.h"
#include "harvest/Engines.h"
#include "support/Gbk.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

using sowmere::testing::gbk;

MinedRow rowWith(std::string_view suggestion, std::string_view count) {
    MinedRow row;
    row.cells = {"7", gbk("百度相关：手机"), gbk(suggestion), gbk(count), gbk("否")};
    row.engine = "baidu";
    row.seed = gbk("手机");
    return row;
}

// A cell a spreadsheet would run as a formula starts with "'" in CSV, in rows and in failure
// lines, which are CSV records ended as the rows are; the TSV export keeps the cell as it is.
TEST(RowFormat, Csv_CellsThatReadAsFormulas_AreNeutralised) {
    const auto csv = makeRowFormat(OutputFormat::Csv);
    const struct {
        const char* suggestion;
        const char* field;
    } cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-手机", "'-手机"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"手机=壳", "手机=壳"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggestion);
        EXPECT_EQ(csv->row(rowWith(c.suggestion, "1,000")),
                  std::string("7,百度相关：手机,") + c.field + ",\"1,000\",否\r\n");
    }
    EXPECT_EQ(makeRowFormat(OutputFormat::Tsv)->row(rowWith("=1+1", "1")),
              "7\t" + gbk("百度相关：手机") + "\t=1+1\t1\t" + gbk("否") + "\t\r\n");

    FailureRecord failure;
    failure.line = gbk("百度：=cmd|' /C calc'!A0, x");
    failure.kind = FailureKind::PatternFailed;
    failure.detail = "百度相关： a reason, with a comma";
    EXPECT_EQ(csv->failure(failure, false),
              "\"百度：=cmd|' /C calc'!A0, x\",pattern-failed,\"百度相关： a reason, with a "
              "comma\"\r\n");
    failure.line = gbk("-百度：手机");
    failure.kind = FailureKind::Blocked;
    EXPECT_EQ(csv->failure(failure, true), "'-百度：手机,blocked\n");
}

// JSON Lines carries the count as a number beside the text as shown, null when there is none.
TEST(RowFormat, JsonLines_CountAsANumberBesideItsText) {
    const auto jsonl = makeRowFormat(OutputFormat::Jsonl);
    const struct {
        const char* count;
        nlohmann::json number;
    } cases[] = {
        {"81,958,691", 81958691},
        {"44’300’000", 44300000},
        {"0", 0},
        {"查询失败", nullptr},
        {"", nullptr},
        {"约100万", nullptr},
        {"99999999999999999999", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const auto object = nlohmann::json::parse(jsonl->row(rowWith("手机壳", c.count)));
        EXPECT_EQ(object.at("count"), c.count);
        EXPECT_EQ(object.at("countNumber"), c.number);
    }
}

// Engine names in any letter case; "-o -" is standard output.
TEST(CommandLine, EngineNamesInAnyCase_AndADashForStandardOutput) {
    const char* argv[] = {"sowmere-mine", "-e", "Bing,BAIDU", "-o", "-", "手机"};
    const ParsedCommandLine parsed = parseCommandLine(6, argv, harvest::builtinEngines());
    ASSERT_TRUE(parsed.run) << parsed.err;
    EXPECT_EQ(parsed.options.engines, (std::vector<std::size_t>{0, 4}));
    EXPECT_EQ(parsed.options.outputPath, "");

    const char* resume[] = {"sowmere-mine", "--resume", "-o", "-", "手机"};
    const ParsedCommandLine refused = parseCommandLine(5, resume, harvest::builtinEngines());
    EXPECT_FALSE(refused.run);
    EXPECT_EQ(refused.exitStatus, kExitUsage);
}

// Rows for a terminal are the window's TSV in UTF-8 with LF ends; files keep the GBK bytes. A
// fetch failure says its reason in a cell of its own, in the file's encoding.
TEST(RowFormat, Tsv_OnATerminalInUtf8_AndAFetchFailureWithItsReason) {
    const auto terminal = makeRowFormat(OutputFormat::Tsv, {}, true);
    EXPECT_EQ(terminal->row(rowWith("手机壳", "1,000")),
              "7\t百度相关：手机\t手机壳\t1,000\t否\t\n");
    EXPECT_EQ(terminal->header(), "编号\t来源\t关键词\t收录\t违禁\n");
    EXPECT_EQ(makeRowFormat(OutputFormat::Tsv)->header(),
              gbk("编号\t来源\t关键词\t收录\t违禁\r\n"));

    FailureRecord failure;
    failure.line = gbk("百度：手机");
    failure.kind = FailureKind::FetchFailed;
    failure.detail = "HTTP status 503";
    EXPECT_EQ(makeRowFormat(OutputFormat::Tsv)->failure(failure, false),
              gbk("百度：手机") + "\tfetch-failed\tHTTP status 503\r\n");
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv)->failure(failure, false),
              "百度：手机,fetch-failed,HTTP status 503\r\n");
    const auto object =
        nlohmann::json::parse(makeRowFormat(OutputFormat::Jsonl)->failure(failure, false));
    EXPECT_EQ(object.at("failure"), "fetch-failed");
    EXPECT_EQ(object.at("detail"), "HTTP status 503");
}

// Every csv and jsonl row has every column, empty (null) where it does not apply, so that the
// files of different batches load alike; a batch an earlier version began goes on in the columns
// of its first line.
TEST(RowFormat, EveryColumnInEveryBatch_AndAnEarlierBatchKeepsItsOwn) {
    Options options;
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv, columnsOf(options))->header(),
              "\xEF\xBB\xBF编号,来源,关键词,收录,违禁,变体,引擎,站内数\r\n");
    const MinedRow row = rowWith("手机壳", "12");
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv, columnsOf(options))->row(row),
              "7,百度相关：手机,手机壳,12,否,,,\r\n");
    const nlohmann::json object =
        nlohmann::json::parse(makeRowFormat(OutputFormat::Jsonl, columnsOf(options))->row(row));
    EXPECT_TRUE(object.at("variant").is_null());
    EXPECT_TRUE(object.at("engines").is_null());
    EXPECT_TRUE(object.at("siteNumber").is_null());
    EXPECT_EQ(makeRowFormat(OutputFormat::Tsv, columnsOf(options))->row(row),
              gbk("7\t百度相关：手机\t手机壳\t12\t否\t\r\n"));

    const struct {
        OutputFormat format;
        const char* firstLine;
        bool earlier;
    } cases[] = {
        {OutputFormat::Csv, "\xEF\xBB\xBF编号,来源,关键词,收录,违禁,变体,引擎,站内数\r", false},
        {OutputFormat::Csv, "\xEF\xBB\xBF编号,来源,关键词,收录,违禁,变体,引擎\r", true},
        {OutputFormat::Csv, "\xEF\xBB\xBF编号,来源,关键词,收录,违禁\r", true},
        {OutputFormat::Csv, "\xEF\xBB\xBF编号,来源,关键词,收录,违禁,引擎", true},
        {OutputFormat::Csv, "", false},
        {OutputFormat::Jsonl,
         R"({"serial":1,"source":"x","variant":null,"engines":null,"siteNumber":null})", false},
        {OutputFormat::Jsonl, R"({"serial":1,"source":"x","variant":null,"engines":["a"]})", true},
        {OutputFormat::Jsonl, R"({"serial":1,"source":"x","depth":1})", true},
        {OutputFormat::Xlsx, R"({"serial":1,"source":"x","depth":1})", true},
        {OutputFormat::Jsonl, "", false},
        {OutputFormat::Tsv, "anything", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine);
        EXPECT_EQ(writtenWithEarlierColumns(c.format, c.firstLine), c.earlier);
    }
    options.earlierColumns = true;
    options.uniqueAll = true;
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv, columnsOf(options))->header(),
              "\xEF\xBB\xBF编号,来源,关键词,收录,违禁,引擎\r\n");
    options.uniqueAll = false;
    EXPECT_EQ(makeRowFormat(OutputFormat::Csv, columnsOf(options))->row(row),
              "7,百度相关：手机,手机壳,12,否\r\n");
}

// A refused command line in plain words, and the format as the output's extension names it
// unless -f says it, never against it.
TEST(CommandLine, RefusalsInPlainWords_AndTheFormatFromTheExtension) {
    const struct {
        std::vector<const char*> args;
        const char* error;  // empty: accepted
        OutputFormat format = OutputFormat::Tsv;
    } cases[] = {
        {{"-f", "xml"},
         "sowmere-mine: --format: xml is not one of tsv, csv, jsonl, xlsx (see --help)\n"},
        {{"-d", "1s"},
         "sowmere-mine: --delay: 1s is not a whole number of milliseconds (see --help)\n"},
        {{"--depth", "0"},
         "sowmere-mine: --depth: 0 is out of range: from 1 to 100 (see --help)\n"},
        {{"--timeout", "99999999999999999999"},
         "sowmere-mine: --timeout: 99999999999999999999 is out of range: from 1 to 3600 seconds "
         "(see --help)\n"},
        {{"--input-encoding", "latin1"},
         "sowmere-mine: --input-encoding: latin1 is not one of utf-8, utf8, gbk (see --help)\n"},
        {{"--deep"}, "sowmere-mine: unknown option --deep (see --help)\n"},
        {{"--resume", "--overwrite", "-o", "x.tsv"},
         "sowmere-mine: --resume continues a batch and --overwrite starts it afresh: give one\n"},
        {{"-f", "csv", "-o", "x.jsonl"},
         "sowmere-mine: -f csv contradicts x.jsonl, whose extension says jsonl; drop -f or rename "
         "the output\n"},
        {{"-o", "x.CSV"}, "", OutputFormat::Csv},
        {{"-o", "x.jsonl"}, "", OutputFormat::Jsonl},
        {{"-f", "JSONL", "-o", "x.jsonl"}, "", OutputFormat::Jsonl},
        {{"-f", "csv", "-o", "x.txt"}, "", OutputFormat::Csv},
        {{"-o", "dir.csv/x"}, "", OutputFormat::Tsv},
        {{"-o", "x.json"},
         "sowmere-mine: x.json: the extension .json names no format (.tsv, .csv, .jsonl, .xlsx); "
         "rename the output or say its format with -f\n"},
        {{"-O", "x.csv"}, "", OutputFormat::Csv},
        {{"-O", "x.tsv", "-o", "y.tsv"},
         "sowmere-mine: -O names the output and so does -o: give one\n"},
        {{"--output-encoding", "gbk", "-f", "jsonl"},
         "sowmere-mine: --output-encoding is that of tsv rows; jsonl is UTF-8 wherever it goes\n"},
        {{"--output-encoding", "gbk"}, "", OutputFormat::Tsv},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"sowmere-mine"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("手机");
        SCOPED_TRACE(c.args[0] + std::string(" ") + (c.args.size() > 1 ? c.args[1] : ""));
        const ParsedCommandLine parsed =
            parseCommandLine(static_cast<int>(argv.size()), argv.data(), harvest::builtinEngines());
        EXPECT_EQ(parsed.err, c.error);
        EXPECT_EQ(parsed.run, *c.error == '\0');
        if (parsed.run) {
            EXPECT_EQ(parsed.options.format, c.format);
        } else {
            EXPECT_EQ(parsed.exitStatus, kExitUsage);
        }
    }
}

}  // namespace
}  // namespace sowmere::cli
