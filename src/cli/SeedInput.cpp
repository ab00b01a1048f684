#include "cli/SeedInput.h"

#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

}  // namespace

std::vector<text::Text> decodeSeeds(std::string_view bytes, InputEncoding encoding) {
    if (encoding == InputEncoding::Utf8 && bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);

    std::vector<text::Text> seeds;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        // Decoded line by line, so that a broken sequence never swallows a line end. The
        // conversion ends at a zero unit, so a zero byte ends the seed.
        const text::Text seed = encoding == InputEncoding::Utf8
                                    ? text::utf8ToLocal(line)
                                    : text::fromWide(text::toWide(line, text::CodePage::Gbk));
        // A lone CR inside a line would break the row it lands in; it reads as a blank.
        text::Text clean;
        clean.reserve(seed.size());
        for (char c : seed) clean.push_back(c == '\r' ? ' ' : c);
        if (!isBlank(clean)) seeds.push_back(std::move(clean));
    }
    return seeds;
}

}  // namespace sowmere::cli
