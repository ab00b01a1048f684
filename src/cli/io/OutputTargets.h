// What sowmere-mine's output and failure paths name, and the hold a batch keeps on its output.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "cli/options/Refusal.h"
#include "files/Result.h"

namespace sowmere::cli {

// The suffix of a batch's state file, beside its output.
inline constexpr const char* kStateSuffix = ".sowmere-mine-state";

// A file as the system knows it, whatever the path that names it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names once its links are followed; none when there is none.
std::optional<FileIdentity> identityOf(const std::string& path);
// That of an open descriptor (standard output, for instance).
std::optional<FileIdentity> identityOf(int fd);

// Whether two paths name the same file: the same device and inode, or, where either is not
// there yet, the same path once the folders on the way are resolved ("./o.tsv" and "o.tsv").
bool sameFile(const std::string& a, const std::string& b);

// How an output is written.
enum class TargetKind {
    // A regular file, or none yet: made afresh (or cut back on --resume), with a state file.
    File,
    // A character device (/dev/null, a terminal) or a FIFO: written as it is, nothing
    // truncated and no seeking, so no state and no --resume.
    Stream,
    // Standard output, under any name ("-", none, /dev/stdout, the file it was redirected to).
    StandardOutput,
};
TargetKind targetKind(const std::string& path);

// An output is not written over without --overwrite when `path` names a regular file that holds
// something (a finished result, another program's file). It may be when nothing is there, the
// file is empty, or it is a device, a FIFO or standard output, written as they are.
Refusal existingOutputRefusal(const std::string& path);

// Whether `path` names something; its size in `size` when it does.
bool fileExists(const std::string& path, long long* size = nullptr);

// Whether the path's name is that of a state file.
bool namesStateFile(const std::string& path);

// An exclusive hold on a file for the length of a batch, so that a second process on the same
// output is refused at once instead of writing over the first. The lock is on the file itself
// (flock), not on a file beside it: nothing is left behind to clean up, and a copy that
// survives a kill cannot keep the next batch out. Made when the file is not there yet.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // What taking the hold found: another process holds it (an outcome, not a failure), and
    // whether the file was made here (also when another holds it: it was not there before).
    struct Taking {
        bool heldElsewhere = false;
        bool created = false;
    };
    // The hold taken, or found held elsewhere; the file that could not be opened or locked.
    files::Result<Taking> take(const std::string& path);

private:
    int m_fd = -1;
};

}  // namespace sowmere::cli
