// A unit's recording as a worker stored it: read back, then written again, the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harvest/HarvestRecording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto recording = sowmere::harvest::decodeRecording(bytes, 4, error);
    if (recording && sowmere::harvest::encodeRecording(*recording) != bytes) __builtin_trap();
    // Read as a unit's parts one after another: each written again, in turn, the same bytes.
    const auto parts = sowmere::harvest::decodeRecordings(bytes, 4, error);
    if (parts) {
        std::string again;
        for (const auto& part : *parts) again += sowmere::harvest::encodeRecording(part);
        if (again != bytes) __builtin_trap();
    }
    return 0;
}
