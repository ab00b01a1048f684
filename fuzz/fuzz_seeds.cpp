#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/io/SeedInput.h"
#include "text/CodePage.h"

// A seed file of any bytes, read in either encoding: every seed is a trimmed, non-blank GBK text
// with no line end and no zero byte that GBK reads back as written; seeds and refused lines
// together never outnumber the lines, and a refused line is named within them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (char c : bytes) lines += c == '\n' || c == '\r';
    for (auto encoding : {sowmere::cli::InputEncoding::Utf8, sowmere::cli::InputEncoding::Gbk}) {
        const auto decoded = sowmere::cli::decodeSeeds(bytes, encoding);
        if (decoded.seeds.size() + decoded.problems.size() > lines) __builtin_trap();
        for (const auto& problem : decoded.problems) {
            if (problem.line == 0 || problem.line > lines || problem.what.empty()) __builtin_trap();
        }
        for (const auto& seed : decoded.seeds) {
            if (seed.empty() || seed.find_first_of(std::string_view("\r\n\0", 3)) != seed.npos) {
                __builtin_trap();
            }
            if (seed.front() == ' ' || seed.back() == ' ' || seed.front() == '\t' ||
                seed.back() == '\t') {
                __builtin_trap();
            }
            const std::u16string wide = sowmere::text::toWide(seed, sowmere::text::CodePage::Gbk);
            if (sowmere::text::fromWide(wide, sowmere::text::CodePage::Gbk) != seed)
                __builtin_trap();
        }
    }
    return 0;
}
