/*
 * Picks, once at start-up, the folder that holds Config.ini and receives the exports, and turns
 * that choice into the export folder with the label its messages use. chooseFileLocation tries to
 * create a real file in the program's folder. If that fails and a per-user folder is known, it
 * creates that folder's path owner-only and keeps the program's folder as the settings fallback.
 * exportFolder then reads only the fields that choice set.
 */
#include "app/FileLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "text/CodePage.h"

namespace sowmere::app {
namespace {

// Like mkdir -p, but every folder it makes is owner-only.
void makeOwnerOnlyDirectories(const std::string& path) {
    // The search starts at index 1 so that the leading slash of an absolute path gives no empty
    // prefix. For "/home/u/x" the prefixes are "/home", "/home/u", then the whole path once find
    // returns npos.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // An existing folder passes via EEXIST and keeps its own mode; any other failure stops the
        // walk, since deeper folders could not be made either.
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

}  // namespace

FileLocation::FileLocation(std::string directory) : FileLocation(std::move(directory), true) {}

FileLocation::FileLocation(std::string directory, bool besideProgram, std::string settingsFallback)
    : directory(std::move(directory)),
      besideProgram(besideProgram),
      settingsFallback(std::move(settingsFallback)) {}

mining::ExportFolder FileLocation::exportFolder() const {
    if (besideProgram) return mining::ExportFolder(directory);
    if (!exportDirectory.empty()) {
        return mining::ExportFolder(
            exportDirectory,
            text::utf8ToLocal("用户文档目录 ") + text::utf8ToLocal(exportDirectory), true);
    }
    return mining::ExportFolder(directory,
                                text::utf8ToLocal("用户数据目录 ") + text::utf8ToLocal(directory));
}

bool canCreateFilesIn(const std::string& directory) {
    // mkstemp rewrites the six X's in place, which is why the writable data() buffer is passed.
    std::string probe = directory + "/.sowmere-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

FileLocation chooseFileLocation(const std::string& programDirectory,
                                const std::string& perUserDirectory,
                                const std::string& documentsDirectory) {
    // With no per-user folder known, the program's folder is kept even when nothing can be created
    // there.
    if (perUserDirectory.empty() || canCreateFilesIn(programDirectory)) {
        return FileLocation(programDirectory, true);
    }
    makeOwnerOnlyDirectories(perUserDirectory);
    FileLocation location(perUserDirectory, false, programDirectory);
    if (!documentsDirectory.empty()) location.exportDirectory = documentsDirectory + "/Sowmere";
    return location;
}

}  // namespace sowmere::app
