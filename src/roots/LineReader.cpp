/*
 * Splits a file into lines while reading it 64 KiB at a time into one buffer. fill() drops the
 * bytes already handed out, appends the next chunk, and marks the end at a read of zero bytes.
 * next() searches only bytes it has not searched yet, and returns a view into the buffer that the
 * next call may invalidate. With LineEnds::Any, a CR at the very end of the buffer makes next()
 * read ahead to see whether an LF follows.
 */
#include "roots/LineReader.h"

#include <cstring>

namespace sowmere::roots {

bool LineReader::fill() {
    if (m_eof) return false;
    // Erasing the bytes already returned keeps the buffer near one unfinished line plus a chunk,
    // but it shifts the data, so next() keeps its positions as offsets from m_pos across each
    // fill().
    if (m_pos > 0) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    const std::size_t old = m_buffer.size();
    m_buffer.resize(old + (std::size_t{1} << 16));
    const files::Result<std::size_t> got =
        m_file.read(m_buffer.data() + old, m_buffer.size() - old);
    if (!got) {
        // The buffer is cut back to the bytes actually read before throwing.
        m_buffer.resize(old);
        throw Failed{std::strerror(got.error().error)};
    }
    m_buffer.resize(old + *got);
    if (*got == 0) m_eof = true;
    return *got > 0;
}

bool LineReader::next(std::string_view& line) {
    // Where searching resumes: bytes before it hold no line end, so a long line is not searched
    // again after each chunk.
    std::size_t scanned = m_pos;
    for (;;) {
        const char* begin = m_buffer.data() + scanned;
        const std::size_t left = m_buffer.size() - scanned;
        const void* found = m_ends == LineEnds::Lf ? std::memchr(begin, '\n', left) : nullptr;
        std::size_t end = std::string::npos;
        if (m_ends == LineEnds::Lf) {
            if (found != nullptr) end = static_cast<const char*>(found) - m_buffer.data();
        } else {
            for (std::size_t i = scanned; i < m_buffer.size(); ++i) {
                if (m_buffer[i] == '\n' || m_buffer[i] == '\r') {
                    end = i;
                    break;
                }
            }
        }
        if (end != std::string::npos) {
            std::size_t after = end + 1;
            if (m_buffer[end] == '\r') {
                // A CR at the end of what is read so far may be the first half of CR LF.
                if (after == m_buffer.size() && !m_eof) {
                    // fill() erases everything before m_pos, so the CR's place is kept relative to
                    // m_pos and rebuilt afterwards.
                    const std::size_t offset = end - m_pos;
                    fill();
                    end = m_pos + offset;
                    after = end + 1;
                }
                if (after < m_buffer.size() && m_buffer[after] == '\n') ++after;
            }
            line = std::string_view(m_buffer).substr(m_pos, end - m_pos);
            m_pos = after;
            return true;
        }
        scanned = m_buffer.size();
        if (scanned - m_pos > kMaxLine) throw Failed{"a line is longer than 16 MiB"};
        const std::size_t offset = scanned - m_pos;
        // At the end of input, a last line with no line end is still returned; an empty remainder
        // means there are no more lines.
        if (!fill()) {
            if (m_pos == m_buffer.size()) return false;
            line = std::string_view(m_buffer).substr(m_pos);
            m_pos = m_buffer.size();
            return true;
        }
        scanned = m_pos + offset;
    }
}

}  // namespace sowmere::roots
