// A refused profile file told in Chinese for the window.
#pragma once

#include <optional>
#include <string>

#include "profiles/ProfileFile.h"

namespace sowmere::profiles {

// A refused profile file told in Chinese for the window's message, UTF-8 lines joined by CR LF:
//
//   文件：/home/u/.config/sowmere/engines.toml
//   位置：第 7 行，引擎 baidu 的第 1 个块的 pattern 项
//   原因：只有 1 个分组，每条联想词取第二个分组的文字
//
// The place line is left out when the refusal names neither a line nor a field. Field and key
// names stay as they are written in the file, so that the user finds them there.
std::string refusalInChinese(const Refusal& refusal);

// The reason alone in Chinese; nothing when the reason is not one the profile reader gives (a
// new one without its wording here): the message then says in general words that the entry is
// not accepted.
std::optional<std::string> reasonInChinese(const Refusal& refusal);

}  // namespace sowmere::profiles
