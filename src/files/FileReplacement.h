// Replacing a whole file in one step, so that it is always either the old file or the new.
#pragma once

#include <string>
#include <string_view>

#include "files/Result.h"

namespace sowmere::files {

// Replaces a file in one step: the bytes go to an unnamed file in the target's folder (same file
// system), are synced to disk, given a hidden name and renamed over the target, so the target is
// always either the old file or the whole new one. A failure is told with the target's path and
// the system's error number; a replacement that is not committed leaves no temporary file
// behind, not even when the process is killed (the file has no name until the commit; where the
// file system has no unnamed files, a hidden one beside the target is taken away unless killed).
class FileReplacement {
public:
    enum class Access { Ordinary, OwnerOnly };

    FileReplacement(std::string path, Access access);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    Status write(std::string_view bytes);
    Status commit();
    // Whether the temporary file could be made.
    Status status() const;
    // A name under which a library that writes files only by name reaches the temporary file
    // (it may truncate and rewrite it) until commit().
    std::string pathForWriters() const;

private:
    std::string m_path;
    std::string m_directory;
    std::string m_hiddenStem;  // the target's folder and "." and its name
    std::string m_tempPath;
    bool m_unnamed = false;  // the temporary file has no name yet
    int m_fd = -1;
    int m_error = 0;
    bool m_created = false;    // the temporary file exists
    bool m_committed = false;  // and now stands under the target's name
};

// A FileReplacement written through a buffer of about a megabyte, for text made a line at a
// time: add() reports a failure when it writes the buffer out, commit() writes the rest and puts
// the file in place.
class BufferedReplacement {
public:
    BufferedReplacement(std::string path, FileReplacement::Access access);

    [[nodiscard]] Status add(std::string_view bytes);
    [[nodiscard]] Status commit();

private:
    Status flush();
    FileReplacement m_file;
    std::string m_buffer;
};

}  // namespace sowmere::files
