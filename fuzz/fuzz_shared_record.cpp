// A shared batch's record as a Redis server holds it: read, and what is read written back reads
// the same and writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/shared/SharedRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto record = sowmere::cli::readBatchRecord(bytes);
    if (!record) return 0;
    const std::string written = sowmere::cli::writeBatchRecord(*record);
    const auto again = sowmere::cli::readBatchRecord(written);
    if (!again || again->engines != record->engines ||
        again->options.depth != record->options.depth ||
        again->options.maxKeywords != record->options.maxKeywords ||
        again->options.uniqueAll != record->options.uniqueAll ||
        again->options.filters.include().size() != record->options.filters.include().size() ||
        sowmere::cli::writeBatchRecord(*again) != written)
        __builtin_trap();
    return 0;
}
