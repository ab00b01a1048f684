#pragma once

#include <optional>
#include <string>

#include "mining/WindowChoices.h"

namespace sowmere::app {

// The main window's choices between starts (ChoicesText.h gives the bytes): "window.txt" in the
// program's per-user settings folder, apart from Config.ini. A file that is missing, damaged,
// too large or not a regular file reads as nothing; a save replaces it in one step and makes the
// folder when needed. Keywords that would make the file larger than a read takes are left out
// of it, so that the other choices are still found.
class ChoicesFile {
public:
    // Empty: nothing is read or written.
    explicit ChoicesFile(std::string directory);

    const std::string& path() const { return m_path; }
    std::optional<mining::WindowChoices> load() const;
    // False when the file could not be written (the old one stays).
    bool save(const mining::WindowChoices& choices) const;

private:
    std::string m_directory;
    std::string m_path;
};

}  // namespace sowmere::app
