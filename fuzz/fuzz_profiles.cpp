// The profile file reader over any bytes: it must answer with engines or a refusal, never crash
// or hang; and what it accepts, written out again, reads back to the same engines.
//
// The reader runs on a thread with a small stack. A recursion that deepens with the input then
// overflows within a few thousand levels, at input sizes the fuzzer reaches in seconds; on the
// main thread's 8 MiB it took some 25,000 (a 50 KB line of dotted parts, never reached). The
// reader's own recursion is bounded far below that.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/ProfileFile.h"

namespace {

constexpr std::size_t kStackBytes = 512 * 1024;

void* readProfiles(void* argument) {
    const std::string_view file = *static_cast<const std::string_view*>(argument);
    const auto parsed = sowmere::profiles::parseProfiles(file, "engines.toml");
    if (parsed.refusal) {
        if (parsed.refusal->file != "engines.toml" || parsed.refusal->reason.empty() ||
            !parsed.engines.empty())
            std::abort();
        return nullptr;
    }
    const auto again = sowmere::profiles::parseProfiles(
        sowmere::profiles::dumpProfiles(parsed.engines), "again.toml");
    if (again.refusal || again.engines != parsed.engines) std::abort();
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, kStackBytes) != 0 ||
        pthread_create(&thread, &attributes, readProfiles, &file) != 0 ||
        pthread_join(thread, nullptr) != 0)
        std::abort();
    pthread_attr_destroy(&attributes);
    return 0;
}
