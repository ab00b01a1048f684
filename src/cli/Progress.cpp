/*
 * Formats a batch's progress as one terminal line and redraws it in place. describe builds the
 * text from the counts, update writes it over the previous line at most every 200 ms unless
 * forced, and clear erases it. Drawing happens only when enabled and the output is a terminal, and
 * m_shown records whether a line is on screen.
 */
#include "cli/Progress.h"

namespace sowmere::cli {

// Hours appear only when nonzero: 3725 s gives "1:02:05", 125 s gives "2:05".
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

std::string ProgressLine::describe(const BatchCounts& counts, std::chrono::seconds elapsed,
                                   long long liveSeeds) {
    std::string line =
        "seeds " + std::to_string(counts.seedsDone) + "/" + std::to_string(counts.seedsTotal);
    // Per-depth counts are listed only when there are several depths, numbered from 1.
    if (counts.depths.size() > 1) {
        line += " (";
        for (std::size_t d = 0; d < counts.depths.size(); ++d) {
            if (d > 0) line += ", ";
            line += "depth " + std::to_string(d + 1) + ": " +
                    std::to_string(counts.depths[d].first) + "/" +
                    std::to_string(counts.depths[d].second);
        }
        line += ")";
    }
    line += ", rows " + std::to_string(counts.rows) + ", failures " +
            std::to_string(counts.failures) + ", elapsed " + clockText(elapsed);
    const long long left = counts.seedsTotal - counts.seedsDone;
    if (liveSeeds > 0 && left > 0) {
        // Elapsed time is scaled by seeds left per live seed: 60 s elapsed, 30 left and 10 live
        // gives 180 s, shown "3:00".
        line += ", left ~" + clockText(std::chrono::seconds(elapsed.count() * left / liveSeeds));
    }
    return line;
}

void ProgressLine::update(const BatchCounts& counts, long long liveSeeds, bool force) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // Before any line is shown, or when forced, the 200 ms throttle is skipped.
    if (!force && m_shown && now - m_lastDrawn < std::chrono::milliseconds(200)) return;
    m_lastDrawn = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - m_start);
    // Back to the line's start and erase it, so that a shorter line leaves nothing behind.
    m_terminal.write("\r\x1b[K" + describe(counts, elapsed, liveSeeds) +
                     (m_detail ? ", " + m_detail() : std::string()));
    m_shown = true;
}

void ProgressLine::clear() {
    if (!m_shown) return;
    m_terminal.write("\r\x1b[K");
    m_shown = false;
}

}  // namespace sowmere::cli
