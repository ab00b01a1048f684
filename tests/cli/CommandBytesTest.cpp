// The bytes the command's users and earlier runs rely on, held exactly: every command's help and
// usage errors, the state file's batch line, a shared batch's record and the pool's statistics.
// Moving code between files must not move one of them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MineProcess.h"
#include "cli/pool/ProxyPool.h"
#include "redis/RedisClient.h"
#include "redis/SharedBatch.h"
#include "support/RedisServer.h"

namespace sowmere::cli::testing {
namespace {

// A file of tests/cli/data/help; empty when there is none.
std::string helpFile(const std::string& name) {
    // SOWMERE_TEST_DATA is a path fixed at build time. A missing file leaves the stream failed and
    // the iterator range empty, which gives "", the bytes expected for a silent stream.
    std::ifstream in(std::string(SOWMERE_TEST_DATA) + "/help/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// args follows the executable's name; status is the exit status expected.
struct HelpCase {
    const char* name;  // its expected streams are help/NAME.out and help/NAME.err
    std::vector<std::string> args;
    int status;
    // PrintTo lets gtest name a failing case rather than dump its fields.
    friend void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }
};

class CommandHelpTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(CommandHelpTest, HelpOrRefusedCommandLine_WritesTheSameBytesAndStatus) {
    const HelpCase& c = GetParam();
    ScratchDir dir;
    // The command runs in an empty scratch directory, so anything it wrote would show.
    const MineResult result = runMineExecutable(c.args, dir.path(), {}, "/dev/null");
    EXPECT_EQ(result.out, helpFile(std::string(c.name) + ".out"));
    EXPECT_EQ(result.err, helpFile(std::string(c.name) + ".err"));
    EXPECT_EQ(result.status, c.status);
    // Help and a refused command line must write no file at all.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is written";
}

// Help exits 0 and a refused command line exits 2. Each case's name names the test as well as its
// .out and .err files.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandHelpTest,
    ::testing::Values(
        HelpCase{"mine", {"--help"}, 0}, HelpCase{"merge", {"merge", "--help"}, 0},
        HelpCase{"enqueue", {"enqueue", "--help"}, 0}, HelpCase{"work", {"work", "--help"}, 0},
        HelpCase{"collect", {"collect", "--help"}, 0}, HelpCase{"roots", {"roots", "--help"}, 0},
        HelpCase{"words", {"words", "--help"}, 0}, HelpCase{"helpOfACommand", {"help", "merge"}, 0},
        HelpCase{"misspeltCommand", {"mrege", "-o", "all.tsv", "part-00.tsv"}, 2},
        HelpCase{"mineResumeNoOutput", {"--resume", "x"}, 2},
        HelpCase{"mineUnknownOption", {"--deep", "x"}, 2},
        HelpCase{"mergeNoParts", {"merge", "-o", "all.tsv"}, 2},
        HelpCase{"enqueueNoQueue", {"enqueue", "x"}, 2}, HelpCase{"workNoQueue", {"work"}, 2},
        HelpCase{"collectNoOutput", {"collect", "--queue", "redis://127.0.0.1/q"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The first line of the state file an interrupted batch leaves: what --resume compares.
struct BatchLineCase {
    // options go between the fixed arguments and the two seeds. line is the state file's first
    // line without the command array, which the test inserts.
    const char* name;
    std::vector<std::string> options;
    const char* line;
    friend void PrintTo(const BatchLineCase& c, std::ostream* os) { *os << c.name; }
};

class StateBatchLineTest : public ::testing::TestWithParam<BatchLineCase> {};

TEST_P(StateBatchLineTest, InterruptedBatch_RecordsTheSameBatchLine) {
    const BatchLineCase& c = GetParam();
    EngineSite site;
    ScratchDir dir;
    std::vector<std::string> args = {"-q", "-d", "0", "-o", "cut.tsv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"手机", "旅游"});
    // SIGINT arrives at the first request, interrupting the batch. The command's status for that
    // is 130, which the next line checks.
    site.signalAtRequest(1, SIGINT);
    const MineResult result = site.run(args, dir);
    ASSERT_EQ(result.status, 130) << result.err;
    // The state file is named after the output, with ".sowmere-mine-state" added.
    const std::string state = dir.read("cut.tsv.sowmere-mine-state");
    // The batch's fields as they always were, then the command line as given (the output's name
    // made absolute), for --resume alone.
    std::string command = R"(,"command":[)";
    // Every argument becomes a quoted JSON string, with the output's name replaced by its absolute
    // path. None of these words needs escaping.
    for (std::string word : args) {
        if (word == "cut.tsv") word = dir.path("cut.tsv");
        command += "\"" + word + "\",";
    }
    // args is never empty, so there is always a trailing comma to turn into "]".
    command.back() = ']';
    std::string line = c.line;
    // Inserts the command before the last two characters, "}\n", so it ends the outer object. For
    // example, `"failureBytes":0}\n` becomes `"failureBytes":0,"command":[...]}\n`.
    line.insert(line.size() - 2, command);
    // Only the first line, its newline included, is compared; the rest of the state file may
    // change.
    EXPECT_EQ(state.substr(0, state.find('\n') + 1), line);
}

// Each case shows that fields such as "include", "sources", "variants" and "fold-chinese" appear
// only when their option is given. The digests must keep their bytes for --resume to match earlier
// state files.
INSTANTIATE_TEST_SUITE_P(
    Batches, StateBatchLineTest,
    ::testing::Values(
        BatchLineCase{
            "Plain",
            {"-e", "baidu,bing", "--depth", "2", "-u"},
            R"({"sowmere-mine-state":2,"batch":{)"
            R"("engines":"baidu,bing","depth":"2","max-keywords":"0","unique":"yes","long-tail":"no",)"
            R"("format":"tsv","seeds":"2 53fe6060f3d099de"},)"
            R"("outputBytes":28,"failureBytes":0})"
            "\n"},
        BatchLineCase{
            "Filters",
            {"--include-all", "--include", "手,机", "--exclude", "旅游", "--unique=all"},
            R"({"sowmere-mine-state":2,"batch":{)"
            R"("engines":"baidu","depth":"1","max-keywords":"0","unique":"all","long-tail":"no",)"
            R"("format":"tsv","seeds":"2 53fe6060f3d099de",)"
            R"("include":"5ddfad5d17d4c962 all","exclude":"12e536fae5017f97"},)"
            R"("outputBytes":28,"failureBytes":0})"
            "\n"},
        BatchLineCase{
            "Sources",
            {"--sources", "related,dropdown", "--variants", "letters,digits", "--no-counts",
             "--max-keywords", "9"},
            R"({"sowmere-mine-state":2,"batch":{)"
            R"("engines":"baidu","depth":"1","max-keywords":"9","unique":"no","long-tail":"no",)"
            R"("format":"tsv","seeds":"2 53fe6060f3d099de",)"
            R"("sources":"related,dropdown","variants":"36 3656c51a683e7ea3","no-counts":"yes"},)"
            R"("outputBytes":28,"failureBytes":0})"
            "\n"},
        BatchLineCase{
            "DropdownOnly",
            {"--sources", "dropdown", "--long-tail"},
            R"({"sowmere-mine-state":2,"batch":{)"
            R"("engines":"baidu","depth":"1","max-keywords":"0","unique":"no","long-tail":"yes",)"
            R"("format":"tsv","seeds":"2 53fe6060f3d099de",)"
            R"("sources":"dropdown"},)"
            R"("outputBytes":28,"failureBytes":0})"
            "\n"},
        // The include word folded (the digest of 手机), folding and the counting engine named.
        BatchLineCase{
            "FoldedAndCountedElsewhere",
            {"--sources", "dropdown", "--fold-chinese", "--include", "手機", "--count-engine",
             "bing"},
            R"({"sowmere-mine-state":2,"batch":{)"
            R"("engines":"baidu","depth":"1","max-keywords":"0","unique":"no","long-tail":"no",)"
            R"("format":"tsv","seeds":"2 53fe6060f3d099de","include":"faee9e0769a498b2 any",)"
            R"("fold-chinese":"yes","count-engine":"bing","sources":"dropdown"},)"
            R"("outputBytes":28,"failureBytes":0})"
            "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The record shows the engines sorted, the keys in alphabetical order, -d as delayMs, and each
// filter list as the words themselves. A record without the dropdown source is version 1.
TEST(SharedBatchRecord, Enqueued_KeepsTheSameRecordOnTheServer) {
    using namespace std::chrono_literals;
    sowmere::testing::RedisServer redis;
    ScratchDir dir;
    const MineResult result = runMineExecutable(
        {"enqueue", "--queue", redis.url("pinned"), "-e", "bing,baidu", "-d", "250", "--depth", "3",
         "--max-keywords", "40", "--unique=all", "--long-tail", "--no-counts", "--include",
         "手机,电脑", "--exclude", "二手", "手机"},
        dir.path(), {}, "/dev/null");
    ASSERT_EQ(result.status, 0) << result.err;
    // Connects straight to the server with a two-second limit, to read back what enqueue stored.
    auto client = redis::RedisClient::connect(redis.address(), 2s);
    EXPECT_EQ(
        redis::SharedBatch(*client, "pinned").record(),
        std::string(
            R"({"delayMs":250,"depth":3,"engines":["baidu","bing"],"exclude":["二手"],)"
            R"("include":["手机","电脑"],"includeAll":false,"longTail":true,"maxKeywords":40,)"
            R"("noCounts":true,"unique":"all","version":1})"));
}

// A record with the dropdown among its sources is version 2: the sources, the variants as given
// and what they expand to (a file's words included), beside the filters.
struct RecordCase {
    // options go between "enqueue --queue URL" and the seed 手机.
    const char* name;
    std::vector<std::string> options;
    const char* record;
    friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class SharedRecordBytesTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SharedRecordBytesTest, EnqueuedWithSources_KeepsTheSameRecordOnTheServer) {
    using namespace std::chrono_literals;
    const RecordCase& c = GetParam();
    sowmere::testing::RedisServer redis;
    ScratchDir dir;
    // A variant file read through "@v.txt". Its blanks are trimmed, so the record holds "价格".
    dir.write("v.txt", "怎么\n 价格 \n");
    std::vector<std::string> args = {"enqueue", "--queue", redis.url("pinned")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("手机");
    const MineResult result = runMineExecutable(args, dir.path(), {}, "/dev/null");
    ASSERT_EQ(result.status, 0) << result.err;
    auto client = redis::RedisClient::connect(redis.address(), 2s);
    EXPECT_EQ(redis::SharedBatch(*client, "pinned").record(), std::string(c.record));
}

// "-u" records unique as "engine". With no -d, the delay is 1000 ms, and variantNames keeps the
// arguments while variants lists what they expand to.
INSTANTIATE_TEST_SUITE_P(
    Records, SharedRecordBytesTest,
    ::testing::Values(
        RecordCase{"RelatedAndDropdownFiltered",
                   {"-e", "baidu", "-u", "--include-all", "--include", "手机,电脑", "--exclude",
                    "二手", "--sources", "related,dropdown", "--variants", "digits,@v.txt"},
                   R"({"delayMs":1000,"depth":1,"dropdown":true,"engines":["baidu"],)"
                   R"("exclude":["二手"],"include":["手机","电脑"],"includeAll":true,)"
                   R"("longTail":false,"maxKeywords":0,"noCounts":false,"related":true,)"
                   R"("unique":"engine","variantNames":["digits","@v.txt"],)"
                   R"("variants":["0","1","2","3","4","5","6","7","8","9","怎么","价格"],)"
                   R"("version":2})"},
        RecordCase{"DropdownAlone",
                   {"-e", "bing", "--sources", "dropdown", "--no-counts", "-d", "0"},
                   R"({"delayMs":0,"depth":1,"dropdown":true,"engines":["bing"],"exclude":[],)"
                   R"("include":[],"includeAll":false,"longTail":false,"maxKeywords":0,)"
                   R"("noCounts":true,"related":false,"unique":"no","variantNames":[],)"
                   R"("variants":[],"version":2})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PoolStatistics, FixedCounts_SameJsonAndSummary) {
    // Each entry gives a proxy, its pages, bans and failures, and its state.
    const std::vector<ProxyStats> stats = {
        {"http://127.0.0.1:1", 12, 0, 3, "retired"},
        {"socks5h://user@proxy.invalid:1080", 240, 7, 1, "cooling"},
        {"https://proxy.invalid/", 0, 0, 0, "working"},
    };
    // The totals add up the entries: 12 + 240 + 0 = 252 pages and 0 + 7 + 0 = 7 bans, while
    // failures are not totalled. 61'250 ms is written as 61.25 seconds.
    EXPECT_EQ(poolStatsJson(stats, std::chrono::milliseconds(61'250)), R"({
  "proxies": [
    {
      "proxy": "http://127.0.0.1:1",
      "pages": 12,
      "bans": 0,
      "failures": 3,
      "state": "retired"
    },
    {
      "proxy": "socks5h://user@proxy.invalid:1080",
      "pages": 240,
      "bans": 7,
      "failures": 1,
      "state": "cooling"
    },
    {
      "proxy": "https://proxy.invalid/",
      "pages": 0,
      "bans": 0,
      "failures": 0,
      "state": "working"
    }
  ],
  "pages": 252,
  "bans": 7,
  "seconds": 61.25
}
)");
    // One line per proxy, indented two spaces, with the same plural words even for counts of 0 or
    // 1.
    EXPECT_EQ(poolSummary(stats),
              "  http://127.0.0.1:1: 12 pages, 0 bans, 3 failures, retired\n"
              "  socks5h://user@proxy.invalid:1080: 240 pages, 7 bans, 1 failures, cooling\n"
              "  https://proxy.invalid/: 0 pages, 0 bans, 0 failures, working\n");
}

}  // namespace
}  // namespace sowmere::cli::testing
