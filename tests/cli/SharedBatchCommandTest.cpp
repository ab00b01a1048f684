// A batch shared on a real redis-server: queued once, mined by several worker processes (one
// killed mid-unit), collected into the file one process would have written.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "MineProcess.h"
#include "cli/shared/SharedRecord.h"
#include "support/Gbk.h"
#include "support/RedisServer.h"

namespace sowmere::cli::testing {
namespace {

using sowmere::testing::RedisServer;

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
}

// The record a worker takes its orders from: written and read back the same, and one with a value
// the command line would refuse (a record made by hand on the server) refused too.
TEST(SharedBatchRecord, ReadsBackWhatWasWritten_AndRefusesValuesOutOfRange) {
    BatchRecord record;
    record.engines = {"baidu", "bing"};
    record.depth = 3;
    record.maxKeywords = 500;
    record.unique = record.uniqueAll = true;
    record.include = {sowmere::testing::gbk("手机")};
    std::string error;
    const auto read = readBatchRecord(writeBatchRecord(record), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->engines, record.engines);
    EXPECT_EQ(read->depth, 3);
    EXPECT_TRUE(read->uniqueAll);
    EXPECT_EQ(read->include, record.include);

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
        EXPECT_FALSE(readBatchRecord(bad, error));
        EXPECT_FALSE(error.empty());
    }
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
        {{"enqueue", "--queue", redis.url("b"), "--sources", "related,dropdown", "手机"},
         2,
         "related searches only"},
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
}

}  // namespace
}  // namespace sowmere::cli::testing
