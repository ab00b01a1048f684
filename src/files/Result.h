// The one way the Qt-free code reports a failure: a value, or the path and why there is none.
//
// How a failure travels, below the windows:
// - A step that can fail for a reason from outside (a file, a pipe, a reply, a line of a seed
//   file) returns Result<T>, or Status when there is no value, so that the failure shows in the
//   type and the caller decides what it means where it is. The IoError carries the path and the
//   system's error number; the words are made once, by whoever shows them.
// - An outcome the caller expects and acts on (a lock another batch holds, a blank line, a
//   queue with nothing left) is no failure: it is part of the value (an enum, an empty optional).
// - Exceptions only end a whole command: they are thrown where nothing between the throw and
//   the command's entry point could do more than pass them on (a damaged part in a merge, a
//   state file that stops a resume), and the entry point turns each into its one message and
//   exit status. A reader that throws takes its file through Result and makes the exception
//   at its own edge. No exception reaches a Qt slot.
// - No new code reports by an error number, a bool beside an error string, or an empty string
//   on success; code of those kinds is moved to Result as it is reworked.
// - Above the files, sowmere-mine's checks answer with a Refusal (a refused command line or
//   file, in the words the user reads; src/cli/options/Refusal.h), built the same way: a value
//   or why not, in the type.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sowmere::files {

// Why a file gave nothing.
struct IoError {
    enum class Kind {
        Missing,      // no file of that name (`error` says which: ENOENT or ENOTDIR)
        NotRegular,   // a directory, FIFO, socket or device where only a regular file is taken
        TooLarge,     // over the caller's bound (`bound`): not read, or not kept
        Failed,       // opening or reading failed (`error` says why)
        WriteFailed,  // creating, writing or replacing failed (`error` says why)
    };
    std::string path;
    Kind kind = Kind::Failed;
    int error = 0;          // the system's error number behind Missing and Failed, else 0
    std::size_t bound = 0;  // the bound a TooLarge file went over

    // In words, after the path: "cannot be opened: No such file or directory", "is not a
    // regular file", "is larger than 1048576 bytes", "cannot be read: Permission denied".
    std::string reason() const;
    // "PATH: " and the reason.
    std::string describe() const;
    // The error number that stands for it where one is wanted: `error`, EFBIG for a file over
    // its bound, EINVAL for one that is not a regular file.
    int errorNumber() const;
};

// A value, or the IoError that stands in its place.
template <typename T>
class Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(IoError error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok(); std::bad_variant_access otherwise.
    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok(); std::bad_variant_access otherwise.
    const IoError& error() const { return std::get<1>(m_state); }

    // Whether it failed in this way.
    bool failedAs(IoError::Kind kind) const { return !ok() && error().kind == kind; }

private:
    std::variant<T, IoError> m_state;
};

// Done, or the IoError that stands in its place: what a write or a replacement gives.
class Status {
public:
    Status() = default;
    Status(IoError error) : m_error(std::move(error)) {}
    // Failed to write `path` with the system's error number `error`; done when it is 0.
    static Status ofWrite(std::string path, int error);

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    // Only when !ok().
    const IoError& error() const { return *m_error; }

private:
    std::optional<IoError> m_error;
};

}  // namespace sowmere::files
