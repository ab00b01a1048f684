// A real redis-server for a test: on a free loopback port, its files in a temporary folder,
// append-only persistence on (written out each second, and whole when it stops), stopped (and its
// files removed) with the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "httpserver/HttpTestServer.h"
#include "redis/RedisClient.h"
#include "support/TempDir.h"

extern char** environ;

namespace sowmere::testing {

class RedisServer {
public:
    // `settings` are more of the server's options, "--name value" each.
    explicit RedisServer(std::vector<std::string> settings = {})
        : m_settings(std::move(settings)), m_port(HttpTestServer::closedPort()) {
        start();
    }
    ~RedisServer() { stop(); }
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // The queue address of batch `name` on this server.
    std::string url(const std::string& name, int db = 0) const {
        return "redis://127.0.0.1:" + std::to_string(m_port) + "/" +
               (db ? std::to_string(db) + "/" : "") + name;
    }
    redis::QueueAddress address(const std::string& name = "test") const {
        redis::QueueAddress a;
        a.host = "127.0.0.1";
        a.port = m_port;
        a.name = name;
        return a;
    }

    // Stops the server (SIGTERM: it writes its append-only file and exits) and waits for it.
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // Starts the server again on the same port and folder; what it had persisted comes back.
    void restart() {
        stop();
        start();
    }

private:
    void start() {
        const std::string port = std::to_string(m_port);
        const std::string dir = m_dir.path();
        std::vector<std::string> arguments = {"redis-server",
                                              "--port",
                                              port,
                                              "--bind",
                                              "127.0.0.1",
                                              "--dir",
                                              dir,
                                              "--appendonly",
                                              "yes",
                                              "--appendfsync",
                                              "always",
                                              "--save",
                                              "",
                                              "--daemonize",
                                              "no",
                                              "--logfile",
                                              dir + "/redis.log"};
        arguments.insert(arguments.end(), m_settings.begin(), m_settings.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "redis-server", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("redis-server could not be started (is it installed?)");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            try {
                auto client = redis::RedisClient::connect(address(), std::chrono::seconds(1));
                if (client->command({"PING"}).text == "PONG") return;
            } catch (const redis::RedisFailure&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        throw std::runtime_error("redis-server did not answer within 10 s: see " + dir +
                                 "/redis.log");
    }

    TempDir m_dir;
    std::vector<std::string> m_settings;
    std::uint16_t m_port;
    pid_t m_pid = -1;
};

}  // namespace sowmere::testing
