#include "files/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace sowmere::files {
namespace {

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

FileReplacement::FileReplacement(std::string path, Access access) : m_path(std::move(path)) {
    const std::size_t slash = m_path.rfind('/');
    m_directory = slash == std::string::npos ? "." : m_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    m_hiddenStem = (slash == std::string::npos ? "" : m_path.substr(0, slash + 1)) + "." + name;
    // A file with no name until it is whole: a process killed before then leaves nothing on the
    // disk. Made with the mode a plain new file would get, less the umask, or owner-only.
    const mode_t mode = access == Access::Ordinary ? 0666 : 0600;
    m_fd = ::open(m_directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (m_fd >= 0) {
        m_unnamed = true;
        return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        m_error = errno;
        return;
    }
    // A file system without unnamed files: a hidden one beside the target instead.
    m_tempPath = m_hiddenStem + ".XXXXXX";
    m_fd = ::mkstemp(m_tempPath.data());  // created readable and writable by its owner only
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    m_created = true;
    if (access == Access::Ordinary) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(m_fd, 0666 & ~mask) != 0) m_error = errno;
    }
}

FileReplacement::~FileReplacement() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_created && !m_committed) ::unlink(m_tempPath.c_str());
}

std::string FileReplacement::pathForWriters() const {
    if (m_fd < 0) return m_path;
    return m_unnamed ? descriptorPath(m_fd) : m_tempPath;
}

Status FileReplacement::status() const { return Status::ofWrite(m_path, m_error); }

Status FileReplacement::write(std::string_view bytes) {
    while (m_error == 0 && !bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno != EINTR) m_error = errno;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Status::ofWrite(m_path, m_error);
}

Status FileReplacement::commit() {
    if (m_error != 0) return Status::ofWrite(m_path, m_error);
    // On the disk before it takes the place of the older file, so that the name never holds a
    // half-written file, not even after a power cut.
    if (::fsync(m_fd) != 0) m_error = errno;
    if (m_error == 0 && m_unnamed) {
        // Named at last: a hidden name first (a link cannot replace a file), then renamed over
        // the target, so that only the moment between the two could leave a hidden file.
        std::random_device random;
        for (int tries = 0; tries < 100; ++tries) {
            m_tempPath = m_hiddenStem + "." + std::to_string(::getpid()) + "-" +
                         std::to_string(random() % 1000000);
            if (::linkat(AT_FDCWD, descriptorPath(m_fd).c_str(), AT_FDCWD, m_tempPath.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                m_created = true;
                break;
            }
            if (errno != EEXIST) {
                m_error = errno;
                break;
            }
        }
        if (!m_created && m_error == 0) m_error = EEXIST;
    }
    if (::close(m_fd) != 0 && m_error == 0) m_error = errno;
    m_fd = -1;
    if (m_error == 0 && std::rename(m_tempPath.c_str(), m_path.c_str()) != 0) m_error = errno;
    m_committed = m_error == 0;
    return Status::ofWrite(m_path, m_error);
}

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

}  // namespace

BufferedReplacement::BufferedReplacement(std::string path, FileReplacement::Access access)
    : m_file(std::move(path), access) {}

Status BufferedReplacement::add(std::string_view bytes) {
    m_buffer += bytes;
    if (m_buffer.size() < kBufferBytes) return {};
    return flush();
}

Status BufferedReplacement::commit() {
    if (Status written = flush(); !written) return written;
    return m_file.commit();
}

Status BufferedReplacement::flush() {
    Status written = m_file.write(m_buffer);
    m_buffer.clear();
    return written;
}

}  // namespace sowmere::files
