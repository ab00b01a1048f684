// sowmere-mine's rows and failure records, and the output formats that write them.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "cli/Options.h"
#include "text/Text.h"

namespace sowmere::cli {

// One result row as the harvester filled it, with what the batch knows about it.
struct MinedRow {
    std::array<text::Text, 5> cells;  // GBK, as the window's table holds them; cell 0 is the serial
    std::string engine;               // the engine's short name
    text::Text seed;                  // GBK
    int depth = 1;
    bool withheld = false;  // the suggestion's page held the notice (cell 4 says it in words)
};

// Why a seed gave no rows on an engine, as the failure output says (JSON Lines: the "failure"
// field). An engine's own kinds of failure, such as a page that asks to prove a human is there,
// belong beside this one.
enum class FailureKind {
    // A seed page came back but did not mention the keyword.
    KeywordMissing,
    // The seed page held the engine's blocked marker: the engine asks for a human check.
    Blocked,
    // Matching one of the engine's blocks stopped on the matcher's limits: the suggestions after
    // that point of the block are missing. The record's detail names the block and the reason.
    PatternFailed,
    // No seed page came back: the connection, the proxy or the time limit failed, the engine
    // answered with an HTTP error status or with nothing. The record's detail says which.
    FetchFailed,
};

// One failed lookup: the window's failure-log line and where it came from.
struct FailureRecord {
    text::Text line;  // GBK, the engine's failure label and the seed, without the CR LF
    std::string engine;
    text::Text seed;
    int depth = 1;
    FailureKind kind = FailureKind::KeywordMissing;
    // UTF-8; for PatternFailed: the block's label and why matching stopped; for FetchFailed: why
    // no page came back
    std::string detail;
};

// The bytes of each output format. Each row and each failure is one whole line.
class RowFormat {
public:
    virtual ~RowFormat() = default;
    // What opens the output before the first row.
    virtual std::string header() const = 0;
    virtual std::string row(const MinedRow& row) const = 0;
    // A failure line for a file of failures in this format; `toTerminal` for standard error,
    // which speaks UTF-8.
    virtual std::string failure(const FailureRecord& failure, bool toTerminal) const = 0;
};

// `toTerminal`: the rows go to a terminal, which speaks UTF-8; the window's TSV is then shown
// in UTF-8 with LF line ends, the other formats are UTF-8 already.
std::unique_ptr<RowFormat> makeRowFormat(OutputFormat format, bool toTerminal = false);

}  // namespace sowmere::cli
