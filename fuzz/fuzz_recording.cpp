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
    return 0;
}
