#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "segment/Dictionary.h"
#include "segment/Segmenter.h"
#include "segment/UserWords.h"

// A user's dictionary of any bytes over a small dictionary: added or refused with a line, and
// the segmenter still cuts any text into pieces that cover it exactly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sowmere::segment;
    static const Dictionary d = Dictionary::fromBytes(
        compileDictionary("手机 100 n\n手机壳 3 n\n价格 50 n\n华为 20 nz\nc++ 3 nz\n", "t"), "t");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Segmenter segmenter(d);
    try {
        addUserWords(segmenter, bytes, "fuzz");
    } catch (const DictionaryError& e) {
        if (e.line < 1 || e.what.empty()) __builtin_trap();
    }
    std::vector<std::string_view> words;
    const std::string text = "华为手机壳价格 c++ " + std::string(bytes.substr(0, 64));
    if (segmenter.cut(text, words)) {
        std::string joined;
        for (const std::string_view w : words) joined += w;
        if (joined != text) __builtin_trap();
    }
    return 0;
}
