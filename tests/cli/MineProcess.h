// Runs the real sowmere-mine (or any program) for the command's tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DevSite.h"
#include "httpserver/HttpTestServer.h"
#include "support/TempDir.h"

namespace sowmere::cli::testing {

using ScratchDir = sowmere::testing::TempDir;

// What a run of the real executable left.
struct MineResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// The development server's engine pages on a loopback server that the executable reaches as
// its proxy. Can send a signal to the running executable when a given request arrives, and
// let a test answer some requests itself.
class EngineSite {
public:
    EngineSite();

    // Runs the executable with `args` in `dir`, with http_proxy set to this server.
    MineResult run(const std::vector<std::string>& args, const ScratchDir& dir,
                   const std::string& stdinPath = "/dev/null");

    // The `n`th request (1-based) of the next run sends `signalNumber` to the executable while it
    // waits for the answer; 0: none.
    void signalAtRequest(std::size_t n, int signalNumber);
    // The next run gets `signalNumber` `ms` milliseconds after it started.
    void signalAfter(int ms, int signalNumber);
    // The next run's standard error is a terminal; what it shows is in MineResult::err.
    void stderrOnTerminal(bool on) { m_terminal = on; }
    // The next run's standard output is that terminal too (rows and progress interleaved in
    // MineResult::err).
    void stdoutOnTerminal(bool on) { m_stdoutTerminal = on; }
    // Answers the requests for which it gives a body (UTF-8) instead of the site's page.
    void override(
        std::function<std::optional<std::string>(const sowmere::testing::HttpRequest&)> answer);

    // "host path?query" of every request so far, in order of arrival.
    std::vector<std::string> requests() const;
    void clearRequests() { m_server.clearRequests(); }
    std::string origin() const { return m_server.origin(); }

private:
    devserver::DevSite m_site{"maker.invalid", ""};
    sowmere::testing::HttpTestServer m_server;
    std::atomic<pid_t> m_child{0};
    std::atomic<std::size_t> m_requestCount{0};
    std::atomic<std::size_t> m_signalAt{0};
    std::atomic<int> m_signal{0};
    int m_signalAfterMs = 0;
    int m_timedSignal = 0;
    bool m_terminal = false;
    bool m_stdoutTerminal = false;
    std::function<std::optional<std::string>(const sowmere::testing::HttpRequest&)> m_override;
};

// Runs the executable with the given environment additions; stdout and stderr captured.
MineResult runMineExecutable(const std::vector<std::string>& args, const std::string& workDir,
                             const std::vector<std::string>& environment,
                             const std::string& stdinPath, std::atomic<pid_t>* child = nullptr,
                             bool stderrOnTerminal = false, bool stdoutOnTerminal = false);

// Runs any program the same way.
MineResult runProgram(std::vector<std::string> argv, const std::string& workDir,
                      const std::vector<std::string>& environment, const std::string& stdinPath,
                      std::atomic<pid_t>* child, bool stderrOnTerminal = false,
                      bool stdoutOnTerminal = false);
// Runs a POSIX shell script in `workDir`.
MineResult runShell(const std::string& script, const std::string& workDir,
                    const std::vector<std::string>& environment);

}  // namespace sowmere::cli::testing
