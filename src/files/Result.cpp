/*
 * Turns an IoError into the words a message shows and into one system error number, and builds a
 * write's Status from an error number where 0 means done.
 */
#include "files/Result.h"

#include <cerrno>
#include <cstring>

namespace sowmere::files {

std::string IoError::reason() const {
    switch (kind) {
        case Kind::Missing:
            return std::string("cannot be opened: ") + std::strerror(error);
        case Kind::NotRegular:
            return "is not a regular file";
        case Kind::TooLarge:
            return "is larger than " + std::to_string(bound) + " bytes";
        case Kind::WriteFailed:
            return std::string("cannot be written: ") + std::strerror(error);
        case Kind::Failed:
            // Failed breaks out to the read message after the switch.
            break;
    }
    return std::string("cannot be read: ") + std::strerror(error);
}

std::string IoError::describe() const { return path + ": " + reason(); }

int IoError::errorNumber() const {
    switch (kind) {
        case Kind::TooLarge:
            return EFBIG;
        case Kind::NotRegular:
            return EINVAL;
        case Kind::Missing:
        case Kind::Failed:
        case Kind::WriteFailed:
            break;
    }
    return error;
}

Status Status::ofWrite(std::string path, int error) {
    // An error of 0 gives the default Status, which is ok, so a write's result can be passed
    // straight in.
    if (error == 0) return {};
    return IoError{std::move(path), IoError::Kind::WriteFailed, error, 0};
}

}  // namespace sowmere::files
