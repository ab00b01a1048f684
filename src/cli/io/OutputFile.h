// The files sowmere-mine writes its rows, failures and state to.
#pragma once

#include <string>
#include <string_view>

#include "files/Result.h"

namespace sowmere::cli {

// A file the batch writes whole lines to, or one of the standard streams. Every write goes to
// the system at once, so what a stop leaves behind is whole lines only.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // A standard stream (1 or 2), never closed here.
    void useStream(int fd, std::string name);
    // Opens the file for writing, creating it when it is not there.
    // `created` tells whether it did not exist before, so that a batch refused afterwards can
    // take it away again. An existing file keeps its bytes until emptied.
    files::Status create(const std::string& path, bool& created);
    // Empties a file opened by create: done once every file of the batch could be opened, so
    // that a refused batch leaves an existing file as it was.
    files::Status empty();
    // Opens a character device or a FIFO to write to as it is: nothing truncated, no seeking. A
    // FIFO that no process reads is refused (ENXIO) rather than waited on.
    files::Status openStream(const std::string& path);
    // Names a file that is opened later with reopenAt.
    void setName(std::string name) { m_name = std::move(name); }
    // Opens an existing file to go on writing at `size`, cutting off what lies beyond.
    files::Status reopenAt(const std::string& path, long long size);

    // Writes every byte. A signal never cuts a write short.
    files::Status write(std::string_view bytes);
    long long bytesWritten() const { return m_size; }
    const std::string& name() const { return m_name; }
    bool isOpen() const { return m_fd >= 0; }
    bool isTerminal() const;
    int descriptor() const { return m_fd; }
    void close();

private:
    int m_fd = -1;
    bool m_owned = false;
    long long m_size = 0;
    std::string m_name;
};

}  // namespace sowmere::cli
