#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/SeedInput.h"

// A seed file of any bytes, read in either encoding: every seed is a non-blank text with no line
// end and no zero byte, and there are never more seeds than lines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    for (auto encoding : {sowmere::cli::InputEncoding::Utf8, sowmere::cli::InputEncoding::Gbk}) {
        const auto seeds = sowmere::cli::decodeSeeds(bytes, encoding);
        if (seeds.size() > lines) __builtin_trap();
        for (const auto& seed : seeds) {
            if (seed.empty() || seed.find_first_of(std::string_view("\r\n\0", 3)) != seed.npos) {
                __builtin_trap();
            }
            if (seed.find_first_not_of(" \t\f\v") == seed.npos) __builtin_trap();
        }
    }
    return 0;
}
