#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/output/PartReader.h"
#include "harvest/Engines.h"

// A part for sowmere-mine merge of any bytes: rows read or a PartError naming what is wrong,
// never a crash; every row read holds a serial of digits and no zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sowmere::cli;
    MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    PartReader reader(source, "part", sowmere::harvest::builtinEngines());
    try {
        for (MinedRow row; reader.next(row);) {
            if (row.cells[0].empty() ||
                row.cells[0].find_first_not_of("0123456789") != std::string::npos) {
                __builtin_trap();
            }
            for (const auto& cell : row.cells) {
                if (cell.find('\0') != std::string::npos) __builtin_trap();
            }
        }
    } catch (const PartError& e) {
        if (e.what.empty() || e.file != "part") __builtin_trap();
    }
    return 0;
}
