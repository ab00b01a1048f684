// Seed keywords read out of a seed file's bytes.
#pragma once

#include <string_view>
#include <vector>

#include "cli/Options.h"
#include "text/Text.h"

namespace sowmere::cli {

// Seed keywords out of the bytes of a seed file: one per line, lines ended by LF or CR LF, a
// UTF-8 byte-order mark at the start skipped, lines of nothing but blanks skipped. Every seed
// comes back as a GBK text; what the encoding cannot read becomes "?", a zero byte ends its line.
// No seed is empty or holds a CR, an LF or a zero byte.
std::vector<text::Text> decodeSeeds(std::string_view bytes, InputEncoding encoding);

}  // namespace sowmere::cli
