#pragma once

#include <cstddef>
#include <string>

namespace sowmere::files {

// The most any file of ours is read to: a settings file, a seed list or a profile is a few KiB,
// and a bigger one is a mistake or an attack, not something to load into memory whole.
inline constexpr std::size_t kMaxReadBytes = std::size_t{1} << 20;  // 1 MiB

// What reading a file gave: its bytes, or why there are none.
struct FileRead {
    enum class Outcome {
        Read,        // `bytes` holds the whole file
        Missing,     // no file of that name (`error` says which)
        NotRegular,  // a directory, FIFO, socket or device: never read
        TooLarge,    // over the bound: not read at all
        Failed,      // opening or reading failed (`error` says why)
    };
    Outcome outcome = Outcome::Missing;
    std::string bytes;
    int error = 0;  // the error number behind Missing and Failed, else 0

    bool ok() const { return outcome == Outcome::Read; }
};

// Reads a whole regular file of at most `maxBytes` bytes. Anything else is refused without
// blocking and without reading it: a FIFO is opened non-blocking and left unread, a device is
// never read from. Symbolic links are followed. Never throws.
FileRead readRegularFile(const std::string& path, std::size_t maxBytes = kMaxReadBytes);

}  // namespace sowmere::files
