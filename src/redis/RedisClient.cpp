#include "redis/RedisClient.h"

#include <hiredis/hiredis.h>

#include <optional>

namespace sowmere::redis {

namespace {

// Copies hiredis's reply; nothing when it nests deeper than the limit.
std::optional<Reply> copy(const redisReply* reply, int depth) {
    if (depth > kMaxReplyDepth) return std::nullopt;
    Reply out;
    switch (reply->type) {
        case REDIS_REPLY_NIL:
            out.kind = Reply::Kind::Nil;
            break;
        case REDIS_REPLY_INTEGER:
            out.kind = Reply::Kind::Integer;
            out.integer = reply->integer;
            break;
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
        case REDIS_REPLY_ERROR:
            out.kind = reply->type == REDIS_REPLY_STRING   ? Reply::Kind::Text
                       : reply->type == REDIS_REPLY_STATUS ? Reply::Kind::Status
                                                           : Reply::Kind::Error;
            out.text.assign(reply->str ? reply->str : "", reply->str ? reply->len : 0);
            break;
        case REDIS_REPLY_ARRAY:
            out.kind = Reply::Kind::Array;
            out.elements.reserve(reply->elements);
            for (std::size_t i = 0; i < reply->elements; ++i) {
                std::optional<Reply> element = copy(reply->element[i], depth + 1);
                if (!element) return std::nullopt;
                out.elements.push_back(std::move(*element));
            }
            break;
        default:
            return std::nullopt;
    }
    return out;
}

struct ReplyDeleter {
    void operator()(void* reply) const { freeReplyObject(reply); }
};
using OwnedReply = std::unique_ptr<void, ReplyDeleter>;

}  // namespace

struct RedisClient::Context {
    redisContext* context = nullptr;
    ~Context() {
        if (context) redisFree(context);
    }
    [[noreturn]] void fail(const char* what) const {
        std::string text = what;
        if (context && context->err) text += std::string(": ") + context->errstr;
        throw RedisFailure(text);
    }
    Reply take(void* raw) const {
        if (!raw) fail("the connection to the queue's server failed");
        OwnedReply owned(raw);
        std::optional<Reply> reply = copy(static_cast<redisReply*>(raw), 0);
        if (!reply) throw RedisFailure("the queue's server sent a reply nested too deeply");
        return std::move(*reply);
    }
};

RedisClient::RedisClient(std::unique_ptr<Context> context) : m_context(std::move(context)) {}
RedisClient::~RedisClient() = default;

std::unique_ptr<RedisClient> RedisClient::connect(const QueueAddress& address,
                                                  std::chrono::milliseconds timeout) {
    auto context = std::make_unique<Context>();
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>(timeout.count() % 1000 * 1000);
    context->context = redisConnectWithTimeout(address.host.c_str(), address.port, tv);
    if (!context->context) throw RedisFailure("no memory for a connection to the queue's server");
    if (context->context->err)
        context->fail(("cannot reach the queue's server at " + describe(address)).c_str());
    // Every later command waits as long as the connection did at most; a server that stops
    // answering is then a failure, not a hang.
    if (redisSetTimeout(context->context, tv) != REDIS_OK)
        context->fail("cannot set the queue's server's timeout");
    std::unique_ptr<RedisClient> client(new RedisClient(std::move(context)));
    const Reply selected = client->command({"SELECT", std::to_string(address.db)});
    if (selected.isError())
        throw RedisFailure("the queue's server refused database " + std::to_string(address.db) +
                           ": " + selected.text);
    return client;
}

Reply RedisClient::command(const std::vector<std::string_view>& arguments) {
    std::vector<const char*> pointers;
    std::vector<std::size_t> lengths;
    pointers.reserve(arguments.size());
    lengths.reserve(arguments.size());
    for (std::string_view argument : arguments) {
        pointers.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    void* raw = redisCommandArgv(m_context->context, static_cast<int>(arguments.size()),
                                 pointers.data(), lengths.data());
    return m_context->take(raw);
}

std::vector<Reply> RedisClient::pipeline(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& command : commands) {
        std::vector<const char*> pointers;
        std::vector<std::size_t> lengths;
        for (const std::string& argument : command) {
            pointers.push_back(argument.data());
            lengths.push_back(argument.size());
        }
        if (redisAppendCommandArgv(m_context->context, static_cast<int>(command.size()),
                                   pointers.data(), lengths.data()) != REDIS_OK)
            m_context->fail("the queue's server's connection failed");
    }
    std::vector<Reply> replies;
    replies.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        void* raw = nullptr;
        if (redisGetReply(m_context->context, &raw) != REDIS_OK)
            m_context->fail("the connection to the queue's server failed");
        replies.push_back(m_context->take(raw));
    }
    return replies;
}

std::vector<Reply> readReplies(std::string_view bytes, std::string& error) {
    std::vector<Reply> replies;
    redisReader* reader = redisReaderCreate();
    if (!reader) {
        error = "no memory for a reader";
        return replies;
    }
    struct Free {
        redisReader* reader;
        ~Free() { redisReaderFree(reader); }
    } free{reader};
    if (redisReaderFeed(reader, bytes.data(), bytes.size()) != REDIS_OK) {
        error = reader->errstr;
        return replies;
    }
    for (;;) {
        void* raw = nullptr;
        if (redisReaderGetReply(reader, &raw) != REDIS_OK) {
            error = reader->errstr;
            return replies;
        }
        if (!raw) return replies;  // the rest is an unfinished reply
        OwnedReply owned(raw);
        std::optional<Reply> reply = copy(static_cast<redisReply*>(raw), 0);
        if (!reply) {
            error = "a reply nested too deeply";
            return replies;
        }
        replies.push_back(std::move(*reply));
    }
}

}  // namespace sowmere::redis
