#include <cstddef>
#include <cstdint>
#include <string_view>

#include "roots/StopWords.h"

// A stop-word file of any bytes: taken, or refused with a line; the built-in words stay.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sowmere::roots::StopWords stop;
    const std::size_t builtIn = stop.size();
    try {
        stop.addFile(bytes, "fuzz");
    } catch (const sowmere::roots::InputError& e) {
        if (e.line < 1 || e.what.empty()) __builtin_trap();
    }
    if (stop.size() < builtIn || !stop.contains("的")) __builtin_trap();
    return 0;
}
