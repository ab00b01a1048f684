// sowmere-mine roots: the root words of mined keywords, and the keywords grouped under them.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/output/Workbook.h"
#include "harvest/Engines.h"
#include "roots/RootTable.h"

namespace sowmere::roots {

enum class RootsFormat { Csv, Jsonl, Xlsx };

// Writes the roots and the groups of `table` (finished): a workbook with the sheets 词根 and
// 分组, each under a frozen, filtered title row with numbers as numbers; or in CSV (UTF-8 with
// a byte-order mark) and JSON Lines, the groups to `path` and the roots to `path`.roots. Each
// file appears whole or not at all. Throws InputError (the file and the reason) when one
// cannot be written.
void writeRoots(const RootTable& table, RootsFormat format, const std::string& path);

struct LoadedSegmenter;

// The sheets 词根 and 分组 of a mining batch's workbook, as roots -o OUTPUT.xlsx writes them over
// the batch's rows (the built-in stop words, no minimum), for the workbook `path`. Throws
// segment::DictionaryError when the installed dictionary cannot be had.
class BatchRootSheets final : public cli::WorkbookSheets {
public:
    explicit BatchRootSheets(std::string path);
    ~BatchRootSheets() override;
    void addRow(const cli::MinedRow& row) override;
    void writeSheets(cli::WorkbookWriter& workbook) override;

private:
    std::string m_path;
    std::unique_ptr<LoadedSegmenter> m_loaded;
    StopWords m_stop;
    RootTable m_table;
};

// The command line "roots ...", without the program's name: reads the parts (any format the
// command writes, recognised from their content), and writes the roots and groups. Returns the
// exit status: 0 written, 1 the output could not be written, 2 bad usage, a refused dictionary,
// stop-word file or part (nothing written).
int runRootsCommand(int argc, const char* const* argv,
                    const std::vector<harvest::NamedProfile>& engines, std::ostream& out,
                    std::ostream& err);

}  // namespace sowmere::roots
