// The main window's remembered choices read from a hostile file: whatever reads writes back to
// the same bytes, and reads again as the same choices.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ChoicesText.h"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto choices = sowmere::app::parseChoices(bytes);
    if (!choices) return 0;
    check(sowmere::app::formatChoices(*choices) == bytes);
    check(sowmere::app::parseChoices(sowmere::app::formatChoices(*choices)) == choices);
    return 0;
}
