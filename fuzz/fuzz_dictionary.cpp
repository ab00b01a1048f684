#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "segment/Dictionary.h"
#include "segment/Segmenter.h"

// A word list of any bytes: compiled or refused with a line; what compiles loads back and cuts
// its own text into pieces that cover it exactly. The same bytes taken as a compiled dictionary
// load or are refused, never read outside themselves.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    using sowmere::segment::Dictionary;
    using sowmere::segment::DictionaryError;
    try {
        const Dictionary d = Dictionary::fromBytes(bytes, "fuzz");
        sowmere::segment::Segmenter segmenter(d);
        std::vector<std::string_view> words;
        segmenter.cut("手机价格iphone6s plus", words);
    } catch (const DictionaryError& e) {
        if (e.what.empty()) __builtin_trap();
    }
    std::string compiled;
    try {
        compiled = sowmere::segment::compileDictionary(bytes, "fuzz");
    } catch (const DictionaryError& e) {
        if (e.line < 0 || e.what.empty()) __builtin_trap();
        return 0;
    }
    const Dictionary d = Dictionary::fromBytes(compiled, "fuzz");
    sowmere::segment::Segmenter segmenter(d);
    std::vector<std::string_view> words;
    if (segmenter.cut(bytes, words)) {
        std::string joined;
        for (const std::string_view w : words) {
            if (w.empty()) __builtin_trap();
            joined += w;
        }
        if (joined != bytes) __builtin_trap();
    }
    return 0;
}
