// A Redis client for the shared batch: commands as byte strings, replies as plain values.
#pragma once

#include <chrono>
#include <functional>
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

// The connection was lost or never made, or no whole reply came in time: the command's effect is
// unknown. Its text says what happened in plain words.
struct RedisFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The server answered that it cannot serve now (it is loading its data, running another client's
// long script, or its primary is away): the command was not run, and may be sent again later.
struct RedisUnavailable : RedisFailure {
    using RedisFailure::RedisFailure;
};

// The server sent what is not a reply, or one beyond anything the shared batch asks for (more
// elements, more bytes or deeper nesting than its steps ever return): a server we cannot talk to,
// not one to wait for.
struct RedisBadReply : RedisFailure {
    using RedisFailure::RedisFailure;
};

// The caller's stop check asked to stop while a command waited: the command's effect is unknown
// and the connection is no longer usable.
struct RedisInterrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What one reply may hold at most. The shared batch's steps return at most a few values nested
// two deep; the largest is a unit's recording or the batch's record.
inline constexpr int kMaxReplyDepth = 2;
inline constexpr long long kMaxReplyElements = 1'000'000;
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;

// Whether an error reply means "not now" (see RedisUnavailable).
bool meansUnavailable(std::string_view error);

class RedisClient {
public:
    struct Settings {
        std::chrono::milliseconds connectTimeout{5000};
        // The longest a command waits for its whole reply; a server that answers slower (or a
        // byte at a time) is a failure, not a hang.
        std::chrono::milliseconds replyDeadline{15000};
        // Asked several times a second while a command waits; true abandons it.
        std::function<bool()> stopRequested;
    };

    // Connects, selects the address's database and checks that the server answers. Throws
    // RedisFailure (RedisUnavailable when the server answers "not now"), RedisInterrupted.
    static std::unique_ptr<RedisClient> connect(const QueueAddress& address, Settings settings);
    static std::unique_ptr<RedisClient> connect(const QueueAddress& address,
                                                std::chrono::milliseconds timeout) {
        Settings settings;
        settings.connectTimeout = timeout;
        return connect(address, std::move(settings));
    }
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    // Sends one command, each argument as bytes, and waits for its reply. An error reply is a
    // Reply of kind Error, not a throw, except a "not now" one, thrown as RedisUnavailable.
    // Throws RedisFailure when the connection fails or the reply is late, RedisInterrupted.
    Reply command(const std::vector<std::string_view>& arguments);
    Reply command(std::initializer_list<std::string_view> arguments) {
        return command(std::vector<std::string_view>(arguments));
    }
    // Sends the commands at once and reads their replies in order (one round trip).
    std::vector<Reply> pipeline(const std::vector<std::vector<std::string>>& commands);

    // The reply deadline for the next commands (a step known to take longer gets more).
    void setReplyDeadline(std::chrono::milliseconds deadline) {
        m_settings.replyDeadline = deadline;
    }
    std::chrono::milliseconds replyDeadline() const { return m_settings.replyDeadline; }

private:
    struct Context;
    RedisClient(std::unique_ptr<Context> context, Settings settings);
    std::vector<Reply> exchange(std::size_t replies);

    std::unique_ptr<Context> m_context;
    Settings m_settings;
};

// Reads replies out of raw protocol bytes the way the client reads the server's answers (hiredis's
// reader with the same bounds). On bytes that are not the protocol or go beyond the bounds, what
// was read before them, with `error` saying why reading stopped.
std::vector<Reply> readReplies(std::string_view bytes, std::string& error);

}  // namespace sowmere::redis
