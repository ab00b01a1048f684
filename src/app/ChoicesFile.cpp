/*
 * Loads and saves the window choices under a settings folder. The constructor fixes the path once:
 * an empty folder leaves it empty, so load and save do nothing. Load reads the whole file and
 * hands the bytes to parseChoices. Save formats the choices, makes any missing folders, then
 * writes through a FileReplacement that takes effect only on commit.
 */
#include "app/ChoicesFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "app/ChoicesText.h"
#include "files/FileReplacement.h"
#include "files/ReadFile.h"

namespace sowmere::app {
namespace {

// Like mkdir -p, every folder made owner-only as settings folders are.
bool makeDirectories(const std::string& path) {
    // The search starts at 1 so that the root slash of an absolute path gives no prefix. For
    // "/a/b" the prefixes are "/a" and then "/a/b", after which npos ends the loop.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

ChoicesFile::ChoicesFile(std::string directory) : m_directory(std::move(directory)) {
    if (!m_directory.empty()) m_path = m_directory + "/window.txt";
}

std::optional<mining::WindowChoices> ChoicesFile::load() const {
    if (m_path.empty()) return std::nullopt;
    const files::Result<std::string> read = files::readFile(m_path);
    if (!read) return std::nullopt;
    return parseChoices(*read);
}

bool ChoicesFile::save(const mining::WindowChoices& choices) const {
    if (m_path.empty() || !makeDirectories(m_directory)) return false;
    std::string bytes = formatChoices(choices);
    // Dropping only the seeds keeps the file within what a read accepts, so the other choices
    // still load.
    if (bytes.size() > files::kMaxReadBytes) {
        mining::WindowChoices withoutSeeds = choices;
        withoutSeeds.seeds.clear();
        bytes = formatChoices(withoutSeeds);
    }
    files::FileReplacement file(m_path, files::FileReplacement::Access::Ordinary);
    if (!file.write(bytes)) return false;
    return file.commit().ok();
}

}  // namespace sowmere::app
