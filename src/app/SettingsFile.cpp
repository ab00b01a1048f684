#include "app/SettingsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "files/FileReplacement.h"
#include "files/ReadFile.h"

namespace sowmere::app {

namespace {

constexpr std::string_view kFileName = "Config.ini";

// A directory, FIFO or device under our name is not ours to replace; a symbolic link is
// replaced itself, never followed.
bool mayReplace(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

// Replaces the whole file in one step; it holds a password, so it is its owner's alone.
bool replaceFile(const std::string& path, std::string_view bytes) {
    if (!mayReplace(path)) return false;
    files::FileReplacement file(path, files::FileReplacement::Access::OwnerOnly);
    file.write(bytes);
    return file.commit().ok();
}

std::string settingsPath(std::string directory) {
    if (directory.empty()) return std::string(kFileName);
    if (directory.back() != '/') directory += '/';
    return directory + std::string(kFileName);
}

}  // namespace

SettingsFile::SettingsFile(std::string directory, std::string fallbackDirectory)
    : m_path(settingsPath(std::move(directory))),
      m_fallbackPath(fallbackDirectory.empty() ? std::string()
                                               : settingsPath(std::move(fallbackDirectory))) {}

files::Result<std::string> SettingsFile::readCurrent() const {
    files::Result<std::string> file = files::readFile(m_path);
    if (!file.failedAs(files::IoError::Kind::Missing) || m_fallbackPath.empty()) return file;
    files::Result<std::string> fallback = files::readFile(m_fallbackPath);
    // An unreadable fallback is as good as none: the file in our own folder is still missing.
    return fallback.ok() ? std::move(fallback) : std::move(file);
}

SettingsFile::Snapshot SettingsFile::snapshot() const {
    Snapshot snapshot;
    files::Result<std::string> file = readCurrent();
    if (file.ok()) snapshot.m_bytes = std::move(*file);
    return snapshot;
}

Text SettingsFile::read(std::string_view section, std::string_view key) const {
    return snapshot().read(section, key);
}

bool SettingsFile::write(std::string_view section, std::string_view key, std::string_view value) {
    const files::Result<std::string> old = readCurrent();
    // A file that is there but cannot be read is left alone rather than replaced by its
    // would-be edit: what it holds is not known.
    if (!old.ok() && !old.failedAs(files::IoError::Kind::Missing)) return false;
    // An entry is one line: what follows a line break could not be read back, so the value is
    // kept up to its first one (a pasted account often ends with one) rather than dropped.
    value = value.substr(0, value.find_first_of("\r\n"));
    const auto edited = files::iniWithValue(old.ok() ? std::string_view(*old) : std::string_view(),
                                            section, key, value);
    return edited && replaceFile(m_path, *edited);
}

bool SettingsFile::clear() { return replaceFile(m_path, std::string_view("\0\0\0\0", 4)); }

}  // namespace sowmere::app
