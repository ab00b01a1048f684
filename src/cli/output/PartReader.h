// The rows of a file sowmere-mine wrote, read back whatever its format.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options/OutputFormat.h"
#include "cli/output/Rows.h"
#include "files/ReadFile.h"
#include "harvest/Engines.h"

namespace sowmere::cli {

// A part that cannot be read: its name, the line (from 1; 0 when not at a line) and what is
// wrong.
struct PartError {
    std::string file;
    long long line = 0;
    std::string what;
    std::string describe() const;
};

// Where the bytes come from, a chunk at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 at the end. Throws PartError when reading fails.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// Bytes in memory (the fuzz target's, and tests').
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : m_bytes(bytes) {}
    std::size_t read(char* buffer, std::size_t size) override;

private:
    std::string_view m_bytes;
};

// A regular file, opened on construction (throws PartError when it cannot be, or is not a
// regular file: a part is read twice by some merges, so a pipe is refused).
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    std::size_t read(char* buffer, std::size_t size) override;

private:
    files::FileReader m_file;
};

// The most one line (one CSV record) of a part may hold: a row is a few hundred bytes, so a
// longer line is a file of something else, not a reason to take the machine's memory.
inline constexpr std::size_t kMaxPartLineBytes = std::size_t{1} << 20;

// Reads the rows of one output of the command, its format recognised from its first bytes: a
// UTF-8 byte-order mark or the CSV title line is CSV (with or without the engines column), "{"
// is JSON Lines, the window's title line in GBK is the tab-separated export. An empty file is a
// part without rows. Every row comes back as the batch held it: GBK cells, the engine, seed and
// depth where the format keeps them. The tab-separated file and CSV keep no engine: it is
// recognised from the source cell by the engines' block labels (the seed is what follows the
// label); none when no label fits. A CSV cell that the writer guarded with a leading "'" is read
// without it. JSON Lines failure records are passed over and counted. Anything else is a
// PartError naming the line: a line over kMaxPartLineBytes, a row of the wrong number of cells,
// a serial that is not a number, a JSON line that is not an object of the row fields, a quote
// left open at the end.
class PartReader {
public:
    PartReader(ByteSource& source, std::string name,
               const std::vector<harvest::NamedProfile>& engines);

    // The next row into `row`; false at the end of the part. Throws PartError.
    bool next(MinedRow& row);

    // Known once the first row (or the end) has been read; none for an empty part.
    std::optional<OutputFormat> format() const { return m_format; }
    long long failureRecords() const { return m_failureRecords; }

private:
    bool readLine(std::string& line);
    void recognise();
    [[noreturn]] void fail(const std::string& what, long long line = -1) const;
    void engineFromSource(MinedRow& row) const;
    bool nextTsv(MinedRow& row);
    bool nextCsv(MinedRow& row);
    bool nextJsonl(MinedRow& row);

    ByteSource& m_source;
    std::string m_name;
    std::vector<std::pair<text::Text, std::string>> m_labels;  // longest first
    std::string m_buffer;
    std::size_t m_pos = 0;
    bool m_end = false;
    long long m_line = 0;     // lines read so far
    long long m_rowLine = 0;  // the line the row in hand began on
    bool m_recognised = false;
    std::optional<OutputFormat> m_format;
    std::optional<std::string> m_pending;  // a line read to recognise the format, not yet a row
    bool m_csvVariant = false;
    bool m_csvEngines = false;
    bool m_csvSiteNumber = false;
    long long m_failureRecords = 0;
};

}  // namespace sowmere::cli
