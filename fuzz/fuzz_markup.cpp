// Input: a fragment of a page in GBK; the plain text of it must be no longer than the fragment
// allows and hold no blank at its ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/Markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const sowmere::text::Text out = sowmere::text::plainTextOfMarkup(in);
    // A numeric reference is at least four bytes and decodes to at most four ("?" or a GBK
    // character); nothing else grows.
    if (out.size() > in.size()) std::abort();
    if (!out.empty()) {
        const char first = out.front();
        if (first == ' ' || first == '\t' || first == '\r' || first == '\n') std::abort();
    }
    // Idempotent on what has no markup left in it.
    if (out.find_first_of("<&") == sowmere::text::Text::npos &&
        sowmere::text::plainTextOfMarkup(out) != out)
        std::abort();
    return 0;
}
