// A Redis client for the shared batch: commands as byte strings, replies as plain values.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "redis/QueueAddress.h"

namespace sowmere::redis {

// One reply of the server, copied out of hiredis's reply tree.
struct Reply {
    enum class Kind { Nil, Integer, Text, Status, Error, Array };
    Kind kind = Kind::Nil;
    long long integer = 0;
    std::string text;  // the bulk string, status line or error message
    std::vector<Reply> elements;

    bool isNil() const { return kind == Kind::Nil; }
    bool isError() const { return kind == Kind::Error; }
};

// The connection was lost or never made, or the server sent what is not a reply: the command's
// effect is unknown. Its text says what happened in plain words.
struct RedisFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays a reply may have; the shared batch's replies nest at most two
// deep, so anything deeper is a server we do not understand.
inline constexpr int kMaxReplyDepth = 8;

class RedisClient {
public:
    // Connects (waiting at most `timeout`), selects the address's database and checks that the
    // server answers. Throws RedisFailure.
    static std::unique_ptr<RedisClient> connect(const QueueAddress& address,
                                                std::chrono::milliseconds timeout);
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    // Sends one command, each argument as bytes, and waits for its reply. An error reply is
    // a Reply of kind Error, not a throw. Throws RedisFailure when the connection fails.
    Reply command(const std::vector<std::string_view>& arguments);
    Reply command(std::initializer_list<std::string_view> arguments) {
        return command(std::vector<std::string_view>(arguments));
    }
    // Sends the commands at once and reads their replies in order (one round trip).
    std::vector<Reply> pipeline(const std::vector<std::vector<std::string>>& commands);

private:
    struct Context;
    explicit RedisClient(std::unique_ptr<Context> context);
    std::unique_ptr<Context> m_context;
};

// Reads replies out of raw protocol bytes the way the client reads the server's answers
// (hiredis's reader, then the copy with its depth limit). On bytes that are not the protocol,
// what was read before them, with `error` saying why reading stopped.
std::vector<Reply> readReplies(std::string_view bytes, std::string& error);

}  // namespace sowmere::redis
