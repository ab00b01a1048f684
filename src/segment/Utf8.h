// UTF-8 text as code points, each with the byte offset it starts at, for cutting words out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sowmere::segment {

// Decodes `utf8` into `points` and `offsets` (offsets has one more entry: the end). Strict as
// a UTF-8 reader must be: an overlong form, a surrogate, a value past U+10FFFF or a cut
// sequence makes it return false with `badOffset` at the first byte of the fault.
bool decodeUtf8(std::string_view utf8, std::vector<char32_t>& points,
                std::vector<std::uint32_t>& offsets, std::size_t& badOffset);

// The blanks of Unicode, which the cut sets apart as words of their own.
bool isBlank(char32_t c);

// Whether the bytes are UTF-8 throughout.
bool isUtf8(std::string_view bytes);

// Appends the UTF-8 form of the code points.
void appendUtf8(std::u32string_view points, std::string& out);

}  // namespace sowmere::segment
