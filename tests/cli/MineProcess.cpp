/*
 * Spawns a program as a child process with a working directory, standard input and environment
 * chosen by the test, waits for it and returns its exit status and what it wrote.
 * runMineExecutable and runShell only put the executable path or /bin/sh -c in front of the
 * arguments and hand over to runProgram. runProgram captures output through files in the working
 * directory or, on request, through a pseudo-terminal that a second thread drains. EngineSite
 * pairs this with a loopback HTTP server that the child reaches as its http_proxy; the server
 * answers with DevSite pages or a test's override. The child's process id is shared through an
 * atomic that runProgram sets after the spawn and clears after the wait, so the request handler
 * and a timer thread can signal the child only while it runs.
 */
#include "MineProcess.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

// The calling process's environment, copied below as the base of the child's.
extern char** environ;

namespace sowmere::cli::testing {

MineResult runMineExecutable(const std::vector<std::string>& args, const std::string& workDir,
                             const std::vector<std::string>& environment,
                             const std::string& stdinPath, std::atomic<pid_t>* child,
                             bool stderrOnTerminal, bool stdoutOnTerminal) {
    // The executable's path comes first as argv[0]; runProgram also gives argv[0] to posix_spawn
    // as the file to run, and posix_spawn does not search PATH, so it must be a path.
    std::vector<std::string> argStrings{SOWMERE_MINE_EXE};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    return runProgram(argStrings, workDir, environment, stdinPath, child, stderrOnTerminal,
                      stdoutOnTerminal);
}

MineResult runShell(const std::string& script, const std::string& workDir,
                    const std::vector<std::string>& environment) {
    // No process id is published, so nothing can signal the script, and its standard input is
    // empty.
    return runProgram({"/bin/sh", "-c", script}, workDir, environment, "/dev/null", nullptr);
}

MineResult runProgram(std::vector<std::string> argStrings, const std::string& workDir,
                      const std::vector<std::string>& environment, const std::string& stdinPath,
                      std::atomic<pid_t>* child, bool stderrOnTerminal, bool stdoutOnTerminal) {
    // Both files live in the working directory under fixed names, so files of those names there
    // are overwritten and then removed.
    const std::string outPath = workDir + "/.stdout";
    const std::string errPath = workDir + "/.stderr";

    std::vector<char*> argv;
    // argStrings is taken by value so that data() gives writable char pointers; the vector, a
    // local, outlives the spawn that reads them.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The proxy variables of the caller never leak in: only those the test names. A variable
    // the test names replaces the caller's.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // The name keeps its '=', so the prefix test below matches whole names only: "PATH="
        // matches "PATH=/bin" but not "PATHS=x". HTTP_PROXY=... lowercases to "http_proxy=" and is
        // dropped.
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("proxy") != std::string::npos) continue;
        const bool replaced =
            std::any_of(environment.begin(), environment.end(),
                        [&](const std::string& v) { return v.starts_with(name); });
        if (!replaced) envStrings.emplace_back(entry);
    }
    // The test's own variables go last and are not filtered, so a proxy the test names does reach
    // the child.
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    // Nor does the user's profile file: unless the test names a configuration home, the command
    // gets an empty one and runs with the built-in engines.
    if (std::none_of(environment.begin(), environment.end(),
                     [](const std::string& v) { return v.starts_with("XDG_CONFIG_HOME="); })) {
        std::erase_if(envStrings,
                      [](const std::string& v) { return v.starts_with("XDG_CONFIG_HOME="); });
        envStrings.push_back("XDG_CONFIG_HOME=" + workDir + "/.config");
    }
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // A terminal for standard error: the pseudo-terminal's other side is read while the program
    // runs, so that it never blocks on a full terminal.
    int master = -1;
    int slave = -1;
    std::string terminalOutput;
    std::thread terminalReader;
    if (stderrOnTerminal) {
        winsize size{};  // a terminal of 80 columns, the most common and the progress line's
        size.ws_row = 24;
        size.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            throw std::runtime_error("openpty failed");
        }
        termios modes{};
        tcgetattr(slave, &modes);
        cfmakeraw(&modes);  // the bytes as written, no CR added before LF
        tcsetattr(slave, TCSANOW, &modes);
        // stdoutOnTerminal is read only inside this branch: without a terminal for standard error,
        // standard output still goes to the file.
        posix_spawn_file_actions_adddup2(&actions, slave, 2);
        if (stdoutOnTerminal) posix_spawn_file_actions_adddup2(&actions, slave, 1);
        // terminalOutput is written only by this thread and read only after the join, so it needs
        // no lock.
        terminalReader = std::thread([master, &terminalOutput] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
                terminalOutput.append(buffer, static_cast<std::size_t>(n));
            }
        });
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    // Added after the opens, so relative capture paths resolve against the caller's directory
    // while the program itself starts in workDir.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(spawned));
    // From here on, EngineSite's handler and timer, which wait for a nonzero id, may signal the
    // child.
    if (child != nullptr) child->store(pid);

    // The parent's copy of the slave must close; otherwise a slave descriptor outlives the child,
    // the reader's read never fails and the join below never returns.
    if (slave >= 0) ::close(slave);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared right after the wait so that a late request or timer finds 0 and sends no signal to
    // a reaped, possibly reused, process id.
    if (child != nullptr) child->store(0);
    if (terminalReader.joinable()) {
        terminalReader.join();  // the read ends once the last writer has gone
        ::close(master);
    }

    MineResult result;
    // A program killed by SIGTERM (15) reports 143, in the shell's manner; exit(2) reports 2.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    result.out = slurp(outPath);
    result.err = stderrOnTerminal ? terminalOutput : slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

// The handler counts every request and sends the armed signal before answering, so the child gets
// it while it waits. It then answers with the override's body if the override gives one, else with
// the DevSite page for the path, host and Referer.
EngineSite::EngineSite() {
    m_server.setDefaultHandler([this](const sowmere::testing::HttpRequest& request) {
        // Pre-increment makes the count 1-based and run resets it to 0, so the first request is n
        // = 1 and an m_signalAt of 0 never matches.
        const std::size_t n = ++m_requestCount;
        if (n == m_signalAt.load()) {
            // The child can ask before its parent has noted its process id: wait for it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (m_child.load() == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // If no id arrived within the 5 seconds, no signal is sent and the request is answered
            // as usual.
            if (m_child.load() != 0) ::kill(m_child.load(), m_signal.load());
        }
        sowmere::testing::HttpResponse response;
        response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        if (m_override) {
            if (auto body = m_override(request)) {
                response.body = *body;
                return response;
            }
        }
        const auto reply =
            m_site.answer(request.pathWithQuery(), request.host, request.header("Referer"));
        response.status = reply.status;
        response.body = reply.body;
        return response;
    });
}

// Only records the delay and signal; run starts the timer, and a delay of 0 or less means no
// timer.
void EngineSite::signalAfter(int ms, int signalNumber) {
    m_signalAfterMs = ms;
    m_timedSignal = signalNumber;
}

// The signal is stored before the request index, so a handler that sees the new index also sees
// its signal.
void EngineSite::signalAtRequest(std::size_t n, int signalNumber) {
    m_signal = signalNumber;
    m_signalAt = n;
}

// run does not clear the override, so it holds for every later run of this site.
void EngineSite::override(
    std::function<std::optional<std::string>(const sowmere::testing::HttpRequest&)> answer) {
    m_override = std::move(answer);
}

MineResult EngineSite::run(const std::vector<std::string>& args, const ScratchDir& dir,
                           const std::string& stdinPath) {
    // Restarting the count makes signalAtRequest's index count from this run's first request.
    m_requestCount = 0;
    std::thread timer;
    if (m_signalAfterMs > 0) {
        // The delay counts from when the child's id appears, not from this call; the thread gives
        // up after 10 seconds without the id, and it sends nothing if the child has already ended.
        timer = std::thread([this, ms = m_signalAfterMs, sig = m_timedSignal] {
            const auto start = std::chrono::steady_clock::now();
            while (m_child.load() == 0) {
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (const pid_t pid = m_child.load(); pid != 0) ::kill(pid, sig);
        });
    }
    // Only http_proxy is added, so runProgram drops the caller's proxy variables and points the
    // configuration home at the scratch directory's .config.
    MineResult result =
        runMineExecutable(args, dir.root().string(), {"http_proxy=" + m_server.origin()}, stdinPath,
                          &m_child, m_terminal, m_stdoutTerminal);
    // Joined before the resets, since the thread captured this and reads m_child.
    if (timer.joinable()) timer.join();
    // m_signal, m_timedSignal and m_override keep their values; the signals stay inert until an
    // index or a delay is armed again.
    m_signalAt = 0;
    m_signalAfterMs = 0;
    m_terminal = false;
    m_stdoutTerminal = false;
    return result;
}

std::vector<std::string> EngineSite::requests() const {
    std::vector<std::string> out;
    for (const auto& r : m_server.requests()) out.push_back(r.host + " " + r.pathWithQuery());
    return out;
}

}  // namespace sowmere::cli::testing
