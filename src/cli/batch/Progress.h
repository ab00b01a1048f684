// sowmere-mine's progress line and the batch's counts.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/io/OutputFile.h"

namespace sowmere::cli {

// Where the batch stands, for the progress line and the summary.
struct BatchCounts {
    long long seedsDone = 0;   // queued keywords mined, those of a resumed batch included
    long long seedsTotal = 0;  // queued so far, within --max-keywords
    // Per depth from 1: done and queued, for the line when mining deeper than the seeds.
    std::vector<std::pair<long long, long long>> depths;
    long long rows = 0;
    long long failures = 0;
    // The requests known before any answer: a seed page or a dropdown ask of each unit part.
    // Those this process made (its count pages aside), and those still to come of the keywords
    // queued so far, for the estimate of the time left.
    long long listsDone = 0;
    long long listsLeft = 0;
};

// One line on standard error, redrawn in place, at most a few times a second. It is drawn only
// when standard error is a terminal and not silenced; anything else written to standard error
// clears it first.
class ProgressLine {
public:
    ProgressLine(OutputFile& terminal, bool enabled);

    // `liveSeeds`: seeds mined by this process, for the estimate of the time left.
    void update(const BatchCounts& counts, long long liveSeeds, bool force = false);
    void clear();
    // Whether `file` writes to the terminal this line is drawn on (standard output on the same
    // terminal as standard error); decided once, before the first row.
    void shareTerminalWith(const OutputFile& file);
    // The same decided by the caller: `file` shows on this line's terminal.
    void shareTerminal(const OutputFile& file) { m_shared = &file; }
    // Writes `bytes` to `file`: when the file shows on this line's terminal (standard error
    // itself, or rows there), the line is cleared first and drawn again after, so that a row or
    // a message never runs on from the counts.
    files::Status writeAbove(OutputFile& file, std::string_view bytes);
    // A text drawn after the counts (the proxy pool's); asked at each drawing.
    void setDetail(std::function<std::string()> detail) { m_detail = std::move(detail); }

    // The line in at most `columns` - 1 columns (a line that reaches the last column wraps on
    // some terminals): the fullest of its forms that fits, else the shortest cut there.
    static std::string describe(const BatchCounts& counts, std::chrono::milliseconds elapsed,
                                long long liveSeeds, int columns = 80);

    // The terminal's width: as the terminal says, else $COLUMNS, else 80.
    static int terminalColumns(int fd);

private:
    OutputFile& m_terminal;
    bool m_enabled;
    bool m_shown = false;
    const OutputFile* m_shared = nullptr;  // rows that go to this line's terminal
    std::string m_line;                    // as last drawn
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastDrawn{};
    std::function<std::string()> m_detail;
};

std::string clockText(std::chrono::seconds duration);

}  // namespace sowmere::cli
