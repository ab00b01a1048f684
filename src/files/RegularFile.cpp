#include "files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sowmere::files {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

FileRead failure(FileRead::Outcome outcome, int error = 0) {
    FileRead result;
    result.outcome = outcome;
    result.error = error;
    return result;
}

}  // namespace

FileRead readRegularFile(const std::string& path, std::size_t maxBytes) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer; it
    // changes nothing for a regular file.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return failure(missing ? FileRead::Outcome::Missing : FileRead::Outcome::Failed, error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(FileRead::Outcome::Failed, errno);
    if (!S_ISREG(st.st_mode)) return failure(FileRead::Outcome::NotRegular);
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes)
        return failure(FileRead::Outcome::TooLarge);

    // The size may change under us (and some files report none), so read up to one byte past
    // the bound and refuse the file if that byte comes.
    FileRead result;
    result.outcome = FileRead::Outcome::Read;
    std::string& bytes = result.bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes) return failure(FileRead::Outcome::TooLarge);
            bytes.resize(std::min(maxBytes + 1, bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(FileRead::Outcome::Failed, errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) return failure(FileRead::Outcome::TooLarge);
    bytes.resize(filled);
    return result;
}

}  // namespace sowmere::files
