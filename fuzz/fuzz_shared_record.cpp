// A shared batch's record as a Redis server holds it: read, and what is read written back reads
// the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/shared/SharedRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto record = sowmere::cli::readBatchRecord(bytes, error);
    if (!record) return 0;
    const auto again =
        sowmere::cli::readBatchRecord(sowmere::cli::writeBatchRecord(*record), error);
    if (!again || again->engines != record->engines || again->depth != record->depth ||
        again->maxKeywords != record->maxKeywords || again->uniqueAll != record->uniqueAll ||
        again->include.size() != record->include.size())
        __builtin_trap();
    return 0;
}
