/*
 * Talks to a Redis server over a non-blocking hiredis connection and copies its replies into plain
 * Reply values. command and pipeline add commands to hiredis's output buffer, then call exchange.
 * exchange writes the buffer out and reads until it has one reply per command, waiting through
 * Context::waitFor, so that a single deadline and the caller's stop check cover the whole round
 * trip. ReplyBounds sits between hiredis's reader and its object functions and refuses deep,
 * many-element or large replies while they are built; copy then converts the reply tree. A failure
 * partway through marks the Context broken, and every later command on it throws at once.
 */
#include "redis/RedisClient.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace sowmere::redis {

namespace {

using Clock = std::chrono::steady_clock;

// Copies hiredis's reply; nothing when it nests deeper than the limit.
std::optional<Reply> copy(const redisReply* reply, int depth) {
    // depth is 0 for the top reply, so with kMaxReplyDepth 2 the elements of an array nested in
    // the top array are the deepest kept. A nullopt from any element discards the whole reply.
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
            // A null str becomes empty text; otherwise exactly len bytes are taken, so zero bytes
            // inside are kept.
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
        // Any other reply type yields nothing, and the caller refuses the reply.
        default:
            return std::nullopt;
    }
    return out;
}

// Frees a whole hiredis reply tree through unique_ptr, on every way out of exchange and
// readReplies, throws included.
struct ReplyDeleter {
    void operator()(void* reply) const { freeReplyObject(reply); }
};
using OwnedReply = std::unique_ptr<void, ReplyDeleter>;

// The bounds of one reply, kept while hiredis's reader builds it: an array header or a string
// beyond them is refused before anything is allocated for it, so that a hostile count such as
// "*2147483647" costs nothing.
struct ReplyBounds {
    // A copy of the reader's object functions with the two hooks swapped in; the reader points at
    // it after install.
    redisReplyObjectFunctions functions{};
    // The reader's original functions, which the hooks call once a check passes.
    const redisReplyObjectFunctions* base = nullptr;
    // Running totals over one reply, cleared by reset between replies.
    long long elements = 0;
    std::size_t bytes = 0;
    // The reason for the first refusal, read by the callers after the reader fails.
    const char* exceeded = nullptr;

    void reset() {
        elements = 0;
        bytes = 0;
        exceeded = nullptr;
    }

    static void* createArray(const redisReadTask* task, int count) {
        // The hook finds its ReplyBounds through privdata, which install set on the reader.
        auto* self = static_cast<ReplyBounds*>(task->privdata);
        int depth = 0;
        for (const redisReadTask* up = task->parent; up; up = up->parent) ++depth;
        // The depth counts the task's ancestors, 0 for the top reply. An array with three or more
        // ancestors is refused. Returning nullptr makes the reader fail.
        if (depth >= kMaxReplyDepth + 1) {
            self->exceeded = "a reply nested deeper than the queue's steps ever answer";
            return nullptr;
        }
        // count is added before the check, so the limit bounds the sum of all array headers in one
        // reply: two headers of 600000 are refused at the second.
        self->elements += count;
        if (count < 0 || self->elements > kMaxReplyElements) {
            self->exceeded = "a reply with more elements than the queue's steps ever answer";
            return nullptr;
        }
        return self->base->createArray(task, count);
    }
    static void* createString(const redisReadTask* task, char* text, std::size_t size) {
        auto* self = static_cast<ReplyBounds*>(task->privdata);
        // Sums the sizes of every string built in the reply, so many small strings count together.
        self->bytes += size;
        if (self->bytes > kMaxReplyBytes) {
            self->exceeded = "a reply larger than the queue's steps ever answer";
            return nullptr;
        }
        return self->base->createString(task, text, size);
    }

    // Puts the bounds between `reader` and its object functions.
    void install(redisReader* reader) {
        // From here on the reader uses this object's copy, so this ReplyBounds must stay at its
        // address while the reader lives. Context holds it on the heap, so moving the Context's
        // owner does not move it.
        base = reader->fn;
        functions = *reader->fn;
        functions.createArray = &ReplyBounds::createArray;
        functions.createString = &ReplyBounds::createString;
        reader->fn = &functions;
        reader->privdata = this;
    }
    // Bytes waiting in the reader for a reply still unfinished, beyond what any reply may take;
    // or a bulk string announced longer than that, refused before its bytes come.
    static bool overflowing(const redisReader* reader) {
        // First refuses when the unread bytes run more than 1024 past kMaxReplyBytes.
        if (reader->len - reader->pos > kMaxReplyBytes + 1024) return true;
        // The reader takes a bulk string's '$' and keeps its length at its position until the
        // whole body is there (every finished item ends in a line end, so a '$' just before the
        // position is the type of the item under way).
        if (reader->pos == 0 || reader->buf[reader->pos - 1] != '$') return false;
        // Reads the announced length digit by digit and stops at the first non-digit. '$70000000'
        // exceeds 67108864 at its eighth digit. Checking after each digit also keeps `length` from
        // overflowing.
        std::size_t length = 0;
        for (std::size_t i = reader->pos; i < reader->len; ++i) {
            const char c = reader->buf[i];
            if (c < '0' || c > '9') break;
            length = length * 10 + static_cast<std::size_t>(c - '0');
            if (length > kMaxReplyBytes) return true;
        }
        return false;
    }
};

// Whole seconds print as seconds (5000 ms gives '5 s'); anything else prints as milliseconds
// ('1500 ms').
std::string seconds(std::chrono::milliseconds time) {
    const long long ms = time.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// Compares only the error's first word, up to the first blank. An error with no blank is compared
// whole.
bool meansUnavailable(std::string_view error) {
    const std::string_view word = error.substr(0, error.find(' '));
    return word == "LOADING" || word == "BUSY" || word == "MASTERDOWN" || word == "TRYAGAIN";
}

struct RedisClient::Context {
    redisContext* context = nullptr;
    std::string where;  // the server, as messages name it
    ReplyBounds bounds;
    bool broken = false;  // a command was abandoned half way: its reply would come to the next
    ~Context() {
        if (context) redisFree(context);
    }
    // Marks the connection broken before throwing, so no later command reads a reply left over
    // from this one. hiredis's error text is appended when it has one.
    [[noreturn]] void fail(const std::string& what) {
        broken = true;
        std::string text = what;
        if (context && context->err) text += std::string(": ") + context->errstr;
        throw RedisFailure(text);
    }
    // Waits until the connection can be read or written, within the deadline.
    void waitFor(short events, Clock::time_point deadline, const Settings& settings,
                 const char* waitingFor) {
        // Waits in slices of at most 100 ms, so the stop check runs several times a second. The
        // time left is recomputed each round, so EINTR and empty slices never stretch the
        // deadline.
        for (;;) {
            if (settings.stopRequested && settings.stopRequested()) {
                broken = true;
                throw RedisInterrupted("stopped while waiting for the queue's server");
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Running out of time marks the connection broken, since a reply may still be on its
            // way.
            if (left.count() <= 0) {
                broken = true;
                throw RedisFailure(std::string("the queue's server at ") + where + " " +
                                   waitingFor);
            }
            // Any ready descriptor ends the wait, whatever its revents; the next read, write or
            // SO_ERROR check reports what went wrong.
            pollfd fd{context->fd, events, 0};
            const int ready =
                ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (ready > 0) return;
            if (ready < 0 && errno != EINTR) fail("waiting for the queue's server failed");
        }
    }
};

RedisClient::RedisClient(std::unique_ptr<Context> context, Settings settings)
    : m_context(std::move(context)), m_settings(std::move(settings)) {}
RedisClient::~RedisClient() = default;

std::unique_ptr<RedisClient> RedisClient::connect(const QueueAddress& address, Settings settings) {
    auto context = std::make_unique<Context>();
    context->where = describe(address);
    // The connect is started without blocking. Completion is awaited with POLLOUT below, and its
    // outcome is read from SO_ERROR.
    context->context = redisConnectNonBlock(address.host.c_str(), address.port);
    if (!context->context) throw RedisFailure("no memory for a connection to the queue's server");
    const std::string unreachable = "cannot reach the queue's server at " + context->where;
    if (context->context->err) context->fail(unreachable);
    const auto connected = Clock::now() + settings.connectTimeout;
    context->waitFor(
        POLLOUT, connected, settings,
        ("did not accept a connection within " + seconds(settings.connectTimeout)).c_str());
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the connect's result. If getsockopt itself fails, errno says why.
    if (::getsockopt(context->context->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        throw RedisFailure(unreachable + ": " + std::strerror(error ? error : errno));
    // The bounds are installed before the first command, so SELECT's reply is already bounded.
    context->bounds.install(context->context->reader);

    const auto deadline = settings.replyDeadline;
    std::unique_ptr<RedisClient> client(new RedisClient(std::move(context), std::move(settings)));
    // SELECT gets at most the connect timeout and doubles as the check that the server answers.
    // The caller's deadline is restored afterwards: with 5000 and 15000 ms, SELECT has 5 s and
    // later commands 15 s.
    client->m_settings.replyDeadline = std::min(deadline, client->m_settings.connectTimeout);
    const Reply selected = client->command({"SELECT", std::to_string(address.db)});
    client->m_settings.replyDeadline = deadline;
    // Ordinary error replies arrive as an Error Reply; only 'not now' errors were already thrown
    // by exchange.
    if (selected.isError())
        throw RedisFailure("the queue's server refused database " + std::to_string(address.db) +
                           ": " + selected.text);
    return client;
}

std::vector<Reply> RedisClient::exchange(std::size_t count) {
    Context& c = *m_context;
    // One deadline covers both writing every queued command and reading all `count` replies.
    const auto deadline = Clock::now() + m_settings.replyDeadline;
    const std::string late = "sent no whole reply within " + seconds(m_settings.replyDeadline);
    // redisBufferWrite sends what the socket takes and sets done once the output buffer is empty;
    // until then the loop waits for room.
    for (int done = 0; !done;) {
        if (redisBufferWrite(c.context, &done) != REDIS_OK)
            c.fail("the connection to the queue's server failed");
        if (!done) c.waitFor(POLLOUT, deadline, m_settings, late.c_str());
    }
    std::vector<Reply> replies;
    replies.reserve(count);
    c.bounds.reset();
    // Replies already whole in the reader are taken first. Only when none is whole does the loop
    // check the bounds, wait and read more bytes.
    while (replies.size() < count) {
        void* raw = nullptr;
        // A reader failure leaves the stream out of step, so the connection is marked broken. The
        // bounds' reason is used if a hook refused.
        if (redisGetReplyFromReader(c.context, &raw) != REDIS_OK) {
            c.broken = true;
            if (c.bounds.exceeded)
                throw RedisBadReply("the queue's server at " + c.where + " sent " +
                                    c.bounds.exceeded);
            throw RedisBadReply("the queue's server at " + c.where + " sent what is not a reply (" +
                                c.context->errstr + ")");
        }
        if (raw) {
            OwnedReply owned(raw);
            std::optional<Reply> reply = copy(static_cast<redisReply*>(raw), 0);
            if (!reply) {
                c.broken = true;
                throw RedisBadReply("the queue's server at " + c.where +
                                    " sent a reply nested deeper than the queue's steps ever "
                                    "answer");
            }
            replies.push_back(std::move(*reply));
            // Resetting after each reply makes the bounds apply per reply, not per pipeline.
            c.bounds.reset();
            continue;
        }
        // Checked before waiting, so a string announced too large is refused before its body is
        // read.
        if (ReplyBounds::overflowing(c.context->reader)) {
            c.broken = true;
            throw RedisBadReply("the queue's server at " + c.where +
                                " sent a reply larger than the queue's steps ever answer");
        }
        c.waitFor(POLLIN, deadline, m_settings, late.c_str());
        if (redisBufferRead(c.context) != REDIS_OK)
            c.fail("the connection to the queue's server failed");
    }
    // Checked only after every reply is read, so the connection stays in step and can be asked
    // again. One 'not now' reply throws for the whole pipeline.
    for (const Reply& reply : replies) {
        if (reply.isError() && meansUnavailable(reply.text))
            throw RedisUnavailable("the queue's server at " + c.where +
                                   " is not available: " + reply.text);
    }
    return replies;
}

Reply RedisClient::command(const std::vector<std::string_view>& arguments) {
    // A broken connection may still owe an old reply, so it is never reused.
    if (m_context->broken) throw RedisFailure("the connection to the queue's server was lost");
    std::vector<const char*> pointers;
    std::vector<std::size_t> lengths;
    pointers.reserve(arguments.size());
    lengths.reserve(arguments.size());
    for (std::string_view argument : arguments) {
        pointers.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    // hiredis formats the command into its output buffer from pointers and lengths, so arguments
    // may hold any bytes, zeros included.
    if (redisAppendCommandArgv(m_context->context, static_cast<int>(arguments.size()),
                               pointers.data(), lengths.data()) != REDIS_OK)
        m_context->fail("the queue's server's connection failed");
    return std::move(exchange(1).front());
}

std::vector<Reply> RedisClient::pipeline(const std::vector<std::vector<std::string>>& commands) {
    if (m_context->broken) throw RedisFailure("the connection to the queue's server was lost");
    // Every command is queued before any is sent, so all go in one write and exchange reads one
    // reply each, in order. An empty list sends nothing and returns no replies.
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
    return exchange(commands.size());
}

std::vector<Reply> readReplies(std::string_view bytes, std::string& error) {
    std::vector<Reply> replies;
    ReplyBounds bounds;  // outlives the reader, which frees an unfinished reply through it
    redisReader* reader = redisReaderCreate();
    if (!reader) {
        error = "no memory for a reader";
        return replies;
    }
    struct Free {
        redisReader* reader;
        ~Free() { redisReaderFree(reader); }
    } free{reader};
    bounds.install(reader);
    // Feeds all the bytes at once, then takes whole replies until they run out or reading fails.
    if (redisReaderFeed(reader, bytes.data(), bytes.size()) != REDIS_OK) {
        error = reader->errstr;
        return replies;
    }
    for (;;) {
        void* raw = nullptr;
        if (redisReaderGetReply(reader, &raw) != REDIS_OK) {
            error = bounds.exceeded ? bounds.exceeded : reader->errstr;
            return replies;
        }
        if (!raw) {  // the rest is an unfinished reply
            // An unfinished tail is not an error unless it already exceeds the bounds; the replies
            // read before it are returned either way.
            if (ReplyBounds::overflowing(reader)) error = "a reply larger than the bounds";
            return replies;
        }
        OwnedReply owned(raw);
        std::optional<Reply> reply = copy(static_cast<redisReply*>(raw), 0);
        if (!reply) {
            error = "a reply nested too deeply";
            return replies;
        }
        replies.push_back(std::move(*reply));
        bounds.reset();
    }
}

}  // namespace sowmere::redis
