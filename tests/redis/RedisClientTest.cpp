#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "redis/RedisClient.h"
#include "support/RedisServer.h"

using namespace std::chrono_literals;
using sowmere::redis::readReplies;
using sowmere::redis::RedisClient;
using sowmere::redis::RedisFailure;
using sowmere::redis::Reply;
using sowmere::testing::RedisServer;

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
