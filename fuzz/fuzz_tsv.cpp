// The export's cell clean-up: whatever the cells hold, each row is one line of exactly five
// TAB-ended fields, and every other byte of a cell stays where it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "harvest/TsvRow.h"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::array<std::string, 5> cells;
    for (auto& cell : cells) cell = input.ConsumeRandomLengthString();

    // A row after an earlier one, as in a file: the earlier bytes stay untouched.
    std::string out = sowmere::harvest::tsvHeader();
    const std::string head = out;
    for (const auto& cell : cells) sowmere::harvest::appendTsvCell(out, cell);
    sowmere::harvest::endTsvRow(out);

    check(out.compare(0, head.size(), head) == 0);
    std::size_t pos = head.size();
    for (const auto& cell : cells) {
        const std::size_t tab = out.find('\t', pos);
        check(tab == pos + cell.size());
        for (std::size_t i = 0; i < cell.size(); ++i) {
            const char c = cell[i];
            const bool breaks = c == '\t' || c == '\r' || c == '\n';
            check(out[pos + i] == (breaks ? ' ' : c));
        }
        pos = tab + 1;
    }
    check(out.substr(pos) == "\r\n");
    return 0;
}
