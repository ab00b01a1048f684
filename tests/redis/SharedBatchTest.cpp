#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "redis/ServerLink.h"
#include "redis/SharedBatch.h"
#include "support/FakeRedis.h"
#include "support/RedisServer.h"

using namespace std::chrono_literals;
using sowmere::redis::RedisClient;
using sowmere::redis::SharedBatch;
using sowmere::redis::SharedBatchDamaged;
using sowmere::redis::SharedLimits;
using sowmere::redis::SharedSeed;
using sowmere::redis::SharedSuggestion;
using sowmere::redis::SharedUnit;
using sowmere::testing::FakeRedis;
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

TEST(SharedBatch, ManySeeds_AreQueuedInParts_AndWorkersSeeTheBatchOnlyWhenWhole) {
    RedisServer server;
    auto client = RedisClient::connect(server.address(), 2s);
    std::vector<SharedSeed> seeds;
    for (int i = 0; i < 2500; ++i) seeds.push_back({"s" + std::to_string(i), {0}});

    SharedBatch whole(*client, "whole");
    ASSERT_TRUE(whole.create("r", {}, seeds));
    EXPECT_EQ(whole.progress().entries, 2500);
    EXPECT_EQ(whole.entry(2499)->keyword, "s2499");
    EXPECT_EQ(whole.take("w", 60'000)->id, "0:0");

    // An enqueue that stops after its first part: no worker sees the batch, and the part sent
    // again after a lost reply is not queued twice.
    using Begun = SharedBatch::Begun;
    SharedBatch batch(*client, "b");
    const std::span<const SharedSeed> all(seeds);
    ASSERT_EQ(batch.begin("first", "r", {}), Begun::Started);
    ASSERT_TRUE(batch.addSeeds("first", 0, all.first(1000)));
    ASSERT_TRUE(batch.addSeeds("first", 0, all.first(1000)));
    EXPECT_EQ(batch.progress().entries, 1000);
    EXPECT_FALSE(batch.record());
    EXPECT_FALSE(batch.take("w", 60'000));
    EXPECT_FALSE(batch.progress().done);

    // While its hold lasts a second enqueue is told so; once it lapses the remains are removed
    // and the batch queued whole by the second, the first no longer able to add to it.
    EXPECT_EQ(batch.begin("second", "r2", {}), Begun::Filling);
    client->command({"DEL", "b:filler"});
    EXPECT_EQ(batch.begin("second", "r2", {}), Begun::Remains);
    while (batch.discardPart("second")) {
    }
    EXPECT_EQ(client->command({"KEYS", "b:*"}).elements.size(), 0u);
    ASSERT_EQ(batch.begin("second", "r2", {}), Begun::Started);
    EXPECT_FALSE(batch.addSeeds("first", 1000, all.subspan(1000, 1000)));
    ASSERT_TRUE(batch.addSeeds("second", 0, all.first(3)));
    ASSERT_TRUE(batch.seal("second"));
    EXPECT_EQ(*batch.record(), "r2");
    EXPECT_EQ(batch.progress().entries, 3);
    EXPECT_EQ(batch.begin("third", "r3", {}), Begun::Queued);
}

// A record changed by hand on the server stops the step that meets it, saying the record is
// damaged, never with the server's script error and never as a batch that waits for ever.
TEST(SharedBatch, RecordTamperedOnTheServer_IsReportedDamaged) {
    struct Case {
        const char* what;
        bool finished;  // the batch's two units done before the tampering
        std::vector<std::vector<std::string>> tamper;
        enum { Take, Advance, Progress, Entry } step;
    };
    const std::vector<Case> cases = {
        {"negative entry count", false, {{"HSET", "b:meta", "entries", "-1"}}, Case::Take},
        {"negative cursor", false, {{"HSET", "b:meta", "cursorEntry", "-1"}}, Case::Take},
        {"cursor past the entries",
         false,
         {{"HSET", "b:meta", "cursorEntry", "9"}},
         Case::Progress},
        {"absurd entry count",
         true,
         {{"HSET", "b:meta", "entries", "1000000", "done", "0"}},
         Case::Advance},
        {"depth 0", false, {{"HSET", "b:meta", "depth", "0"}}, Case::Take},
        {"entry's engine out of range", false, {{"HSET", "b:entry:0", "engines", "7"}}, Case::Take},
        {"entry's depth not a number", false, {{"HSET", "b:entry:0", "depth", "x"}}, Case::Take},
        {"entry's engines out of order",
         false,
         {{"HSET", "b:entry:1", "engines", "0,0"}},
         Case::Entry},
        {"queue of the wrong kind",
         false,
         {{"DEL", "b:pending"}, {"SET", "b:pending", "x"}},
         Case::Take},
        {"units lost", false, {{"DEL", "b:pending"}}, Case::Take},
    };
    RedisServer server;
    auto client = RedisClient::connect(server.address(), 2s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client->command({"FLUSHDB"});
        SharedBatch batch(*client, "b");
        SharedLimits limits;
        limits.depth = 2;
        ASSERT_TRUE(batch.create("r", limits, {{"a", {0}}, {"b", {0}}}));
        if (c.finished) {
            while (auto unit = batch.take("w", 60'000)) batch.finish("w", *unit, "r", {});
            ASSERT_TRUE(batch.progress().done);
        }
        for (const auto& command : c.tamper) {
            std::vector<std::string_view> args(command.begin(), command.end());
            ASSERT_FALSE(client->command(args).isError());
        }
        try {
            switch (c.step) {
                case Case::Take:
                    batch.take("w", 60'000);
                    break;
                case Case::Advance:
                    batch.advance();
                    break;
                case Case::Progress:
                    batch.progress();
                    break;
                case Case::Entry:
                    batch.entry(1);
                    break;
            }
            ADD_FAILURE() << "the tampered record went unnoticed";
        } catch (const SharedBatchDamaged& damaged) {
            const std::string text = damaged.what();
            EXPECT_EQ(text.rfind("the batch's record on the server is damaged", 0), 0u) << text;
            EXPECT_EQ(text.find("user_script"), std::string::npos) << text;
        }
    }
}

TEST(SharedBatch, ScriptIdThatIsNotOne_IsRefused) {
    for (const std::string& id :
         {std::string("$3\r\nabc\r\n"), std::string("+OK\r\n"),
          "$40\r\n" + std::string(40, 'z') + "\r\n", "$41\r\n" + std::string(41, 'a') + "\r\n"}) {
        SCOPED_TRACE(id);
        FakeRedis server([&](const std::vector<std::string>& command, int) {
            return std::optional<FakeRedis::Answer>(
                FakeRedis::Answer{command[0] == "SCRIPT" ? id : "+OK\r\n"});
        });
        auto client = RedisClient::connect(server.address(), 2s);
        SharedBatch batch(*client, "b");
        EXPECT_THROW(batch.take("w", 1000), sowmere::redis::RedisBadReply);
    }
}

// A server that is loading its data, or busy with another client's long script, is waited for:
// the step is sent again until it is served, within the patience.
TEST(ServerLink, ServerLoadingOrBusy_StepWaitsForIt_WithinThePatience) {
    using sowmere::redis::ServerLink;
    RedisServer server({"--busy-reply-threshold", "100"});
    ServerLink::Settings settings;
    settings.patience = 20s;

    // Loading: the first commands of every connection answered so, then the server itself.
    FakeRedis loading(
        [](const std::vector<std::string>&, int n) -> std::optional<FakeRedis::Answer> {
            if (n < 4) return FakeRedis::Answer{"-LOADING Redis is loading the dataset\r\n"};
            return std::nullopt;
        },
        server.address());
    ServerLink viaLoading(loading.address("l"), settings);
    EXPECT_TRUE(viaLoading.call([](SharedBatch& b) { return b.create("r", {}, {{"a", {0}}}); }));

    // Busy: another client runs a script that does not end until it is killed (by a client
    // connected before, since a busy server takes no new one).
    auto killer = RedisClient::connect(server.address(), 2s);
    std::thread busy([&] {
        RedisClient::Settings slow;
        slow.replyDeadline = 30s;
        auto other = RedisClient::connect(server.address(), slow);
        other->command({"EVAL", "while true do end", "0"});
    });
    std::this_thread::sleep_for(300ms);
    std::thread kill([&] {
        std::this_thread::sleep_for(1s);
        killer->command({"SCRIPT", "KILL"});
    });
    ServerLink link(server.address("l"), settings);
    const auto unit = link.call([](SharedBatch& b) { return b.take("w", 60'000); });
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->keyword, "a");
    kill.join();
    busy.join();

    // A server that stays unavailable fails the step once the patience is spent, saying why.
    FakeRedis stuck([](const std::vector<std::string>& command, int) {
        return std::optional<FakeRedis::Answer>(FakeRedis::Answer{
            command[0] == "SELECT" ? "+OK\r\n" : "-LOADING Redis is loading\r\n"});
    });
    settings.patience = 1s;
    ServerLink impatient(stuck.address("l"), settings);
    try {
        impatient.call([](SharedBatch& b) { return b.take("w", 1000); });
        ADD_FAILURE() << "a server loading for ever was used";
    } catch (const sowmere::redis::RedisFailure& failure) {
        const std::string text = failure.what();
        EXPECT_NE(text.find("within 1 s"), std::string::npos) << text;
        EXPECT_NE(text.find("LOADING"), std::string::npos) << text;
    }
}
