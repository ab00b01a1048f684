// The Excel workbook sowmere-mine writes with -f xlsx: the rows, and the keywords.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/output/Rows.h"

namespace sowmere::cli {

// A workbook that cannot be written: the file and why.
struct WorkbookFailed {
    std::string path;
    std::string what;
};

class WorkbookWriter;

// Sheets a workbook holds after its rows and keywords (the batch's root words and groups): shown
// each row as it is added, and asked for its sheets when the workbook is committed.
class WorkbookSheets {
public:
    virtual ~WorkbookSheets() = default;
    virtual void addRow(const MinedRow& row) = 0;
    // Adds its sheets with WorkbookWriter::addSheet. Throws WorkbookFailed.
    virtual void writeSheets(WorkbookWriter& workbook) = 0;
};

// The workbook, written row by row (libxlsxwriter's constant-memory mode: a row goes to a
// temporary file as it is added) and made whole by commit():
// - sheet "结果", the rows: 编号, 来源, 关键词, 收录, 违禁, 引擎, 深度; the title row frozen and
//   bold, an autofilter over every column, each column as wide as its widest cell (a Chinese
//   character counts twice, at most 60). The serial, a count that reads as a number and the
//   depth are numbers; any other count ("查询失败") stays text. The engine column lists every
//   engine of the row (--unique=all) or the row's own.
// - sheet "关键词", one row per distinct keyword (compared normalised, Normalise.h), in the order
//   first met, in the text of its first row: 关键词, 行数 (its rows), 引擎数 and 引擎 (the engines
//   that found it), 最浅深度 (the lowest depth, blank when no row knew it), 最大收录 (the
//   largest count, blank when none was a number). Its memory is that of the distinct keywords.
// Texts go in as UTF-8; one longer than a cell holds (32,767 characters) is cut there, ending in
// a mark that says how long it was, and told by cuts(). The file appears in one step through
// files/FileReplacement, the library writing its unnamed file by the name that reaches it; a
// workbook not committed leaves nothing behind, not even when the process is killed.
class WorkbookWriter {
public:
    // Throws WorkbookFailed.
    explicit WorkbookWriter(const std::string& path);
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Throws WorkbookFailed, for a row beyond what a sheet holds among others.
    void addRow(const MinedRow& row);
    // `sheets` sees every row from now on and adds its sheets at commit(); not owned.
    void setMoreSheets(WorkbookSheets* sheets);

    // A cell of a further sheet: a UTF-8 text, or a number.
    struct Cell {
        std::string text;
        std::optional<double> number;
    };
    using PutRow = std::function<void(const std::vector<Cell>&)>;
    // A further sheet, as the others: the title row frozen and bold, an autofilter over every
    // column, each column as wide as its widest cell, a text too long for a cell cut and told
    // by cuts(). `eachRow` puts its `rows` rows. Only from WorkbookSheets::writeSheets. Throws
    // WorkbookFailed, for more rows than a sheet holds among others.
    void addSheet(const char* name, const std::vector<std::string>& titles, long long rows,
                  const std::function<void(const PutRow&)>& eachRow);
    // Writes the keyword sheet, closes the workbook and puts it in place. Throws WorkbookFailed.
    void commit();

    long long rows() const;
    // The cells cut to a cell's limit so far, one line each ("结果 row 3, column 关键词: ...").
    const std::vector<std::string>& cuts() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    WorkbookSheets* m_moreSheets = nullptr;
};

}  // namespace sowmere::cli
