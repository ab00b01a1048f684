// The profile file reader over any bytes: it must answer with engines or a refusal, never crash
// or hang; and what it accepts, written out again, reads back to the same engines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/ProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const auto parsed = sowmere::profiles::parseProfiles(file, "engines.toml");
    if (parsed.refusal) {
        if (parsed.refusal->file != "engines.toml" || parsed.refusal->reason.empty() ||
            !parsed.engines.empty())
            std::abort();
        return 0;
    }
    const auto again = sowmere::profiles::parseProfiles(
        sowmere::profiles::dumpProfiles(parsed.engines), "again.toml");
    if (again.refusal || again.engines != parsed.engines) std::abort();
    return 0;
}
