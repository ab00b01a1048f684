// Config.ini, the remembered account, read and written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "files/IniText.h"
#include "files/ReadFile.h"
#include "text/Text.h"

namespace sowmere::app {

using text::Text;

// The remembered account: an INI file of GBK bytes, "Config.ini" in the given directory, read
// and edited as files/IniText.h describes. Values are written and read back exactly as given,
// blanks included, up to a line break (an entry is one line).
//
// The reader and writer are our own: the INI libraries at hand either read only, stop at the
// first zero byte, trim or unquote values, or escape non-ASCII section and key names, and this
// file must keep its GBK bytes exactly and tolerate the zero bytes at its head.
//
// Only a regular file of at most 1 MiB is read; anything else there (a directory, a FIFO, a
// file that cannot be read) reads as missing and is never written over. Every change replaces
// the file in one step (a temporary file renamed over it), so a crash never leaves half a file,
// and the file is readable and writable by its owner only, since it holds a password in plain
// text. Failures are silent: a write that fails leaves the old file.
class SettingsFile {
public:
    static constexpr std::size_t kMaxValueBytes = files::kMaxIniValueBytes;

    // The file as one read found it, for reading several values at once.
    class Snapshot {
    public:
        Text read(std::string_view section, std::string_view key) const {
            return files::iniValue(m_bytes, section, key);
        }

    private:
        friend class SettingsFile;
        std::string m_bytes;
    };

    // `fallbackDirectory`: where a Config.ini is read from while the file in `directory` does
    // not exist (a read-only copy's own file, when the files go to the per-user folder); the
    // first write then edits what was read there into `directory`. Empty: none.
    explicit SettingsFile(std::string directory, std::string fallbackDirectory = {});

    const std::string& path() const { return m_path; }

    // Reads the file once; empty when it is missing or unreadable.
    Snapshot snapshot() const;
    // The value of `key` in `section`; empty when the file, the section or the key is missing.
    // At most kMaxValueBytes bytes, never ending inside a two-byte character.
    Text read(std::string_view section, std::string_view key) const;
    // Creates the file, the section and the key as needed and replaces an existing value. A
    // value holding a CR or LF is stored up to the first of them.
    bool write(std::string_view section, std::string_view key, std::string_view value);
    // Overwrites the whole file with four zero bytes: no section is left.
    bool clear();

private:
    // The file, or the fallback's while the file does not exist.
    files::Result<std::string> readCurrent() const;

    std::string m_path;
    std::string m_fallbackPath;
};

}  // namespace sowmere::app
