/*
 * Formats and draws the batch's one-line progress display. describe builds the text from
 * BatchCounts in four forms, fullest first, and keeps the first that fits the width
 * terminalColumns reports. update redraws at most every 200 ms unless forced, adds the detail text
 * when there is room, and keeps the drawn text in m_line. writeAbove and clear rely on that text:
 * a write to the same terminal erases the line, writes, then draws the kept text again.
 */
#include "cli/batch/Progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace sowmere::cli {

// Hours appear only when nonzero and are not wrapped; minutes and seconds take two digits: 3725 s
// gives "1:02:05", 125 s gives "2:05".
std::string clockText(std::chrono::seconds duration) {
    const long long s = duration.count();
    const long long h = s / 3600;
    const long long m = s / 60 % 60;
    char buffer[32];
    if (h > 0) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s % 60);
    }
    return buffer;
}

ProgressLine::ProgressLine(OutputFile& terminal, bool enabled)
    : m_terminal(terminal), m_enabled(enabled && terminal.isTerminal()) {}

std::string ProgressLine::describe(const BatchCounts& counts, std::chrono::milliseconds elapsed,
                                   long long liveSeeds, int columns) {
    const std::string done =
        std::to_string(counts.seedsDone) + "/" + std::to_string(counts.seedsTotal);
    // Per-depth counts only when more than one depth is known: long " (depth 1: 3/5, depth 2:
    // 0/12)" or short " (d1 3/5, d2 0/12)".
    auto perDepth = [&](bool shortForm) {
        std::string text;
        if (counts.depths.size() <= 1) return text;
        for (std::size_t d = 0; d < counts.depths.size(); ++d) {
            text += d > 0 ? ", " : " (";
            text += (shortForm ? "d" : "depth ") + std::to_string(d + 1) +
                    (shortForm ? " " : ": ") + std::to_string(counts.depths[d].first) + "/" +
                    std::to_string(counts.depths[d].second);
        }
        return text + ")";
    };
    const long long left = counts.seedsTotal - counts.seedsDone;
    std::string estimate;
    // Example: 30 s elapsed, 2 lists done and 6 left give 30000 × 6 / 2 = 90000 ms, shown as
    // "1:30"; the fallback scales whole seconds by keywords left over keywords mined here, so 40
    // s, 3 left and 2 mined give 60 s.
    if (counts.listsDone > 0 && counts.listsLeft > 0) {
        // From the first seed page or ask on: each list still known is taken to cost what
        // those so far have cost, the count pages their suggestions needed and the waits
        // included, so that the estimate needs no keyword finished.
        const double ms = static_cast<double>(elapsed.count()) *
                          static_cast<double>(counts.listsLeft) /
                          static_cast<double>(counts.listsDone);
        estimate = clockText(std::chrono::seconds(static_cast<long long>(ms / 1000)));
    } else if (liveSeeds > 0 && left > 0) {
        // The last list begun (or a batch that counts none): the keywords' own pace.
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        estimate = clockText(std::chrono::seconds(seconds * left / liveSeeds));
    }
    const std::string rows = std::to_string(counts.rows);
    const std::string failures = std::to_string(counts.failures);
    const std::string clock = clockText(std::chrono::duration_cast<std::chrono::seconds>(elapsed));

    const std::string forms[] = {
        "keywords " + done + perDepth(false) + ", rows " + rows + ", failures " + failures +
            ", elapsed " + clock + (estimate.empty() ? "" : ", left ~" + estimate),
        "keywords " + done + perDepth(true) + ", rows " + rows + ", failures " + failures + ", " +
            clock + (estimate.empty() ? "" : ", ~" + estimate + " left"),
        "keywords " + done + ", rows " + rows + ", failures " + failures + ", " + clock +
            (estimate.empty() ? "" : ", ~" + estimate + " left"),
        done + " kw, " + rows + " rows, " + failures + " failed" +
            (estimate.empty() ? "" : ", ~" + estimate),
    };
    // One column is kept free; a width of 0 or less still gives room 1, so the cut below never
    // gets a negative size.
    const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 1));
    for (const std::string& form : forms) {
        if (form.size() <= room) return form;
    }
    // Nothing fits: the shortest form cut to the room, so the line never exceeds it.
    return std::string(forms[3], 0, room);
}

int ProgressLine::terminalColumns(int fd) {
    winsize size{};
    // Falls to $COLUMNS when the descriptor is no terminal or reports width 0; a non-numeric or
    // nonpositive value there gives 80.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

void ProgressLine::update(const BatchCounts& counts, long long liveSeeds, bool force) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // Only a forced draw, or the first one after clear (m_shown false), skips the 200 ms gap.
    if (!force && m_shown && now - m_lastDrawn < std::chrono::milliseconds(200)) return;
    m_lastDrawn = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start);
    // Back to the line's start and erase it, so that a shorter line leaves nothing behind.
    // The pool's detail follows the counts when both fit; the counts come first otherwise.
    const int columns = terminalColumns(m_terminal.descriptor());
    std::string line = describe(counts, elapsed, liveSeeds, columns);
    if (m_detail) {
        const std::string detail = ", " + m_detail();
        // The counts are described again for the columns left after the detail, so both together
        // stay within columns - 1: 80 columns and a 10-byte detail leave the counts at most 69.
        const int room = columns - static_cast<int>(detail.size());
        if (room > 20) {
            const std::string counted = describe(counts, elapsed, liveSeeds, room);
            if (counted.size() + detail.size() + 1 <= static_cast<std::size_t>(columns))
                line = counted + detail;
        }
    }
    m_terminal.write("\r\x1b[K" + line);
    m_line = std::move(line);
    m_shown = true;
}

void ProgressLine::shareTerminalWith(const OutputFile& file) {
    if (!m_enabled || !file.isOpen() || !file.isTerminal()) return;
    // Two descriptors on one terminal name the same device.
    struct stat ours {};
    struct stat theirs {};
    if (::fstat(m_terminal.descriptor(), &ours) != 0 || ::fstat(file.descriptor(), &theirs) != 0)
        return;
    // Only character devices with equal device numbers count as one terminal; otherwise m_shared
    // stays as it was.
    if (S_ISCHR(ours.st_mode) && ours.st_rdev == theirs.st_rdev) m_shared = &file;
}

files::Status ProgressLine::writeAbove(OutputFile& file, std::string_view bytes) {
    // Before the first draw, or for a file on another device, the write goes through untouched.
    if (!m_shown || (&file != m_shared && &file != &m_terminal)) return file.write(bytes);
    m_terminal.write("\r\x1b[K");
    const files::Status written = file.write(bytes);
    // The kept text is drawn again, not fresh counts; the status returned is that of the write to
    // `file`.
    m_terminal.write(m_line);
    return written;
}

void ProgressLine::clear() {
    if (!m_shown) return;
    m_terminal.write("\r\x1b[K");
    // With m_shown false the next update draws at once and writeAbove writes plainly.
    m_shown = false;
}

}  // namespace sowmere::cli
