#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "redis/RedisClient.h"
#include "support/FakeRedis.h"
#include "support/RedisServer.h"

using namespace std::chrono_literals;
using sowmere::redis::readReplies;
using sowmere::redis::RedisClient;
using sowmere::redis::RedisFailure;
using sowmere::redis::Reply;
using sowmere::testing::FakeRedis;
using sowmere::testing::RedisServer;

namespace {

using Clock = std::chrono::steady_clock;

// A fake server that accepts the database and answers every later command with `bytes`.
FakeRedis answering(std::string bytes, std::chrono::milliseconds drip = {}) {
    return FakeRedis([bytes, drip](const std::vector<std::string>& command, int) {
        if (command[0] == "SELECT")
            return std::optional<FakeRedis::Answer>(FakeRedis::Answer{"+OK\r\n"});
        return std::optional<FakeRedis::Answer>(FakeRedis::Answer{bytes, drip});
    });
}

}  // namespace

TEST(RedisClient, CommandsAndPipelines_CarryAnyBytes_AndErrorsComeBackAsReplies) {
    RedisServer server;
    auto client = RedisClient::connect(server.address(), 2s);
    const std::string gbkWithNul("\xCA\xD6\xBB\xFA\0\r\n\t", 8);  // 手机, a NUL and line ends
    EXPECT_EQ(client->command({"SET", "k", gbkWithNul}).text, "OK");
    const Reply got = client->command({"GET", "k"});
    EXPECT_EQ(got.kind, Reply::Kind::Text);
    EXPECT_EQ(got.text, gbkWithNul);
    EXPECT_TRUE(client->command({"GET", "absent"}).isNil());

    const Reply wrong = client->command({"INCR", "k"});
    EXPECT_TRUE(wrong.isError());
    EXPECT_NE(wrong.text.find("not an integer"), std::string::npos);

    const auto replies =
        client->pipeline({{"RPUSH", "l", "a", "b"}, {"LRANGE", "l", "0", "-1"}, {"NOSUCHCOMMAND"}});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].integer, 2);
    ASSERT_EQ(replies[1].elements.size(), 2u);
    EXPECT_EQ(replies[1].elements[1].text, "b");
    EXPECT_TRUE(replies[2].isError());
}

TEST(RedisClient, DatabaseOfTheAddress_IsTheOneUsed) {
    RedisServer server;
    auto address = server.address();
    address.db = 5;
    RedisClient::connect(address, 2s)->command({"SET", "where", "five"});
    EXPECT_TRUE(RedisClient::connect(server.address(), 2s)->command({"GET", "where"}).isNil());
    EXPECT_EQ(RedisClient::connect(address, 2s)->command({"GET", "where"}).text, "five");
}

TEST(RedisClient, NoServerOrALostOne_IsAFailureNamingIt) {
    sowmere::redis::QueueAddress nowhere;
    nowhere.host = "127.0.0.1";
    nowhere.port = sowmere::testing::HttpTestServer::closedPort();
    nowhere.name = "x";
    try {
        RedisClient::connect(nowhere, 1s);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const RedisFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("cannot reach the queue's server"),
                  std::string::npos);
    }

    RedisServer server;
    auto client = RedisClient::connect(server.address(), 2s);
    server.stop();
    EXPECT_THROW(client->command({"PING"}), RedisFailure);
}

TEST(RedisClient, ReplyBytes_ReadIntoValues_WithinTheDepthLimit) {
    struct Case {
        std::string bytes;
        std::size_t replies;
        bool fault;
    };
    std::string deep;
    for (int i = 0; i <= sowmere::redis::kMaxReplyDepth + 1; ++i) deep += "*1\r\n";
    deep += ":1\r\n";
    const std::vector<Case> cases = {
        {std::string("+OK\r\n:42\r\n$-1\r\n$3\r\na\0b\r\n", 24), 4, false},
        {"*2\r\n*1\r\n-ERR x\r\n$0\r\n\r\n", 1, false},
        {"$5\r\nabc", 0, false},  // unfinished: nothing yet
        {deep, 0, true},
        {"*2147483647\r\n", 0, true},
        {"*2\r\n*999999\r\n", 0, true},  // more elements in all than any step answers
        {"?what\r\n", 0, true},
        {":12x\r\n", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string error;
        const auto replies = readReplies(c.bytes, error);
        EXPECT_EQ(replies.size(), c.replies);
        EXPECT_EQ(!error.empty(), c.fault) << error;
    }
}

TEST(RedisClient, ServerThatCannotServeNow_IsUnavailable_OtherErrorsAreReplies) {
    struct Case {
        std::string error;
        bool unavailable;
    };
    const std::vector<Case> cases = {
        {"LOADING Redis is loading the dataset in memory", true},
        {"BUSY Redis is busy running a script. You can only call SCRIPT KILL or SHUTDOWN NOSAVE.",
         true},
        {"MASTERDOWN Link with MASTER is down and replica-serve-stale-data is set to 'no'.", true},
        {"TRYAGAIN Multiple keys request during rehashing of slot", true},
        {"BUSYKEY Target key name already exists.", false},
        {"ERR unknown command", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        FakeRedis server = answering("-" + c.error + "\r\n");
        auto client = RedisClient::connect(server.address(), 2s);
        if (c.unavailable) {
            EXPECT_THROW(client->command({"PING"}), sowmere::redis::RedisUnavailable);
        } else {
            EXPECT_EQ(client->command({"PING"}).text, c.error);
        }
    }
    // Answered while connecting, too.
    FakeRedis loading([](const std::vector<std::string>&, int) {
        return std::optional<FakeRedis::Answer>(FakeRedis::Answer{"-LOADING Redis is loading\r\n"});
    });
    EXPECT_THROW(RedisClient::connect(loading.address(), 2s), sowmere::redis::RedisUnavailable);
}

// A reply beyond anything the queue's steps answer is refused as soon as it shows, costing neither
// the memory it announces nor the time to send it.
TEST(RedisClient, HostileReplies_AreRefusedAtOnce) {
    const std::vector<std::string> cases = {
        "*2147483647\r\n",
        "*3\r\n*1\r\n*1\r\n*1\r\n:1\r\n",  // nested deeper than any step answers
        "$600000000\r\n" + std::string(sowmere::redis::kMaxReplyBytes + 4096, 'a'),
        "?what\r\n",
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.substr(0, 20));
        FakeRedis server = answering(bytes);
        RedisClient::Settings settings;
        settings.replyDeadline = 30s;
        auto client = RedisClient::connect(server.address(), settings);
        const auto start = Clock::now();
        EXPECT_THROW(client->command({"EVALSHA", "x", "0"}), sowmere::redis::RedisBadReply);
        EXPECT_LT(Clock::now() - start, 10s);
        // The connection is done with: nothing of the rest is read as the next reply.
        EXPECT_THROW(client->command({"PING"}), RedisFailure);
    }
}

TEST(RedisClient, ReplyDrippedSlowerThanItsDeadline_FailsAtTheDeadline) {
    FakeRedis server = answering("+PONG\r\n", 300ms);
    RedisClient::Settings settings;
    settings.replyDeadline = 500ms;
    auto client = RedisClient::connect(server.address(), settings);
    const auto start = Clock::now();
    try {
        client->command({"PING"});
        ADD_FAILURE() << "a reply dripped for 2 s came within 500 ms";
    } catch (const sowmere::redis::RedisBadReply&) {
        ADD_FAILURE() << "a late reply is not a bad one";
    } catch (const RedisFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("no whole reply within 500 ms"),
                  std::string::npos)
            << failure.what();
    }
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(RedisClient, StopAskedWhileWaiting_AbandonsTheCommandWithinASecond) {
    FakeRedis server = answering("+PONG\r\n", 1h);
    std::atomic<bool> stop{false};
    RedisClient::Settings settings;
    settings.replyDeadline = 1h;
    settings.stopRequested = [&] { return stop.load(); };
    auto client = RedisClient::connect(server.address(), settings);
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    const auto start = Clock::now();
    EXPECT_THROW(client->command({"PING"}), sowmere::redis::RedisInterrupted);
    EXPECT_LT(Clock::now() - start, 1s);
    stopper.join();
}
