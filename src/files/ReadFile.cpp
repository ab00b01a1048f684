#include "files/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sowmere::files {

namespace {

// Closes what it opened; standard input is only borrowed.
class Descriptor {
public:
    Descriptor(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~Descriptor() {
        if (m_owned && m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
    bool m_owned;
};

}  // namespace

Result<std::string> readFile(const std::string& path, std::size_t maxBytes, Streams streams) {
    const bool allowStreams = streams == Streams::Allowed;
    auto failure = [&](IoError::Kind kind, int error = 0) {
        return IoError{path, kind, error, kind == IoError::Kind::TooLarge ? maxBytes : 0};
    };

    const bool standardInput = allowStreams && path == "-";
    // Where only regular files are taken, non-blocking, so that opening a FIFO returns at once
    // instead of waiting for a writer; it changes nothing for a regular file. Where streams are
    // taken, a FIFO is waited for like any pipe.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (allowStreams ? 0 : O_NONBLOCK);
    const Descriptor fd(standardInput ? STDIN_FILENO : ::open(path.c_str(), flags), !standardInput);
    if (fd.get() < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return failure(missing ? IoError::Kind::Missing : IoError::Kind::Failed, error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(IoError::Kind::Failed, errno);
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && !allowStreams) return failure(IoError::Kind::NotRegular);
    // A regular file opened here is read from its start, so its size tells at once; standard
    // input may stand anywhere in its file, so only what comes counts.
    std::size_t expected = 0;
    if (regular && !standardInput) {
        if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes)
            return failure(IoError::Kind::TooLarge);
        expected = static_cast<std::size_t>(st.st_size);
    }

    // The size may change under us (and streams report none), so read up to one byte past the
    // bound and refuse the file if that byte comes.
    std::string bytes;
    bytes.resize(expected + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes) return failure(IoError::Kind::TooLarge);
            bytes.resize(std::min(maxBytes + 1, bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(IoError::Kind::Failed, errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) return failure(IoError::Kind::TooLarge);
    bytes.resize(filled);
    return bytes;
}

}  // namespace sowmere::files
