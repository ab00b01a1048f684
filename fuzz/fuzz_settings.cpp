// The remembered account's INI reader and writer over a hostile file: what is written reads
// back, every other entry reads as before, and writing the same again changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/IniText.h"

namespace {

namespace files = sowmere::files;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

std::string_view trimmed(std::string_view s) {
    const auto padding = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
    while (!s.empty() && padding(s.front())) s.remove_prefix(1);
    while (!s.empty() && padding(s.back())) s.remove_suffix(1);
    return s;
}

// The value as a reader must give it: up to the first zero byte, at most the bound, never
// ending inside a two-byte character.
std::string expectedValue(std::string_view value) {
    value = value.substr(0, value.find('\0'));
    if (value.size() <= files::kMaxIniValueBytes) return std::string(value);
    std::size_t end = 0;
    while (true) {
        const std::size_t step = static_cast<unsigned char>(value[end]) >= 0x80 ? 2 : 1;
        if (end + step > files::kMaxIniValueBytes) break;
        end += step;
    }
    return std::string(value.substr(0, end));
}

// The section and key names that stand in a file, as candidates to read before and after.
std::vector<std::pair<std::string, std::string>> namesIn(std::string_view ini) {
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    std::size_t pos = 0;
    while (pos < ini.size() && names.size() < 64) {
        std::size_t lf = ini.find('\n', pos);
        if (lf == std::string_view::npos) lf = ini.size();
        const std::string_view line = trimmed(ini.substr(pos, lf - pos));
        pos = lf + 1;
        const std::size_t close = line.find(']');
        if (!line.empty() && line.front() == '[' && close != std::string_view::npos) {
            section = std::string(trimmed(line.substr(1, close - 1)));
            names.emplace_back(section, "");
        } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
            names.emplace_back(section, std::string(trimmed(line.substr(0, eq))));
        }
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(64);
    const std::string key = input.ConsumeRandomLengthString(64);
    const std::string value = input.ConsumeRandomLengthString(12'000);
    const std::string before = input.ConsumeRemainingBytesAsString();

    const auto after = files::iniWithValue(before, section, key, value);
    if (!after) return 0;
    check(files::iniValue(*after, section, key) == expectedValue(value));
    check(files::iniWithValue(*after, section, key, value) == after);
    for (const auto& [otherSection, otherKey] : namesIn(before)) {
        if (files::sameIniName(otherSection, section) && files::sameIniName(otherKey, key))
            continue;
        check(files::iniValue(*after, otherSection, otherKey) ==
              files::iniValue(before, otherSection, otherKey));
    }
    return 0;
}
