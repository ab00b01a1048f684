// Files read whole and bounded, or a piece at a time, under one open policy.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "files/Result.h"

namespace sowmere::files {

// The most any file of ours is read to by default: a settings file or a profile is a few KiB,
// and a bigger one is a mistake or an attack, not something to load into memory whole.
inline constexpr std::size_t kMaxReadBytes = std::size_t{1} << 20;  // 1 MiB

// No bound on what a FileReader hands over: its caller keeps only a piece at a time.
inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// What a read takes besides a regular file.
enum class Streams {
    // Only a regular file: anything else is refused without blocking and without reading it
    // (a FIFO is opened non-blocking and left unread, a device is never read from), and "-" is
    // a file of that name.
    Refused,
    // Also "-" for standard input (read, never closed) and whatever else opens for reading: a
    // FIFO or a pipe such as /dev/fd/N (opening a FIFO waits for its writer), or a device.
    // Everything is read to its end or one byte past the bound; a directory fails as reading
    // it does (EISDIR).
    Allowed,
};

// Reads the whole of `path`, at most `maxBytes` bytes; over that it is TooLarge and nothing is
// kept. Symbolic links are followed. Never throws.
Result<std::string> readFile(const std::string& path, std::size_t maxBytes = kMaxReadBytes,
                             Streams streams = Streams::Refused);

// A file read from its start a piece at a time, for what is too big to hold whole or is
// wanted as it comes (seeds, parts to merge, a batch's state). It opens as readFile does and
// fails in the same words. Never throws.
class FileReader {
public:
    // Opens `path` (nothing is read yet): Missing, NotRegular or Failed as readFile would be.
    // More than `maxBytes` in all is TooLarge once the byte past the bound comes: nothing is
    // refused for its size before that, so what came before the bound has been handed over.
    static Result<FileReader> open(const std::string& path, Streams streams = Streams::Refused,
                                   std::size_t maxBytes = kUnbounded);

    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Up to `size` bytes into `buffer`, waiting for at least one; 0 at the end. Failed with the
    // system's error number when reading fails, TooLarge when the bytes so far go over the
    // bound (those bytes are not counted as read). Interrupted reads are taken up again.
    Result<std::size_t> read(char* buffer, std::size_t size);

    const std::string& path() const { return m_path; }
    // A regular file's size when it was opened; none for standard input, a pipe or a device.
    std::optional<std::size_t> sizeAtOpen() const { return m_sizeAtOpen; }

private:
    FileReader(std::string path, int fd, bool owned, std::size_t maxBytes,
               std::optional<std::size_t> size);
    void close();

    std::string m_path;
    int m_fd = -1;
    bool m_owned = false;  // standard input is only borrowed
    std::size_t m_maxBytes = kUnbounded;
    std::size_t m_total = 0;
    std::optional<std::size_t> m_sizeAtOpen;
};

}  // namespace sowmere::files
