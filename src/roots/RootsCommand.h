// sowmere-mine roots: the root words of mined keywords, and the keywords grouped under them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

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

// The command line "roots ...", without the program's name: reads the parts (any format the
// command writes, recognised from their content), and writes the roots and groups. Returns the
// exit status: 0 written, 1 the output could not be written, 2 bad usage, a refused dictionary,
// stop-word file or part (nothing written).
int runRootsCommand(int argc, const char* const* argv,
                    const std::vector<harvest::NamedProfile>& engines, std::ostream& out,
                    std::ostream& err);

}  // namespace sowmere::roots
