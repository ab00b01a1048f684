// The one bounded read of a whole file (or of standard input, where the caller takes it).
#pragma once

#include <cstddef>
#include <string>

#include "files/Result.h"

namespace sowmere::files {

// The most any file of ours is read to by default: a settings file or a profile is a few KiB,
// and a bigger one is a mistake or an attack, not something to load into memory whole.
inline constexpr std::size_t kMaxReadBytes = std::size_t{1} << 20;  // 1 MiB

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

}  // namespace sowmere::files
