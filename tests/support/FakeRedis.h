// A hostile or unwell Redis server on loopback for a test: each command the client sends is
// answered as the test's script says (any bytes, sent at once or dripped), or passed on to a real
// server behind it and its reply sent back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "redis/QueueAddress.h"
#include "redis/RedisClient.h"

namespace sowmere::testing {

// One acceptor thread takes connections, and each connection gets its own thread that parses
// commands, asks the script and writes the answer. Commands the script does not answer go through
// that connection's own client to the server behind.
class FakeRedis {
public:
    struct Answer {
        std::string bytes;
        // Each byte after the pause, when it is not zero: a server that answers a byte at a time.
        std::chrono::milliseconds drip{0};
    };
    // The answer to the n-th command (counted from 0 over every connection), or nothing to pass
    // the command on to the server behind.
    using Script =
        std::function<std::optional<Answer>(const std::vector<std::string>& command, int n)>;

    explicit FakeRedis(Script script, std::optional<redis::QueueAddress> behind = std::nullopt)
        : m_script(std::move(script)), m_behind(std::move(behind)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free loopback port and
        // getsockname reads it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("the fake Redis server could not listen");
        m_port = ntohs(address.sin_port);
        // The acceptor starts only after m_port is set.
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~FakeRedis() {
        // The stop flag is set before the listener is shut down, so accept's resulting failure, or
        // a connection accepted during shutdown, ends the loop. The acceptor is joined before the
        // lock is taken, so no connection can be added afterwards. Shutting each socket down wakes
        // its blocked recv. Holding the lock while joining cannot deadlock, because serve never
        // takes it.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listener);
        std::lock_guard lock(m_mutex);
        for (auto& c : m_connections) ::shutdown(c.fd, SHUT_RDWR);
        for (auto& c : m_connections) c.thread.join();
        for (auto& c : m_connections) ::close(c.fd);
    }
    FakeRedis(const FakeRedis&) = delete;
    FakeRedis& operator=(const FakeRedis&) = delete;

    std::uint16_t port() const { return m_port; }
    redis::QueueAddress address(const std::string& name = "test") const {
        redis::QueueAddress a;
        a.host = "127.0.0.1";
        a.port = m_port;
        a.name = name;
        return a;
    }
    std::string url(const std::string& name) const {
        return "redis://127.0.0.1:" + std::to_string(m_port) + "/" + name;
    }
    // Every command parsed so far on any connection, including those passed on to the server
    // behind.
    int commands() const { return m_count; }

    // A reply in the protocol's bytes, as a server writes it.
    static std::string encode(const redis::Reply& reply) {
        using Kind = redis::Reply::Kind;
        // Nil is written as a null bulk string, and text as a bulk string with its byte length, so
        // Text "ok" gives "$2\r\nok\r\n". Arrays encode their elements recursively after the
        // count.
        switch (reply.kind) {
            case Kind::Nil:
                return "$-1\r\n";
            case Kind::Integer:
                return ":" + std::to_string(reply.integer) + "\r\n";
            case Kind::Status:
                return "+" + reply.text + "\r\n";
            case Kind::Error:
                return "-" + reply.text + "\r\n";
            case Kind::Text:
                return "$" + std::to_string(reply.text.size()) + "\r\n" + reply.text + "\r\n";
            case Kind::Array: {
                std::string out = "*" + std::to_string(reply.elements.size()) + "\r\n";
                for (const auto& element : reply.elements) out += encode(element);
                return out;
            }
        }
        // Reached only for a kind value outside the cases above.
        return {};
    }

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
    };

    // One whole command at the front of `buffer`, taken out of it.
    static std::optional<std::vector<std::string>> takeCommand(std::string& buffer) {
        // Only the array-of-bulk-strings form is parsed. If the command is incomplete, nothing is
        // erased, so the next recv can complete it. For example, "*1\r\n$4\r\nPING\r\n" gives
        // {"PING"} and removes 4 + 4 + 6 = 14 bytes.
        std::size_t at = 0;
        auto number = [&](char kind) -> std::optional<long long> {
            if (at >= buffer.size() || buffer[at] != kind) return std::nullopt;
            const std::size_t end = buffer.find("\r\n", at);
            if (end == std::string::npos) return std::nullopt;
            const long long n = std::stoll(buffer.substr(at + 1, end - at - 1));
            at = end + 2;
            return n;
        };
        const auto count = number('*');
        if (!count) return std::nullopt;
        std::vector<std::string> command;
        for (long long i = 0; i < *count; ++i) {
            const auto size = number('$');
            // The + 2 requires the CRLF after the payload to be in the buffer already.
            if (!size || at + static_cast<std::size_t>(*size) + 2 > buffer.size())
                return std::nullopt;
            command.push_back(buffer.substr(at, static_cast<std::size_t>(*size)));
            at += static_cast<std::size_t>(*size) + 2;
        }
        buffer.erase(0, at);
        return command;
    }

    void acceptLoop() {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0 || m_stopping) {
                if (fd >= 0) ::close(fd);
                return;
            }
            // The lock keeps the destructor from walking the list while it grows. std::list keeps
            // each element in place, so the reference stays valid for the thread's lifetime.
            std::lock_guard lock(m_mutex);
            auto& c = m_connections.emplace_back();
            c.fd = fd;
            c.thread = std::thread([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        // Connected lazily, on the first command passed on, with a 5 s timeout, and kept for the
        // rest of this connection.
        std::unique_ptr<redis::RedisClient> behind;
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(got));
            while (auto command = takeCommand(buffer)) {
                // The atomic post-increment gives each command a distinct index across all
                // connections, in the order the threads take them.
                std::optional<Answer> answer = m_script(*command, m_count++);
                if (!answer) {
                    try {
                        if (!behind)
                            behind =
                                redis::RedisClient::connect(*m_behind, std::chrono::seconds(5));
                        std::vector<std::string_view> args(command->begin(), command->end());
                        answer = Answer{encode(behind->command(args))};
                    } catch (const std::exception&) {
                        // If relaying fails, the client gets no reply and this thread ends. The
                        // socket stays open until the destructor closes it.
                        return;
                    }
                }
                if (answer->drip.count() == 0) {
                    if (!sendAll(fd, answer->bytes)) return;
                    continue;
                }
                for (char byte : answer->bytes) {
                    // The pause before each byte is slept in 10 ms slices that check the stop
                    // flag, so the destructor never waits out a long drip. Pauses round up to
                    // whole slices, so a 25 ms drip sleeps 30 ms.
                    for (auto slept = std::chrono::milliseconds(0); slept < answer->drip;
                         slept += std::chrono::milliseconds(10)) {
                        if (m_stopping) return;
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    if (!sendAll(fd, std::string(1, byte))) return;
                }
            }
        }
    }

    // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
    // failed send instead of SIGPIPE, and the false result ends serve.
    static bool sendAll(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    Script m_script;
    std::optional<redis::QueueAddress> m_behind;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    // Atomic because the destructor writes it while the connection threads read it.
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_count{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::list<Connection> m_connections;
};

}  // namespace sowmere::testing
