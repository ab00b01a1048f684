// Input: text \0 left marker \0 right marker; exercises find text and the marker cut.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/Text.h"

using namespace sowmere::text;

namespace {

// The plain definition: step by characters, compare at each start.
int referenceFind(std::string_view text, std::string_view what, int start, bool folded) {
    // Positions count from 1, so any start of 1 or below searches from the first byte: start -2, 0
    // and 1 all give from 0.
    const std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= text.size()) return -1;
    // An empty needle matches at 1 whenever from lies inside the text, even for a later start.
    if (what.empty()) return 1;
    const auto fold = [&](unsigned char c) { return folded && c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (std::size_t at = from; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // A byte of 0x80 or above in the last place has no second byte, so the search ends there
        // with no match.
        if (byte >= 0x80 && at + 1 == text.size()) return -1;
        if (text.size() - at >= what.size()) {
            std::size_t k = 0;
            while (k < what.size() && fold(text[at + k]) == fold(what[k])) ++k;
            if (k == what.size()) return static_cast<int>(at) + 1;
        }
        // Such a byte begins a two-byte character, so matches only begin at character starts.
        at += byte >= 0x80 ? 2 : 1;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    // Only the first two zero bytes split; later zeros stay in the right marker.
    for (int i = 0; i < 2; ++i) {
        const std::size_t zero = input.find('\0');
        if (zero == std::string_view::npos) break;
        parts[i] = input.substr(0, zero);
        input.remove_prefix(zero + 1);
    }
    parts[2] = input;
    const std::string_view text = parts[0];
    // This gives starts from -2 to 5, including those below 1.
    const int start = size ? static_cast<int>(data[0] % 8) - 2 : 0;
    // A second start anywhere in the text or just past it, often inside a two-byte character.
    const int anywhere = size ? static_cast<int>(data[size - 1] % (text.size() + 3)) - 1 : 0;
    for (const bool folded : {false, true}) {
        // Exact and ASCII case-folded search must both agree with the plain definition.
        const int at = findText(text, parts[1], start, folded);
        if (at != referenceFind(text, parts[1], start, folded)) __builtin_trap();
        if (findText(text, parts[1], anywhere, folded) !=
            referenceFind(text, parts[1], anywhere, folded))
            __builtin_trap();
        // The cut is only checked to be no longer than the text.
        const Text between = TextBetween(text, parts[1], parts[2], start, !folded);
        if (between.size() > text.size()) __builtin_trap();
    }
    (void)replaceText(text, parts[1], parts[2]);
    return 0;
}
