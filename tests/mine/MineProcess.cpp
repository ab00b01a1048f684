/*
 * Runs the mine executable as a child process against a local HTTP server. ScratchDir makes a
 * unique temporary directory and removes it, with everything in it, on destruction.
 * runMineExecutable spawns the program inside that directory with stdin from a file and stdout and
 * stderr captured to hidden files, waits for it, and returns its exit status and both outputs.
 * EngineSite owns an HttpTestServer, points the child at it through http_proxy, counts the
 * requests of each run, can signal the child at a chosen request, and lets a test answer a request
 * before the default site does.
 */
#include "MineProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace sowmere::mine::testing {

ScratchDir::ScratchDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a mutable copy; data() of a
    // non-const string is writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "sowmere-mine-XXXXXX");
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchDir::~ScratchDir() {
    // Errors are swallowed so that the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string ScratchDir::read(std::string_view name) const {
    std::ifstream in(m_path / name, std::ios::binary);
    // Reads the whole file as raw bytes; a missing file yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
    // Truncates, so any earlier content with this name is replaced.
    std::ofstream out(m_path / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

MineResult runMineExecutable(const std::vector<std::string>& args, const std::string& workDir,
                             const std::vector<std::string>& environment,
                             const std::string& stdinPath, std::atomic<pid_t>* child) {
    const std::string outPath = workDir + "/.stdout";
    const std::string errPath = workDir + "/.stderr";

    // argv[0] is the compiled-in path, which posix_spawn also uses as the program to run; there is
    // no PATH lookup.
    std::vector<std::string> argStrings{SOWMERE_MINE_EXE};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers stay valid because argStrings is not changed after this point.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The proxy variables of the caller never leak in: only those the test names.
    std::vector<std::string> envStrings;
    // The filter ignores case and matches any name containing "proxy": http_proxy, HTTPS_PROXY and
    // no_proxy are all dropped.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("proxy") != std::string::npos) continue;
        envStrings.emplace_back(entry);
    }
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in order, so the three files are opened before the chdir. Their paths
    // already include workDir.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(spawned));
    // Publishing the pid lets EngineSite's server thread signal the child. It is reset to 0 after
    // the wait so that no signal can go to a reaped pid.
    if (child != nullptr) child->store(pid);

    int status = 0;
    // The wait is retried when a signal interrupts it; any other error leaves the loop.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (child != nullptr) child->store(0);

    MineResult result;
    // A child killed by a signal reports 128 plus the signal number, as shells do; SIGTERM (15)
    // gives 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    // The capture files are removed so that they do not appear among the scratch directory's
    // contents.
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

EngineSite::EngineSite() {
    m_server.setDefaultHandler([this](const sowmere::testing::HttpRequest& request) {
        // Requests are numbered from 1, so an m_signalAt of 0 never matches and means no signal.
        const std::size_t n = ++m_requestCount;
        if (n == m_signalAt.load() && m_child.load() != 0) ::kill(m_child.load(), m_signal.load());
        sowmere::testing::HttpResponse response;
        response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        // The override is asked first; a nullopt from it falls through to the site.
        if (m_override) {
            if (auto body = m_override(request)) {
                response.body = *body;
                return response;
            }
        }
        // The host is passed too, because requests sent through the proxy keep the real engine
        // host names.
        const auto reply = m_site.answer(request.pathWithQuery(), request.host);
        response.status = reply.status;
        response.body = reply.body;
        return response;
    });
}

void EngineSite::signalAtRequest(std::size_t n, int signalNumber) {
    m_signal = signalNumber;
    m_signalAt = n;
}

void EngineSite::override(
    std::function<std::optional<std::string>(const sowmere::testing::HttpRequest&)> answer) {
    m_override = std::move(answer);
}

MineResult EngineSite::run(const std::vector<std::string>& args, const ScratchDir& dir,
                           const std::string& stdinPath) {
    // Counting restarts at zero so that signalAtRequest counts from this run's first request.
    // Clearing m_signalAt afterwards makes a signal fire in at most one run.
    m_requestCount = 0;
    MineResult result = runMineExecutable(args, dir.root().string(),
                                          {"http_proxy=" + m_server.origin()}, stdinPath, &m_child);
    m_signalAt = 0;
    return result;
}

std::vector<std::string> EngineSite::requests() const {
    std::vector<std::string> out;
    // Entries are formatted as "host path?query", in the order the server recorded them.
    for (const auto& r : m_server.requests()) out.push_back(r.host + " " + r.pathWithQuery());
    return out;
}

}  // namespace sowmere::mine::testing
