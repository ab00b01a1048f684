/*
 * Wraps one POSIX descriptor together with whether it is owned, how many bytes it holds, and a
 * name for messages. Each way of opening first closes whatever was open, then sets all four
 * fields. close only closes an owned descriptor, so a standard stream given through useStream
 * stays open.
 */
#include "cli/io/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sowmere::cli {

OutputFile::~OutputFile() { close(); }

void OutputFile::useStream(int fd, std::string name) {
    close();
    m_fd = fd;
    m_owned = false;
    m_size = 0;
    m_name = std::move(name);
}

files::Status OutputFile::create(const std::string& path, bool& created) {
    close();
    created = false;
    struct stat info {};
    const bool existed = ::stat(path.c_str(), &info) == 0;
    // There is no O_TRUNC here: an existing file keeps its bytes until empty() is called.
    // `existed` is read before the open, so `created` can tell a new file from an old one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return files::Status::ofWrite(path, errno);
    created = !existed;
    m_fd = fd;
    m_owned = true;
    m_size = 0;
    m_name = path;
    return {};
}

files::Status OutputFile::openStream(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return files::Status::ofWrite(path, errno);
    // Non-blocking only to open: the writes wait for a slow reader.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // errno is saved before close, because close may change it.
        const int error = errno;
        ::close(fd);
        return files::Status::ofWrite(path, error);
    }
    m_fd = fd;
    m_owned = true;
    m_size = 0;
    m_name = path;
    return {};
}

files::Status OutputFile::empty() {
    if (::ftruncate(m_fd, 0) != 0) return files::Status::ofWrite(m_name, errno);
    m_size = 0;
    return {};
}

files::Status OutputFile::reopenAt(const std::string& path, long long size) {
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return files::Status::ofWrite(path, errno);
    // For a size of 1200, the file is cut to 1200 bytes, writing resumes at byte 1200, and
    // bytesWritten starts at 1200 rather than 0.
    if (::ftruncate(fd, size) != 0 || ::lseek(fd, size, SEEK_SET) != size) {
        const int error = errno;
        ::close(fd);
        return files::Status::ofWrite(path, error);
    }
    m_fd = fd;
    m_owned = true;
    m_size = size;
    m_name = path;
    return {};
}

files::Status OutputFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // A short write leaves the rest for the next turn of the loop; a write interrupted by a
        // signal is tried again.
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return files::Status::ofWrite(m_name, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        m_size += n;
    }
    return {};
}

bool OutputFile::isTerminal() const { return m_fd >= 0 && ::isatty(m_fd) == 1; }

void OutputFile::close() {
    if (m_owned && m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_owned = false;
}

}  // namespace sowmere::cli
