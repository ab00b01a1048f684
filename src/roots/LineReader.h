// Lines of a file, read a chunk at a time, however long the input.
#pragma once

#include <string>
#include <string_view>

#include "files/ReadFile.h"

namespace sowmere::roots {

enum class LineEnds {
    Lf,   // LF alone ends a line (standard input)
    Any,  // LF, CR LF or a lone CR (a text file, from wherever it came)
};

class LineReader {
public:
    // Reading failed, or a line is longer than kMaxLine (not a text of lines, then).
    struct Failed {
        std::string what;
    };
    static constexpr std::size_t kMaxLine = std::size_t{16} << 20;

    LineReader(files::FileReader& file, LineEnds ends) : m_file(file), m_ends(ends) {}
    // The next line without its end, valid until the next call; false at the end. Throws
    // Failed.
    bool next(std::string_view& line);

private:
    bool fill();
    files::FileReader& m_file;
    LineEnds m_ends;
    std::string m_buffer;
    std::size_t m_pos = 0;
    bool m_eof = false;
};

}  // namespace sowmere::roots
