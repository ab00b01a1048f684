// sowmere-mine's rows and failure records, and the output formats that write them.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options/Options.h"
#include "text/Text.h"

namespace sowmere::cli {

// One result row as the harvester filled it, with what the batch knows about it.
struct MinedRow {
    std::array<text::Text, 5> cells;  // GBK, as the window's table holds them; cell 0 is the serial
    std::string engine;               // the engine's short name
    text::Text seed;                  // GBK
    int depth = 1;                    // 0: not known (a row read back from a tab-separated file)
    bool withheld = false;  // the suggestion's page held the notice (cell 4 says it in words)
    bool counted = true;    // false with --no-counts: cells 3 and 4 are empty
    text::Text variant;     // GBK; the seed variant whose dropdown gave the row, if any
    // With --unique=all: every engine that surfaced the suggestion, the one whose row this is
    // first (the CSV column and JSON Lines field "engines").
    std::vector<std::string> engines;
    // The source's own number for the suggestion (Taobao's), decimal digits; empty: none.
    text::Text siteNumber;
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
    // A dropdown's answer came but was not of the shape its source describes. The record's
    // detail names the dropdown, the typed text and what is wrong.
    DropdownMalformed,
    // No seed page or dropdown answer came back: the connection, the proxy or the time limit
    // failed, the engine answered with an HTTP error status or with nothing. The record's detail
    // says which (for a dropdown after its label and typed text).
    FetchFailed,
    // Not a failure: --retry-failed mined the unit of the lines before it again (a dropdown's
    // named by its label and typed text in the detail). Lines of the unit after it are the
    // retry's own.
    Retried,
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

// Columns beyond the window's five, in CSV and JSON Lines only; the tab-separated file stays
// the window's. Every batch writes them all (columnsOf), empty where they do not apply, so that
// the files of different batches load alike; a new column goes after the last of these.
struct ExtraColumns {
    // The seed variant that found each row (a CSV column "变体" and a JSON Lines field
    // "variant"; empty or null when no variant found it).
    bool variant = false;
    // The engines that surfaced each row with --unique=all: a CSV column "引擎" and a JSON Lines
    // field "engines", after the variant's (empty or null in other batches).
    bool engines = false;
    // The source's own number for each row (Taobao's): a CSV column "站内数" and a JSON Lines
    // field "siteNumber" (a number, or null for a row without one), after the engines'.
    bool siteNumber = false;
};

// The columns a batch's rows are written with: every one, or for a batch resumed from an
// earlier version, those it began with (the variant's with --variants, the engines' with
// --unique=all).
ExtraColumns columnsOf(const Options& options);
inline constexpr ExtraColumns kEveryColumn{.variant = true, .engines = true, .siteNumber = true};

// Whether the first line of a csv or jsonl output (its title line, or its first row) was written
// with the columns of an earlier version rather than with every column.
bool writtenWithEarlierColumns(OutputFormat format, std::string_view firstLine);

// Xlsx has no line format; it gives the JSON Lines one, in which its rows are kept until the
// workbook is written.
// `asText`: the rows go to standard output or a terminal, read by a person or a tool that
// speaks UTF-8; the window's TSV is then shown in UTF-8 with LF line ends, the other formats
// are UTF-8 already.
std::unique_ptr<RowFormat> makeRowFormat(OutputFormat format, ExtraColumns extra = {},
                                         bool asText = false);

// The count as a number: its digits, with the thousands separators the engines write ("," and
// the apostrophes) passed over; nothing for "查询失败", an empty count, or any other text.
std::optional<long long> countValue(const text::Text& count);

// The title of the CSV column of engines, in GBK.
const text::Text& enginesTitle();

}  // namespace sowmere::cli
