#include "files/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace sowmere::files {

Result<FileReader> FileReader::open(const std::string& path, Streams streams,
                                    std::size_t maxBytes) {
    const bool allowStreams = streams == Streams::Allowed;
    auto failure = [&](IoError::Kind kind, int error = 0) { return IoError{path, kind, error, 0}; };

    const bool standardInput = allowStreams && path == "-";
    // Where only regular files are taken, non-blocking, so that opening a FIFO returns at once
    // instead of waiting for a writer; it changes nothing for a regular file. Where streams are
    // taken, a FIFO is waited for like any pipe.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (allowStreams ? 0 : O_NONBLOCK);
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return failure(missing ? IoError::Kind::Missing : IoError::Kind::Failed, error);
    }
    FileReader reader(path, fd, !standardInput, maxBytes, std::nullopt);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure(IoError::Kind::Failed, errno);
    const bool regular = S_ISREG(st.st_mode);
    if (!regular && !allowStreams) return failure(IoError::Kind::NotRegular);
    // A regular file opened here is read from its start, so its size tells what is coming;
    // standard input may stand anywhere in its file.
    if (regular && !standardInput && st.st_size >= 0)
        reader.m_sizeAtOpen = static_cast<std::size_t>(st.st_size);
    return reader;
}

FileReader::FileReader(std::string path, int fd, bool owned, std::size_t maxBytes,
                       std::optional<std::size_t> size)
    : m_path(std::move(path)), m_fd(fd), m_owned(owned), m_maxBytes(maxBytes), m_sizeAtOpen(size) {}

FileReader::FileReader(FileReader&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_owned(other.m_owned),
      m_maxBytes(other.m_maxBytes),
      m_total(other.m_total),
      m_sizeAtOpen(other.m_sizeAtOpen) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_owned = other.m_owned;
        m_maxBytes = other.m_maxBytes;
        m_total = other.m_total;
        m_sizeAtOpen = other.m_sizeAtOpen;
    }
    return *this;
}

FileReader::~FileReader() { close(); }

void FileReader::close() {
    if (m_owned && m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Result<std::size_t> FileReader::read(char* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoError{m_path, IoError::Kind::Failed, errno, 0};
        }
        const auto got = static_cast<std::size_t>(n);
        if (got > m_maxBytes - m_total)
            return IoError{m_path, IoError::Kind::TooLarge, 0, m_maxBytes};
        m_total += got;
        return got;
    }
}

Result<std::string> readFile(const std::string& path, std::size_t maxBytes, Streams streams) {
    Result<FileReader> opened = FileReader::open(path, streams);
    if (!opened) return opened.error();
    FileReader& reader = *opened;
    const IoError tooLarge{path, IoError::Kind::TooLarge, 0, maxBytes};
    // A regular file too big is refused by its size, unread.
    const std::size_t expected = reader.sizeAtOpen().value_or(0);
    if (expected > maxBytes) return tooLarge;

    // The size may change under us (and streams report none), so read up to one byte past the
    // bound and refuse the file if that byte comes.
    std::string bytes;
    bytes.resize(expected + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes) return tooLarge;
            bytes.resize(std::min(maxBytes + 1, bytes.size() * 2 + 4096));
        }
        const Result<std::size_t> n = reader.read(bytes.data() + filled, bytes.size() - filled);
        if (!n) return n.error();
        if (*n == 0) break;
        filled += *n;
    }
    if (filled > maxBytes) return tooLarge;
    bytes.resize(filled);
    return bytes;
}

}  // namespace sowmere::files
