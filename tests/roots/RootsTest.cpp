// The words and roots commands on small fixtures whose cuts and groups can be checked by eye.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "files/ReadFile.h"
#include "harvest/Engines.h"
#include "roots/RootsCommand.h"
#include "roots/Words.h"
#include "text/CodePage.h"

namespace sowmere::roots {
namespace {

namespace fs = std::filesystem;

// What one command run left behind: its exit status and everything it wrote to its output and
// error streams.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// Each test works in its own directory under the system temp directory, named from the process id
// and the test's name, so tests running at the same time never share files; it is wiped before the
// test and again after.
class RootsCommandTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("sowmere-roots-test-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removed first, so files left by an earlier run with the same process id and test name
        // cannot leak into this one.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        // Binary mode writes the bytes exactly as given, so no line-ending translation happens;
        // the words test depends on its lone CR and CR LF bytes reaching the command unchanged.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        // The read is capped at 64 << 20 bytes (64 MiB). When it yields nothing, "(missing)" is
        // returned instead, so a failed comparison prints a readable value.
        const auto text = files::readFile(path(name), 64 << 20);
        return text ? *text : std::string("(missing)");
    }

    // Builds argv the way a shell would: the command's name, then --dictionary with the build's
    // dictionary file, then the caller's arguments. "words" goes to the words runner; any other
    // name runs roots with the built-in engines. Both streams are captured in memory.
    Outcome run(const char* command, std::vector<std::string> args) const {
        args.insert(args.begin(), {command, "--dictionary", SOWMERE_DICTIONARY_FILE});
        std::vector<const char*> argv;
        // The c_str pointers stay valid because args is not changed after this loop and lives
        // until the call returns.
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out;
        std::ostringstream err;
        Outcome r;
        const int argc = static_cast<int>(argv.size());
        r.status = std::string_view(command) == "words"
                       ? runWordsCommand(argc, argv.data(), out, err)
                       : runRootsCommand(argc, argv.data(), harvest::builtinEngines(), out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // The two parts: Baidu's for the seed 手机 (the window's export, GBK), Bing's for 手机 and,
    // a level deeper, 苹果 (JSON Lines); 华为手机价格 is in both.
    std::vector<std::string> roots(std::vector<std::string> args) const {
        // The two fixture parts are appended after the options, so on every roots command line the
        // parts come last.
        args.push_back(SOWMERE_TEST_DATA "/baidu.tsv");
        args.push_back(SOWMERE_TEST_DATA "/bing.jsonl");
        return args;
    }

    // Set in SetUp; every path() resolves inside it.
    fs::path m_dir;
};

// The UTF-8 byte order mark. Every expected CSV file begins with it; the JSON Lines roots file in
// the JSON test does not.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The options a case adds, plus the exact expected text of the roots table and of the group file,
// both without the byte order mark.
struct GroupCase {
    std::vector<std::string> options;
    std::string roots;
    std::string groups;
};

TEST_F(RootsCommandTest, Roots_TwoParts_RootsAndGroupsAsReckonedByHand) {
    for (const GroupCase& c : std::vector<GroupCase>{
             // Every word: 手机 is in 7 keywords; 价格 in 5 with the most counts. A keyword goes
             // to its most frequent root that is not its seed's word (手机价格 to 价格, not
             // 手机), to its seed's word when it has no other (手机怎么样: 怎么样 is a stop
             // word), to 其他 when it has none (哪个好). 华为手机价格 is counted once, with
             // its larger count and both engines.
             {{},
              "词根,关键词数,收录合计,引擎\r\n"
              "手机,7,4720,\"baidu,bing\"\r\n"
              "价格,5,5590,\"baidu,bing\"\r\n"
              "苹果,4,3970,\"baidu,bing\"\r\n"
              "华为,3,2790,\"baidu,bing\"\r\n"
              "壳,1,100,baidu\r\n"
              "mate60,1,90,bing\r\n"
              "二手,1,70,baidu\r\n",
              "词根,关键词,收录,引擎,种子,来源\r\n"
              "手机,手机怎么样,50,baidu,手机,百度相关：手机\r\n"
              "价格,苹果价格,3000,bing,苹果,必应相关：苹果\r\n"
              "价格,手机价格,1000,baidu,手机,百度相关：手机\r\n"
              "价格,苹果手机价格,800,baidu,手机,百度相关：手机\r\n"
              "价格,华为手机价格,700,\"baidu,bing\",手机,百度相关：手机\r\n"
              "价格,华为mate60价格,90,bing,手机,必应相关：手机\r\n"
              "苹果,苹果手机壳,100,baidu,手机,百度相关：手机\r\n"
              "苹果,二手苹果手机,70,baidu,手机,百度相关：手机\r\n"
              "华为,华为手机,2000,baidu,手机,百度相关：手机\r\n"
              "其他,哪个好,,baidu,手机,百度相关：手机\r\n"},
             // Roots of fewer than 4 keywords fold: 华为手机 falls to its seed's word.
             {{"--min-keywords", "4"},
              "词根,关键词数,收录合计,引擎\r\n"
              "手机,7,4720,\"baidu,bing\"\r\n"
              "价格,5,5590,\"baidu,bing\"\r\n"
              "苹果,4,3970,\"baidu,bing\"\r\n",
              "词根,关键词,收录,引擎,种子,来源\r\n"
              "手机,华为手机,2000,baidu,手机,百度相关：手机\r\n"
              "手机,手机怎么样,50,baidu,手机,百度相关：手机\r\n"
              "价格,苹果价格,3000,bing,苹果,必应相关：苹果\r\n"
              "价格,手机价格,1000,baidu,手机,百度相关：手机\r\n"
              "价格,苹果手机价格,800,baidu,手机,百度相关：手机\r\n"
              "价格,华为手机价格,700,\"baidu,bing\",手机,百度相关：手机\r\n"
              "价格,华为mate60价格,90,bing,手机,必应相关：手机\r\n"
              "苹果,苹果手机壳,100,baidu,手机,百度相关：手机\r\n"
              "苹果,二手苹果手机,70,baidu,手机,百度相关：手机\r\n"
              "其他,哪个好,,baidu,手机,百度相关：手机\r\n"},
             // A stop word of the user's: 价格 is no root, so 苹果价格 goes to its seed's word
             // and the price keywords to their brands.
             {{"--stop", "@STOP", "--min-keywords", "2"},
              "词根,关键词数,收录合计,引擎\r\n"
              "手机,7,4720,\"baidu,bing\"\r\n"
              "苹果,4,3970,\"baidu,bing\"\r\n"
              "华为,3,2790,\"baidu,bing\"\r\n",
              "词根,关键词,收录,引擎,种子,来源\r\n"
              "手机,手机价格,1000,baidu,手机,百度相关：手机\r\n"
              "手机,手机怎么样,50,baidu,手机,百度相关：手机\r\n"
              "苹果,苹果价格,3000,bing,苹果,必应相关：苹果\r\n"
              "苹果,苹果手机价格,800,baidu,手机,百度相关：手机\r\n"
              "苹果,苹果手机壳,100,baidu,手机,百度相关：手机\r\n"
              "苹果,二手苹果手机,70,baidu,手机,百度相关：手机\r\n"
              "华为,华为手机,2000,baidu,手机,百度相关：手机\r\n"
              "华为,华为手机价格,700,\"baidu,bing\",手机,百度相关：手机\r\n"
              "华为,华为mate60价格,90,bing,手机,必应相关：手机\r\n"
              "其他,哪个好,,baidu,手机,百度相关：手机\r\n"},
         }) {
        // This file holds a byte order mark, a comment line, an empty line and a word padded with
        // blanks. The third case expects 价格 as its only stop word, so the command must skip the
        // first two lines and trim the padding. The file is rewritten on every pass but only the
        // third case uses it.
        write("stop.txt", "\xEF\xBB\xBF# the user's own\n\n  价格 \n");
        std::vector<std::string> options = c.options;
        for (std::string& o : options) {
            // An argument beginning with @ passes a file to --stop; the placeholder becomes that
            // form with the real path.
            if (o == "@STOP") o = "@" + path("stop.txt");
        }
        // -o out.csv also fixes where the roots table goes: out.csv.roots, beside it.
        options.insert(options.end(), {"-q", "-o", path("out.csv")});
        const Outcome r = run("roots", roots(options));
        ASSERT_EQ(r.status, 0) << r.err;
        // Whole files are compared byte for byte, so the CR LF row ends and the quoting of
        // "baidu,bing" (a field holding a comma) are checked as well.
        EXPECT_EQ(read("out.csv.roots"), std::string(kBom) + c.roots);
        EXPECT_EQ(read("out.csv"), std::string(kBom) + c.groups);
    }
}

TEST_F(RootsCommandTest, Roots_FoldChinese_TraditionalKeywordJoinsSimplified) {
    // 蘋果手機價格 and 苹果手机价格 are one keyword once folded (the first row's text and the
    // larger count kept), cut by the dictionary's simplified words; unfolded, the traditional
    // characters are words of one character each.
    const std::string part = SOWMERE_TEST_DATA "/traditional.jsonl";
    Outcome r = run("roots", {"-q", "--fold-chinese", "-o", path("out.csv"), part});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("out.csv.roots"), std::string(kBom) +
                                         "词根,关键词数,收录合计,引擎\r\n"
                                         "手机,2,950,bing\r\n"
                                         "价格,1,900,bing\r\n"
                                         "苹果,1,900,bing\r\n"
                                         "华为,1,50,bing\r\n");
    EXPECT_EQ(read("out.csv"), std::string(kBom) +
                                   "词根,关键词,收录,引擎,种子,来源\r\n"
                                   "价格,蘋果手機價格,900,bing,手機,必应相关：手機\r\n"
                                   "华为,華為手機,50,bing,手機,必应相关：手機\r\n");
    // Without folding, the same part is grouped again into a separate file, so the two runs can be
    // compared.
    r = run("roots", {"-q", "-o", path("plain.csv"), part});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unfolded, 價 stands as a root of its own, and the simplified keyword keeps its own row with
    // its smaller count, 800. Folded, the two rows joined into one with 900.
    EXPECT_NE(read("plain.csv").find("價,蘋果手機價格,900"), std::string::npos);
    EXPECT_NE(read("plain.csv").find("价格,苹果手机价格,800"), std::string::npos);
}

TEST_F(RootsCommandTest, Roots_JsonLines_NumbersAndListsTyped) {
    const Outcome r = run("roots", roots({"-q", "--min-keywords", "5", "-o", path("out.jsonl")}));
    ASSERT_EQ(r.status, 0) << r.err;
    // With --min-keywords 5 only two roots remain. Counts are written as JSON numbers and engines
    // as arrays, with no byte order mark.
    EXPECT_EQ(
        read("out.jsonl.roots"),
        "{\"root\":\"手机\",\"keywords\":7,\"count\":4720,\"engines\":[\"baidu\",\"bing\"]}\n"
        "{\"root\":\"价格\",\"keywords\":5,\"count\":5590,\"engines\":[\"baidu\",\"bing\"]}\n");
    std::istringstream groups(read("out.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(groups, line);) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        lines.push_back(line);
    }
    // Ten lines: the same ten keywords as the CSV cases, with no header. A keyword that has no
    // count gets null where the CSV leaves the field empty.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(
        lines.back(),
        R"({"root":"其他","keyword":"哪个好","count":null,"engines":["baidu"],"seed":"手机","source":"百度相关：手机"})");
}

TEST_F(RootsCommandTest, Roots_Workbook_SheetsReadBackByOpenpyxl) {
    const Outcome r = run("roots", roots({"-q", "--min-keywords", "4", "-o", path("out.xlsx")}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The workbook is read back by a Python script whose path is set at build time; it prints the
    // sheets as JSON. The workbook path is single-quoted for the shell.
    FILE* pipe = ::popen(
        ("/usr/bin/python3 " SOWMERE_READ_WORKBOOK " '" + path("out.xlsx") + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string json;
    char buffer[4096];
    // The pipe is drained to its end in 4 KiB chunks before pclose, so the script never blocks on
    // a full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        json.append(buffer, n);
    // A nonzero exit from the script fails the test, showing whatever it printed.
    ASSERT_EQ(::pclose(pipe), 0) << json;
    const nlohmann::json sheets = nlohmann::json::parse(json);
    ASSERT_EQ(sheets.size(), 2u);
    // Flattens a row into "kind:value|" for each cell. Strings appear raw, null appears empty and
    // other values go through dump, so a number shows as 5 and a blank count cell shows as
    // "empty:|".
    auto rowText = [](const nlohmann::json& row) {
        std::string s;
        for (const auto& cell : row) {
            const auto& v = cell.at("value");
            s += std::string(cell.at("kind")) + ":" +
                 (v.is_string() ? std::string(v)
                  : v.is_null() ? ""
                                : v.dump()) +
                 "|";
        }
        return s;
    };
    const nlohmann::json& rootSheet = sheets[0];
    EXPECT_EQ(rootSheet.at("title"), "词根");
    EXPECT_EQ(rootSheet.at("freeze"), "A2");
    // A1:D4 covers four columns: the header plus the three roots that --min-keywords 4 leaves (手机,
    // 价格, 苹果).
    EXPECT_EQ(rootSheet.at("filter"), "A1:D4");
    ASSERT_EQ(rootSheet.at("rows").size(), 4u);
    EXPECT_EQ(rowText(rootSheet["rows"][0]), "text:词根|text:关键词数|text:收录合计|text:引擎|");
    EXPECT_EQ(rowText(rootSheet["rows"][2]), "text:价格|number:5|number:5590|text:baidu,bing|");
    const nlohmann::json& groupSheet = sheets[1];
    EXPECT_EQ(groupSheet.at("title"), "分组");
    EXPECT_EQ(groupSheet.at("freeze"), "A2");
    // A1:F11 covers six columns: the header plus ten keyword rows.
    EXPECT_EQ(groupSheet.at("filter"), "A1:F11");
    ASSERT_EQ(groupSheet.at("rows").size(), 11u);
    EXPECT_EQ(rowText(groupSheet["rows"][1]),
              "text:手机|text:华为手机|number:2000|text:baidu|text:手机|text:百度相关：手机|");
    EXPECT_EQ(rowText(groupSheet["rows"][10]),
              "text:其他|text:哪个好|empty:|text:baidu|text:手机|text:百度相关：手机|");
}

struct RefusalCase {
    std::vector<std::string> args;  // PART, STOP and OUT stand for the files of the test
    std::string message;
};

TEST_F(RootsCommandTest, Roots_BadInput_RefusedAndNothingWritten) {
    write("damaged.tsv", text::utf8ToLocal("编号\t来源\t关键词\t收录\t违禁\r\n1\t2\r\n"));
    // An empty file, used as both the output and a part so the command has to refuse it.
    write("same.csv", "");
    write("stop.txt", "价格\n手机 壳\n");
    write("stop-gbk.txt", "\xbc\xdb\xb8\xf1\n");
    for (const RefusalCase& c : std::vector<RefusalCase>{
             {{"-o", "OUT.csv", "PART"}, "damaged.tsv:2:"},
             {{"--stop", "@STOP", "-o", "OUT.csv", "PART"},
              "stop.txt, line 2: the word holds a blank"},
             {{"--stop", "@GBK", "-o", "OUT.csv", "PART"}, "stop-gbk.txt, line 1: not UTF-8"},
             {{"-o", "OUT.txt", "PART"}, "give it the extension .xlsx, .csv or .jsonl"},
             {{"--min-keywords", "0", "-o", "OUT.csv", "PART"}, "--min-keywords"},
             {{"-o", "SAME", "SAME"}, "same.csv is also a part"},
         }) {
        std::vector<std::string> args;
        // Placeholders become real paths. Any argument starting with OUT maps into the test
        // directory, which covers both OUT.csv and OUT.txt.
        for (const std::string& a : c.args) {
            if (a == "PART")
                args.push_back(path("damaged.tsv"));
            else if (a == "@STOP")
                args.push_back("@" + path("stop.txt"));
            else if (a == "@GBK")
                args.push_back("@" + path("stop-gbk.txt"));
            else if (a.starts_with("OUT"))
                args.push_back(path(a));
            else if (a == "SAME")
                args.push_back(path("same.csv"));
            else
                args.push_back(a);
        }
        const Outcome r = run("roots", args);
        // Every refusal exits with status 2, and its message must appear on the error stream.
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // All cases share one directory, so a file left behind by any case would also fail every
        // later case.
        EXPECT_FALSE(fs::exists(path("OUT.csv")));
        EXPECT_FALSE(fs::exists(path("OUT.csv.roots")));
    }
}

TEST_F(RootsCommandTest, Words_FileAndDelimiter_LinesCutAsTheReferenceDoes) {
    // A file's lines end at LF, CR LF or a lone CR; standard input's only at LF.
    write("in.txt", "华为手机价格\r苹果手机壳\r\n\nwww.baidu.com首页");
    // -d sets "|" as the joiner and -i names the input file. The lone CR ends the first line and
    // the CR LF ends the second. The empty line stays empty, and the last line gets a newline even
    // though the file has none. The web address is cut with each dot as a word of its own.
    Outcome r = run("words", {"-d", "|", "-i", path("in.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "华为|手机|价格\n苹果|手机|壳\n\nwww|.|baidu|.|com|首页\n");
    // The second line is not valid UTF-8. The first line is already written when the error is
    // found, so the command stops with status 2 after printing "手机".
    write("bad.txt", "手机\n\xca\xd6\xbb\xfa\n");
    r = run("words", {"-i", path("bad.txt")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "手机\n");
    EXPECT_NE(r.err.find("bad.txt, line 2: not UTF-8"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sowmere::roots
