/*
 * Runs the two profile modes that mine nothing: the built-in engine profiles written out as a
 * profile file, and one engine's profile checked against a page saved on disk. Each returns an
 * exit status, and a file or write error is turned into a usage message.
 */
#include "cli/command/ProfileCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "files/ReadFile.h"
#include "net/PageFetcher.h"
#include "profiles/ProfileCheck.h"
#include "profiles/ProfileFile.h"
#include "text/CodePage.h"

namespace sowmere::cli {

std::string programDirectory() {
    // readlink adds no terminator, and a result that fills the whole buffer may be cut short, so
    // it counts as failure and yields an empty directory.
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    // Keeps the trailing slash, so /usr/bin/sowmere-mine gives /usr/bin/; a path with no slash
    // gives an empty string, since npos + 1 is 0.
    return path.substr(0, path.rfind('/') + 1);
}

int dumpBuiltinProfiles(const Options& options, Streams& streams) {
    const std::string file = profiles::dumpProfiles(harvest::builtinEngines());
    if (options.outputPath.empty()) {
        if (const files::Status e = streams.out.write(file); !e) {
            return usage(streams,
                         "cannot write standard output: " + reason(e.error().errorNumber()));
        }
        return kExitFinished;
    }
    // An existing file may be a repaired profile: replaced only when asked.
    const int fd =
        ::open(options.outputPath.c_str(),
               O_WRONLY | O_CREAT | O_CLOEXEC | (options.overwrite ? O_TRUNC : O_EXCL), 0666);
    if (fd < 0) {
        return usage(streams, "cannot write " + options.outputPath + ": " + reason(errno) +
                                  (errno == EEXIST ? " (it may be a repaired profile; --overwrite, "
                                                     "or -O FILE, replaces it)"
                                                   : ""));
    }
    OutputFile out;
    out.useStream(fd, options.outputPath);
    const files::Status e = out.write(file);
    ::close(fd);
    if (!e) {
        ::unlink(options.outputPath.c_str());
        return usage(streams,
                     "cannot write " + options.outputPath + ": " + reason(e.error().errorNumber()));
    }
    return kExitFinished;
}

int checkProfile(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                 Streams& streams) {
    // Engine names in any letter case, as with --engines.
    std::string name = options.checkProfile[0];
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string& pagePath = options.checkProfile[1];
    const auto engine =
        std::find_if(engines.begin(), engines.end(), [&](const auto& e) { return e.name == name; });
    if (engine == engines.end()) {
        std::string known;
        for (const auto& e : engines) known += (known.empty() ? "" : ",") + e.name;
        return usage(streams,
                     "unknown engine '" + options.checkProfile[0] + "' (known: " + known + ")");
    }
    // Capped at the fetcher's body limit.
    const auto page = files::readFile(pagePath, net::FetchLimits{}.maxBodyBytes);
    if (!page) return usage(streams, page.error().describe());
    std::optional<text::Text> keyword;
    if (options.checkProfile.size() > 2) keyword = text::utf8ToLocal(options.checkProfile[2]);

    // A saved dropdown answer is read as the dropdown reads it, its bytes as they came.
    if (profiles::looksLikeDropdownAnswer(engine->profile, *page)) {
        if (const files::Status e = streams.out.write(
                "answer " + pagePath + "\n" + profiles::describeDropdownCheck(*engine, *page));
            !e) {
            return usage(streams,
                         "cannot write standard output: " + reason(e.error().errorNumber()));
        }
        return kExitFinished;
    }
    // Any other page goes from bytes to text, then from UTF-8 to the local code page, before it is
    // checked.
    const text::Text gbkPage = text::utf8ToLocal(text::bytesToText(*page));
    const profiles::PageCheck check = profiles::checkPage(engine->profile, gbkPage, keyword);
    if (const files::Status e = streams.out.write("page " + pagePath + "\n" +
                                                  profiles::describeCheck(*engine, check, keyword));
        !e) {
        return usage(streams, "cannot write standard output: " + reason(e.error().errorNumber()));
    }
    return kExitFinished;
}

}  // namespace sowmere::cli
