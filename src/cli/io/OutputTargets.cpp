/*
 * Answers questions about output paths before they are opened: a file's identity by device and
 * inode, whether two paths name one file, what kind of target a path is, whether an existing
 * output is refused, and whether a file exists. FileLock holds an exclusive flock on a file for as
 * long as it keeps the descriptor open.
 */
#include "cli/io/OutputTargets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

namespace sowmere::cli {

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

bool sameFile(const std::string& a, const std::string& b) {
    const std::optional<FileIdentity> first = identityOf(a);
    const std::optional<FileIdentity> second = identityOf(b);
    // Two existing paths are compared by identity, so two spellings or hard links of one file
    // match. When neither exists, the normalized absolute paths are compared, and the raw strings
    // are compared only when normalizing fails.
    if (first && second) return *first == *second;
    if (first || second) return false;  // one is there, the other not
    // Made absolute first: a relative path none of whose parts exists stays relative otherwise.
    auto resolved = [](const std::string& path) -> std::optional<std::filesystem::path> {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (error) return std::nullopt;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
        if (error) return std::nullopt;
        return canonical;
    };
    const auto x = resolved(a);
    const auto y = resolved(b);
    if (!x || !y) return a == b;
    return *x == *y;
}

TargetKind targetKind(const std::string& path) {
    if (path.empty() || path == "-") return TargetKind::StandardOutput;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return TargetKind::File;  // made afresh
    // A path that resolves to the same device and inode as descriptor 1, such as a file the shell
    // redirected standard output to, is written as standard output.
    const std::optional<FileIdentity> standardOutput = identityOf(STDOUT_FILENO);
    if (standardOutput && *standardOutput == FileIdentity{info.st_dev, info.st_ino})
        return TargetKind::StandardOutput;
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return TargetKind::Stream;
    return TargetKind::File;  // a directory and the like are refused when opened
}

Refusal existingOutputRefusal(const std::string& path) {
    if (path.empty() || path == "-") return {};
    struct stat info {};
    // Only a non-empty regular file is refused; a missing, empty or non-regular path gets a
    // default Refusal.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return {};
    if (targetKind(path) == TargetKind::StandardOutput) return {};
    const long long size = info.st_size;
    return path + " already holds " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
           ": --overwrite (or -O " + path + ") replaces it; otherwise name another output";
}

bool fileExists(const std::string& path, long long* size) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // `size` is left untouched when stat fails.
    if (size != nullptr) *size = info.st_size;
    return true;
}

bool namesStateFile(const std::string& path) {
    return std::string_view(path).ends_with(kStateSuffix);
}

FileLock::~FileLock() {
    if (m_fd >= 0) ::close(m_fd);
}

files::Result<FileLock::Taking> FileLock::take(const std::string& path) {
    struct stat info {};
    const bool existed = ::stat(path.c_str(), &info) == 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return files::IoError{path, files::IoError::Kind::WriteFailed, errno};
    Taking taking;
    taking.created = !existed;
    // A lock held through another descriptor gives EWOULDBLOCK. In that case the new descriptor is
    // closed, any lock this object already holds is kept, and heldElsewhere is reported without an
    // error.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK)
            return files::IoError{path, files::IoError::Kind::WriteFailed, error};
        taking.heldElsewhere = true;
        return taking;
    }
    // A second successful take releases the earlier lock by closing its descriptor.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    return taking;
}

}  // namespace sowmere::cli
