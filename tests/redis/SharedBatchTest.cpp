#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "redis/SharedBatch.h"
#include "support/RedisServer.h"

using namespace std::chrono_literals;
using sowmere::redis::RedisClient;
using sowmere::redis::SharedBatch;
using sowmere::redis::SharedLimits;
using sowmere::redis::SharedSuggestion;
using sowmere::redis::SharedUnit;
using sowmere::testing::RedisServer;

namespace {

// Suggestions whose key is their text, as for keywords the normalisation leaves alone.
std::vector<SharedSuggestion> rows(std::initializer_list<std::string> texts) {
    std::vector<SharedSuggestion> out;
    for (const std::string& text : texts) out.push_back({text, text});
    return out;
}

std::vector<std::string> keywordsOf(SharedBatch& batch) {
    std::vector<std::string> keywords;
    for (long long i = 0;; ++i) {
        const auto entry = batch.entry(i);
        if (!entry) return keywords;
        std::string engines;
        for (int e : entry->engines) engines += std::to_string(e);
        keywords.push_back(entry->keyword + "@" + std::to_string(entry->depth) + "/" + engines);
    }
}

}  // namespace

TEST(SharedBatch, UnitsFinishedOutOfOrder_AreCommittedInQueueOrder_AsOneProcessQueuesThem) {
    RedisServer server;
    auto client = RedisClient::connect(server.address(), 2s);
    SharedBatch batch(*client, "b");
    SharedLimits limits;
    limits.depth = 2;
    limits.engines = 2;
    ASSERT_TRUE(batch.create("the record", limits, {{"a", {0, 1}}, {"b", {0}}, {"a", {0}}}));
    EXPECT_FALSE(batch.create("another", limits, {{"x", {0}}}));
    EXPECT_EQ(*batch.record(), "the record");
    EXPECT_EQ(keywordsOf(batch), (std::vector<std::string>{"a@1/01", "b@1/0"}));

    std::vector<SharedUnit> units;
    while (auto unit = batch.take("w1", 10'000)) units.push_back(*unit);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].id, "0:0");
    EXPECT_EQ(units[1].id, "0:1");
    EXPECT_EQ(units[2].id, "1:0");

    // b's unit finishes first: nothing is queued from it until a's units are in.
    batch.finish("w1", units[2], "rec b", rows({"x", "b", " "}));
    EXPECT_EQ(batch.entry(2), std::nullopt);
    batch.finish("w1", units[1], "rec a1", rows({"x", "y"}));
    EXPECT_EQ(batch.entry(2), std::nullopt);
    batch.finish("w1", units[0], "rec a0", rows({"y", "a"}));
    // In queue order: a on engine 0 (y; a is queued on 0 already), a on engine 1 (x, and y
    // joins y's entry), b on engine 0 (x joins x's entry, before engine 1; b is queued on 0
    // already; a blank is no keyword).
    EXPECT_EQ(keywordsOf(batch), (std::vector<std::string>{"a@1/01", "b@1/0", "y@2/01", "x@2/01"}));
    EXPECT_EQ(*batch.recording(1, 0), "rec b");
    EXPECT_FALSE(batch.progress().done);

    while (auto unit = batch.take("w1", 10'000)) batch.finish("w1", *unit, "r", rows({"deeper"}));
    const auto progress = batch.progress();
    EXPECT_TRUE(progress.done);
    EXPECT_EQ(progress.entries, 4);
    EXPECT_EQ(progress.pending + progress.taken, 0);
    EXPECT_EQ(progress.results, 7);
}

TEST(SharedBatch, UniqueAndTheKeywordCap_AreDecidedAtCommit) {
    RedisServer server;
    auto client = RedisClient::connect(server.address(), 2s);
    SharedBatch batch(*client, "b");
    SharedLimits limits;
    limits.depth = 3;
    limits.maxKeywords = 4;
    limits.unique = true;
    ASSERT_TRUE(batch.create("r", limits, {{"s", {0}}}));
    auto seed = batch.take("w", 10'000);
    // "p" twice in one unit: one row, one entry.
    batch.finish("w", *seed, "r", rows({"p", "p", "q"}));
    EXPECT_EQ(keywordsOf(batch), (std::vector<std::string>{"s@1/0", "p@2/0", "q@2/0"}));
    auto p = batch.take("w", 10'000);
    auto q = batch.take("w", 10'000);
    batch.finish("w", *q, "r", rows({"t"}));  // waits for p
    batch.finish("w", *p, "r", rows({"q", "u", "v"}));
    // p's q was written by s's unit; u fills the cap; v and then q's t find no room.
    EXPECT_EQ(keywordsOf(batch), (std::vector<std::string>{"s@1/0", "p@2/0", "q@2/0", "u@3/0"}));

    // With one set for every engine, compared by key: engine 1's "Ｐ" is engine 0's "p".
    SharedBatch all(*client, "all");
    SharedLimits both;
    both.depth = 2;
    both.unique = true;
    both.uniqueAll = true;
    both.engines = 2;
    ASSERT_TRUE(all.create("r", both, {{"s", {0, 1}}}));
    const auto s0 = all.take("w", 10'000);
    const auto s1 = all.take("w", 10'000);
    all.finish("w", *s0, "r", {{"p", "p"}});
    all.finish("w", *s1, "r", {{"Ｐ", "p"}, {"q", "q"}});
    EXPECT_EQ(keywordsOf(all), (std::vector<std::string>{"s@1/01", "p@2/0", "q@2/1"}));
}

TEST(SharedBatch, AWorkersUnits_ComeBackWhenItsLeaseRunsOut_AndAreDoneOnce) {
    RedisServer server;
    auto client = RedisClient::connect(server.address(), 2s);
    SharedBatch batch(*client, "b");
    ASSERT_TRUE(batch.create("r", {}, {{"a", {0}}, {"b", {0}}}));
    const auto lost = batch.take("dead", 100);
    const auto kept = batch.take("alive", 60'000);
    EXPECT_EQ(batch.requeueExpired(), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(batch.requeueExpired(), 1);
    const auto again = batch.take("alive", 60'000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, lost->id);
    // The dead worker was only slow: its late result counts, the second one is not kept twice.
    batch.finish("dead", *lost, "first", rows({}));
    batch.finish("alive", *again, "second", rows({}));
    batch.finish("alive", *kept, "b", rows({}));
    EXPECT_EQ(*batch.recording(0, 0), "first");
    const auto progress = batch.progress();
    EXPECT_TRUE(progress.done);
    EXPECT_EQ(progress.results, 2);

    // A unit given back is the next one taken.
    SharedBatch other(*client, "c");
    ASSERT_TRUE(other.create("r", {}, {{"a", {0}}, {"b", {0}}}));
    const auto first = other.take("w", 60'000);
    other.giveBack("w", *first);
    EXPECT_EQ(other.take("w", 60'000)->id, first->id);
}

TEST(SharedBatch, ARestartedServerWithPersistence_KeepsTheBatch) {
    RedisServer server;
    {
        auto client = RedisClient::connect(server.address(), 2s);
        SharedBatch batch(*client, "b");
        ASSERT_TRUE(batch.create("r", {}, {{"a", {0}}, {"b", {0}}}));
        batch.finish("w", *batch.take("w", 60'000), "ra", rows({}));
    }
    server.restart();
    auto client = RedisClient::connect(server.address(), 2s);
    SharedBatch batch(*client, "b");
    EXPECT_EQ(*batch.recording(0, 0), "ra");
    const auto next = batch.take("w", 60'000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->keyword, "b");
}
