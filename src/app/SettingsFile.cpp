#include "app/SettingsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "files/RegularFile.h"
#include "mining/FileReplacement.h"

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
    mining::FileReplacement file(path, mining::FileReplacement::Access::OwnerOnly);
    file.write(bytes);
    return file.commit() == 0;
}

}  // namespace

SettingsFile::SettingsFile(std::string directory) {
    if (directory.empty()) {
        m_path = std::string(kFileName);
    } else {
        m_path = std::move(directory);
        if (m_path.back() != '/') m_path += '/';
        m_path += kFileName;
    }
}

SettingsFile::Snapshot SettingsFile::snapshot() const {
    Snapshot snapshot;
    files::FileRead file = files::readRegularFile(m_path);
    if (file.ok()) snapshot.m_bytes = std::move(file.bytes);
    return snapshot;
}

Text SettingsFile::read(std::string_view section, std::string_view key) const {
    return snapshot().read(section, key);
}

bool SettingsFile::write(std::string_view section, std::string_view key, std::string_view value) {
    files::FileRead old = files::readRegularFile(m_path);
    // A file that is there but cannot be read is left alone rather than replaced by its
    // would-be edit: what it holds is not known.
    if (!old.ok() && old.outcome != files::FileRead::Outcome::Missing) return false;
    const auto edited = files::iniWithValue(old.bytes, section, key, value);
    return edited && replaceFile(m_path, *edited);
}

bool SettingsFile::clear() { return replaceFile(m_path, std::string_view("\0\0\0\0", 4)); }

}  // namespace sowmere::app
