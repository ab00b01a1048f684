// A batch shared on a real redis-server: queued once, mined by several worker processes (one
// killed mid-unit), collected into the file one process would have written.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "MineProcess.h"
#include "cli/shared/SharedRecord.h"
#include "support/FakeRedis.h"
#include "support/Gbk.h"
#include "support/RedisServer.h"

namespace sowmere::cli::testing {
namespace {

using sowmere::testing::FakeRedis;
using sowmere::testing::RedisServer;
using Clock = std::chrono::steady_clock;

// Where two outputs part, for a failure message that fits a screen: the line number and both
// lines; empty when they are the same.
std::string firstDifference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    std::size_t line = 1;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
        ++i;
    }
    auto lineAt = [&](const std::string& s) {
        return s.substr(start, s.find('\n', start) - start);
    };
    return "line " + std::to_string(line) + ": [" + lineAt(a) + "] vs [" + lineAt(b) + "]";
}

MineResult runIn(const ScratchDir& dir, const EngineSite& site,
                 const std::vector<std::string>& args, std::atomic<pid_t>* child = nullptr) {
    return runMineExecutable(args, dir.root().string(), {"http_proxy=" + site.origin()},
                             "/dev/null", child);
}

TEST(SharedBatchCommand, FourWorkersOneKilled_CollectToTheSingleProcessOutputByteForByte) {
    RedisServer redis;
    EngineSite site;
    ScratchDir dir;
    // 200 seeds, one of them a keyword its page does not mention ("<" is escaped there).
    std::string seeds = "坏<词\n";
    for (int i = 1; i < 200; ++i) seeds += "种子" + std::to_string(i) + "\n";
    dir.write("seeds.txt", seeds);
    const std::vector<std::string> batch = {
        "-d",  "0",  "-e", "baidu,bing", "--depth", "2", "--max-keywords",
        "320", "-u", "-i", "seeds.txt"};
    const std::string queue = redis.url("phones");

    std::vector<std::string> single = {"-q", "-o", "single.tsv", "--failures", "single.f"};
    single.insert(single.end(), batch.begin(), batch.end());
    ASSERT_EQ(site.run(single, dir).status, 0);

    std::vector<std::string> enqueue = {"enqueue", "--queue", queue};
    enqueue.insert(enqueue.end(), batch.begin(), batch.end());
    const MineResult queued = runIn(dir, site, enqueue);
    ASSERT_EQ(queued.status, 0) << queued.err;
    EXPECT_NE(queued.err.find("queued 200 seeds on 2 engines"), std::string::npos) << queued.err;
    EXPECT_EQ(runIn(dir, site, enqueue).status, 2) << "a second batch of the same name";

    const MineResult early = runIn(dir, site, {"collect", "--queue", queue, "-o", "all.tsv"});
    EXPECT_EQ(early.status, 4) << early.err;
    EXPECT_NE(early.err.find("not done"), std::string::npos) << early.err;
    EXPECT_FALSE(dir.exists("all.tsv"));

    // What was queued outlives a restart of the server.
    redis.restart();

    std::vector<std::atomic<pid_t>> children(4);
    std::vector<MineResult> results(4);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            results[w] =
                runIn(dir, site, {"work", "--queue", queue, "--lease", "1", "-q"}, &children[w]);
        });
    }
    // The first worker dies without a word part-way: its unit in hand comes back once its
    // lease has run out, and another worker mines it.
    while (children[0].load() == 0 || site.requests().size() < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(children[0].load(), SIGKILL);
    for (auto& t : workers) t.join();
    EXPECT_EQ(results[0].status, 128 + SIGKILL);
    for (std::size_t w = 1; w < 4; ++w) EXPECT_EQ(results[w].status, 0) << results[w].err;

    const MineResult collected = runIn(
        dir, site, {"collect", "--queue", queue, "-o", "all.tsv", "--failures", "all.f", "-q"});
    ASSERT_EQ(collected.status, 0) << collected.err;
    const std::string expected = dir.read("single.tsv");
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 1000);
    EXPECT_EQ(firstDifference(dir.read("all.tsv"), expected), "");
    EXPECT_FALSE(dir.read("single.f").empty());
    EXPECT_EQ(dir.read("all.f"), dir.read("single.f"));

    // A worker that comes when all is done leaves at once, fetching nothing.
    site.clearRequests();
    EXPECT_EQ(runIn(dir, site, {"work", "--queue", queue, "-q"}).status, 0);
    EXPECT_TRUE(site.requests().empty());

    // A worker through a proxy of its own, whatever the system's configuration says.
    EngineSite own;
    std::vector<std::string> small = {"enqueue", "--queue", redis.url("own"), "-d", "0", "手机"};
    ASSERT_EQ(runIn(dir, site, small).status, 0);
    const MineResult viaOwn =
        runIn(dir, site, {"work", "--queue", redis.url("own"), "--proxy", own.origin(), "-q"});
    EXPECT_EQ(viaOwn.status, 0) << viaOwn.err;
    EXPECT_FALSE(own.requests().empty());
    EXPECT_TRUE(site.requests().empty());
}

// The cleaning options decide what is queued: the unique rule across engines on normalised text,
// the filters, and no counts; collected as CSV, whose rows list every engine of a keyword.
TEST(SharedBatchCommand, UniqueAcrossEnginesFiltersAndNoCounts_CollectAsOneProcessWrites) {
    RedisServer redis;
    EngineSite site;
    ScratchDir dir;
    std::string seeds;
    for (int i = 1; i <= 20; ++i) seeds += "种子" + std::to_string(i) + "\n";
    dir.write("seeds.txt", seeds);
    const std::vector<std::string> batch = {
        "-d",           "0",         "-e",        "baidu,bing,sogou", "--depth", "2",
        "--unique=all", "--exclude", "价格,官网", "--no-counts",      "-i",      "seeds.txt"};
    std::vector<std::string> single = {"-q", "-f", "csv", "-o", "single.csv"};
    single.insert(single.end(), batch.begin(), batch.end());
    ASSERT_EQ(site.run(single, dir).status, 0);

    const std::string queue = redis.url("clean");
    std::vector<std::string> enqueue = {"enqueue", "-q", "--queue", queue};
    enqueue.insert(enqueue.end(), batch.begin(), batch.end());
    ASSERT_EQ(runIn(dir, site, enqueue).status, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([&] { runIn(dir, site, {"work", "--queue", queue, "-q"}); });
    for (auto& t : workers) t.join();
    const MineResult collected =
        runIn(dir, site, {"collect", "--queue", queue, "-f", "csv", "-o", "all.csv", "-q"});
    ASSERT_EQ(collected.status, 0) << collected.err;
    const std::string expected = dir.read("single.csv");
    EXPECT_EQ(expected.find("价格"), std::string::npos);
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 100);
    EXPECT_EQ(firstDifference(dir.read("all.csv"), expected), "");

    // The output's extension picks the format, .xlsx a workbook; a result already there is kept
    // unless told, and both are refused before the server is asked.
    const std::string all = dir.read("all.csv");
    for (const auto& [args, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-o", "all.csv"}, "all.csv already holds"},
             {{"-o", "all.json"}, "all.json: the extension .json names no format"},
             {{"-f", "csv", "-o", "all.jsonl"}, "-f csv contradicts all.jsonl"}}) {
        std::vector<std::string> command{"collect", "--queue", "redis://127.0.0.1:1/none"};
        command.insert(command.end(), args.begin(), args.end());
        const MineResult refused = runIn(dir, site, command);
        EXPECT_EQ(refused.status, 2) << message;
        EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    }
    EXPECT_EQ(dir.read("all.csv"), all);
    ASSERT_EQ(runIn(dir, site, {"collect", "--queue", queue, "-O", "all.csv", "-q"}).status, 0);
    EXPECT_EQ(dir.read("all.csv"), all);
    ASSERT_EQ(runIn(dir, site, {"collect", "--queue", queue, "-o", "all.xlsx", "-q"}).status, 0);
    std::vector<std::string> workbookBatch = {"-q", "-o", "single.xlsx"};
    workbookBatch.insert(workbookBatch.end(), batch.begin(), batch.end());
    ASSERT_EQ(site.run(workbookBatch, dir).status, 0);
    const auto sheets = [&](const std::string& name) {
        return runProgram({"/usr/bin/python3", SOWMERE_TEST_DATA "/read_workbook.py", name},
                          dir.path(), {}, "/dev/null", nullptr);
    };
    const MineResult workbook = sheets("all.xlsx");
    ASSERT_EQ(workbook.status, 0) << workbook.err;
    EXPECT_EQ(workbook.out, sheets("single.xlsx").out);
    EXPECT_FALSE(dir.exists("all.xlsx.collecting"));

    // Rows on standard output are UTF-8 text, as a pipe's reader expects.
    const MineResult shown = runIn(dir, site, {"collect", "--queue", queue, "-o", "-", "-q"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("编号\t来源\t"), 0u) << shown.out.substr(0, 80);
    EXPECT_EQ(shown.out.find('\r'), std::string::npos);
}

// Dropdowns with letter variants (a keyword on an engine is mined in 54 parts, stored together),
// related searches beside them, a seed no page mentions, two depths: two workers, one killed
// part-way, collect the one process's rows, serials and failure lines, variant column included.
TEST(SharedBatchCommand, DropdownsWithVariants_TwoWorkersOneKilled_CollectAsOneProcessWrites) {
    RedisServer redis;
    EngineSite site;
    ScratchDir dir;
    dir.write("seeds.txt", "手机\n坏<词\n旅游\n");
    const std::vector<std::string> batch = {
        "-d",      "0",  "-e",       "baidu,bing", "--sources", "related,dropdown",
        "--depth", "2",  "-u",       "--variants", "letters",   "--max-keywords",
        "12",      "-i", "seeds.txt"};
    std::vector<std::string> single = {"-q", "-o", "single.tsv", "--failures", "single.f"};
    single.insert(single.end(), batch.begin(), batch.end());
    ASSERT_EQ(site.run(single, dir).status, 0);
    const std::size_t singleRequests = site.requests().size();

    const std::string queue = redis.url("dropdowns");
    std::vector<std::string> enqueue = {"enqueue", "-q", "--queue", queue};
    enqueue.insert(enqueue.end(), batch.begin(), batch.end());
    const MineResult queued = runIn(dir, site, enqueue);
    ASSERT_EQ(queued.status, 0) << queued.err;

    std::vector<std::atomic<pid_t>> children(2);
    std::vector<MineResult> results(2);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            results[w] =
                runIn(dir, site, {"work", "--queue", queue, "--lease", "1", "-q"}, &children[w]);
        });
    }
    while (children[0].load() == 0 || site.requests().size() < singleRequests + 40)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(children[0].load(), SIGKILL);
    for (auto& t : workers) t.join();
    EXPECT_EQ(results[1].status, 0) << results[1].err;

    const MineResult collected = runIn(
        dir, site, {"collect", "--queue", queue, "-o", "all.tsv", "--failures", "all.f", "-q"});
    ASSERT_EQ(collected.status, 0) << collected.err;
    const std::string expected = dir.read("single.tsv");
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 300);
    EXPECT_EQ(firstDifference(dir.read("all.tsv"), expected), "");
    EXPECT_FALSE(dir.read("single.f").empty());
    EXPECT_EQ(dir.read("all.f"), dir.read("single.f"));
}

// The record a worker takes its orders from: written and read back the same, and one with a value
// the command line would refuse (a record made by hand on the server) refused too.
TEST(SharedBatchRecord, ReadsBackWhatWasWritten_AndRefusesValuesOutOfRange) {
    RecordedBatch record;
    record.engines = {"baidu", "bing"};
    record.options.depth = 3;
    record.options.maxKeywords = 500;
    record.options.unique = record.options.uniqueAll = true;
    record.options.filters = KeywordFilters({sowmere::testing::gbk("手机")}, false, {});
    const auto read = readBatchRecord(writeBatchRecord(record));
    ASSERT_TRUE(read) << read.refusal().why();
    EXPECT_EQ(read->engines, record.engines);
    EXPECT_EQ(read->options.depth, 3);
    EXPECT_TRUE(read->options.uniqueAll);
    EXPECT_EQ(read->options.filters.include(), record.options.filters.include());
    // A related-only batch stays a version 1 record; one with the dropdown is version 2, with
    // its sources and variants.
    EXPECT_NE(writeBatchRecord(record).find("\"version\":1"), std::string::npos);
    RecordedBatch dropdowns = record;
    dropdowns.options.related = false;
    dropdowns.options.dropdown = true;
    dropdowns.options.variantNames = {"letters"};
    dropdowns.options.variants = {"a", sowmere::testing::gbk("怎么")};
    const auto readDropdowns = readBatchRecord(writeBatchRecord(dropdowns));
    ASSERT_TRUE(readDropdowns) << readDropdowns.refusal().why();
    EXPECT_FALSE(readDropdowns->options.related);
    EXPECT_TRUE(readDropdowns->options.dropdown);
    EXPECT_EQ(readDropdowns->options.variantNames, dropdowns.options.variantNames);
    EXPECT_EQ(readDropdowns->options.variants, dropdowns.options.variants);

    const std::string good = writeBatchRecord(record);
    auto with = [&](const std::string& field, const std::string& value) {
        nlohmann::json j = nlohmann::json::parse(good);
        j[field] = nlohmann::json::parse(value);
        return j.dump();
    };
    for (const std::string& bad :
         {std::string("not json"), with("version", "2"), with("depth", "1000000000"),
          with("depth", "0"), with("delayMs", "-1"), with("maxKeywords", "10000000000"),
          with("engines", "[]"), with("unique", "\"sometimes\""), with("include", "3")}) {
        SCOPED_TRACE(bad);
        const auto read = readBatchRecord(bad);
        EXPECT_FALSE(read);
        if (!read) {
            EXPECT_FALSE(read.refusal().why().empty());
        }
    }
}

// Each field with a range is held to it alike on the command line and in a record: its bounds
// taken, one beyond either refused (0 taken by a record where it stands for the option not
// given, and refused on the command line).
TEST(BatchFields, RangedFields_SameBoundsOnTheCommandLineAndInARecord) {
    const std::string good = writeBatchRecord(RecordedBatch{{"baidu"}, {}});
    auto commandLineTakes = [](const std::string& option, long long n) {
        const std::string word = option + "=" + std::to_string(n);
        const char* argv[] = {"sowmere-mine", word.c_str(), "x"};
        return parseCommandLine(3, argv, harvest::builtinEngines()).run;
    };
    int checked = 0;
    for (const BatchField& field : batchFields()) {
        if (!field.range) continue;
        const ValueRange& range = *field.range;
        const std::string option(field.names.substr(field.names.find("--")));
        SCOPED_TRACE(option);
        EXPECT_TRUE(commandLineTakes(option, range.low));
        EXPECT_TRUE(commandLineTakes(option, range.high));
        EXPECT_FALSE(commandLineTakes(option, range.low - 1));
        EXPECT_FALSE(commandLineTakes(option, range.high + 1));
        if (field.recordKeys.empty()) continue;
        auto recordTakes = [&](long long n) {
            nlohmann::json j = nlohmann::json::parse(good);
            j[std::string(field.recordKeys[0])] = n;
            return readBatchRecord(j.dump()).ok();
        };
        EXPECT_TRUE(recordTakes(range.low));
        EXPECT_TRUE(recordTakes(range.high));
        EXPECT_EQ(recordTakes(range.low - 1), range.zeroWhenNotGiven && range.low - 1 == 0);
        EXPECT_FALSE(recordTakes(range.high + 1));
        ++checked;
    }
    EXPECT_EQ(checked, 3) << "the delay, the depth and the cap are recorded";
}

TEST(SharedBatchCommand, BadQueueAddressesAndMissingBatches_AreRefusedInPlainWords) {
    RedisServer redis;
    EngineSite site;
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"enqueue", "--queue", "http://x/y", "手机"}, 2, "starts with redis://"},
        {{"enqueue", "手机"}, 2, "needs --queue"},
        {{"enqueue", "--queue", redis.url("b"), "-o", "x.tsv", "手机"}, 2, "belong to collect"},
        {{"work", "--queue", redis.url("none")}, 2, "no batch is queued"},
        {{"work", "--queue", redis.url("b"), "--proxy", "ftp://x"}, 2, "not an http://"},
        {{"collect", "--queue", redis.url("none"), "-o", "x.tsv"}, 2, "no batch is queued"},
        {{"collect", "--queue",
          "redis://127.0.0.1:" + std::to_string(sowmere::testing::HttpTestServer::closedPort()) +
              "/b",
          "-o", "x.tsv"},
         1,
         "cannot reach the queue's server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        const MineResult result = runIn(dir, site, c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    EXPECT_FALSE(dir.exists("x.tsv"));

    // A refused address is shown without its password.
    const std::string secret = "redis://alice:S3cretPW@localhost/b";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"enqueue", "--queue", secret, "x"},
          {"work", "--queue", secret},
          {"collect", "--queue", secret, "-o", "x.tsv"}}) {
        const MineResult refused = runIn(dir, site, args);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find("alice:***@"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("S3cretPW"), std::string::npos) << refused.err;
    }
}

// A restarted server loading its data answers LOADING for a while: every command waits for it
// and goes on, the batch mined and collected as with a server that never left.
TEST(SharedBatchCommand, ServerLoadingAtFirst_EveryCommandWaitsAndSucceeds) {
    RedisServer redis;
    EngineSite site;
    ScratchDir dir;
    const std::vector<std::vector<std::string>> commands = {
        {"enqueue", "-q", "-d", "0", "-e", "baidu", "手机", "电脑"},
        {"work", "-q"},
        {"collect", "-q", "-o", "all.tsv"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        FakeRedis loading(
            [](const std::vector<std::string>&, int n) -> std::optional<FakeRedis::Answer> {
                if (n < 3) return FakeRedis::Answer{"-LOADING Redis is loading the dataset\r\n"};
                return std::nullopt;
            },
            redis.address());
        std::vector<std::string> args = command;
        args.insert(args.begin() + 1, {"--queue", loading.url("b")});
        const MineResult result = runIn(dir, site, args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_GE(loading.commands(), 3);
    }
    EXPECT_NE(dir.read("all.tsv").find(sowmere::testing::gbk("手机")), std::string::npos);
}

// A server that drips its answers a byte every 2 s holds no command: SIGTERM ends `work` and
// `collect` within a second.
TEST(SharedBatchCommand, StopWhileTheServerDrips_EndsWithinASecond) {
    EngineSite site;
    ScratchDir dir;
    FakeRedis dripping([](const std::vector<std::string>&, int) {
        return std::optional<FakeRedis::Answer>(
            FakeRedis::Answer{"+OK\r\n", std::chrono::seconds(2)});
    });
    const std::vector<std::vector<std::string>> commands = {
        {"work", "--queue", dripping.url("b")},
        {"collect", "--queue", dripping.url("b"), "-o", "x.tsv"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        std::atomic<pid_t> child{0};
        MineResult result;
        std::thread running([&] { result = runIn(dir, site, command, &child); });
        while (child.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const auto signalled = Clock::now();
        ::kill(child.load(), SIGTERM);
        running.join();
        EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(1000));
        EXPECT_EQ(result.status, 130) << result.err;
    }
    EXPECT_FALSE(dir.exists("x.tsv"));
}

// An enqueue that fails part-way (here a hostile answer to its third step) takes back what it
// queued: a retry queues the batch whole.
TEST(SharedBatchCommand, EnqueueFailingPartWay_LeavesNothingThatBlocksARetry) {
    RedisServer redis;
    EngineSite site;
    ScratchDir dir;
    std::string seeds;
    for (int i = 1; i <= 2500; ++i) seeds += "种子" + std::to_string(i) + "\n";
    dir.write("seeds.txt", seeds);
    std::atomic<int> steps{0};
    FakeRedis hostile(
        [&](const std::vector<std::string>& command, int) -> std::optional<FakeRedis::Answer> {
            if (command[0] == "EVALSHA" && ++steps == 3)
                return FakeRedis::Answer{"*2147483647\r\n"};
            return std::nullopt;
        },
        redis.address());
    const std::vector<std::string> batch = {"-d", "0", "-e", "baidu", "-i", "seeds.txt"};
    std::vector<std::string> failing = {"enqueue", "--queue", hostile.url("b")};
    failing.insert(failing.end(), batch.begin(), batch.end());
    const MineResult failed = runIn(dir, site, failing);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("more elements"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("nothing of the batch was left"), std::string::npos) << failed.err;

    std::vector<std::string> retry = {"enqueue", "--queue", redis.url("b")};
    retry.insert(retry.end(), batch.begin(), batch.end());
    const MineResult queued = runIn(dir, site, retry);
    EXPECT_EQ(queued.status, 0) << queued.err;
    EXPECT_NE(queued.err.find("queued 2500 seeds"), std::string::npos) << queued.err;
}

}  // namespace
}  // namespace sowmere::cli::testing
