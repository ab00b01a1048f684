#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/Dropdown.h"
#include "harvest/Engines.h"
#include "text/CodePage.h"

// A dropdown answer of any bytes, read by each built-in source (the first byte chooses it: the
// web engines', a pattern, any callback in GBK, then the sources without a result page): its
// suggestions or its reason, never a crash; no suggestion is blank, the reason is UTF-8, and a
// source's own numbers are digits, one per suggestion.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sowmere::harvest;
    static const std::vector<DropdownSource> sources = [] {
        std::vector<DropdownSource> all;
        for (const NamedProfile& engine : builtinEngines()) {
            if (engine.profile.dropdown && engine.profile.hasResultPage())
                all.push_back(*engine.profile.dropdown);
        }
        DropdownSource pattern = all.front();
        pattern.format = "pattern";
        pattern.list.clear();
        pattern.pattern = "\"([^\"]*)\"";
        all.push_back(pattern);
        DropdownSource anyCallback = all.front();
        anyCallback.format = "jsonp";
        anyCallback.list = "/0/s";
        anyCallback.item = "/q";
        anyCallback.answerEncoding = "gbk";
        all.push_back(anyCallback);
        for (const NamedProfile& engine : builtinEngines()) {
            if (engine.profile.dropdown && !engine.profile.hasResultPage())
                all.push_back(*engine.profile.dropdown);
        }
        return all;
    }();
    if (size == 0) return 0;
    const DropdownSource& source = sources[data[0] % sources.size()];
    const DropdownAnswer read = readDropdownAnswer(
        source, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (read.ok != read.error.empty()) __builtin_trap();
    if (!read.ok && !read.suggestions.empty()) __builtin_trap();
    using sowmere::text::CodePage;
    if (sowmere::text::fromWide(sowmere::text::toWide(read.error, CodePage::Utf8),
                                CodePage::Utf8) != read.error)
        __builtin_trap();
    for (const auto& suggestion : read.suggestions) {
        if (suggestion.empty() || suggestion.front() == ' ' || suggestion.back() == ' ')
            __builtin_trap();
    }
    // A source's own numbers (Taobao's): one per suggestion, each empty or at most 18 digits.
    if (source.number.empty() ? !read.numbers.empty()
                              : read.numbers.size() != read.suggestions.size())
        __builtin_trap();
    for (const auto& number : read.numbers) {
        if (number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
