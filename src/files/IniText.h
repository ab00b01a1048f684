// The INI text of Config.ini: entries found, read and edited in GBK bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/Text.h"

namespace sowmere::files {

// The remembered account's INI text, GBK bytes as they stand in the file. Lines end at LF (a CR
// before it belongs to the ending, as does a lone CR that ends the file). A line whose first
// non-blank byte is "[" and that holds a "]" opens a section; a line with "=" is an entry. Names
// are trimmed of blanks, TABs and zero bytes (a clearing leaves zero bytes at the head) and match
// ignoring the case of A-Z; values are taken exactly as they stand. The first section of a name
// counts, and in it the first entry of a key. What stands before the first section belongs to
// none.

// The most a value reads as, cut where it would split a two-byte character.
inline constexpr std::size_t kMaxIniValueBytes = 10'239;

bool sameIniName(std::string_view a, std::string_view b);

// The value of `key` in `section`, empty when either is missing. A value ends at its first zero
// byte and is at most kMaxIniValueBytes long.
text::Text iniValue(std::string_view ini, std::string_view section, std::string_view key);

// The text with `key` in `section` set to `value`: an existing entry is replaced on its line, a
// new key goes after the last non-blank line of its section, a new section goes at the end.
// Every other byte stays as it was. Nothing when the entry could not be read back as written:
// a CR or LF anywhere, an empty name or one with blanks at either end, a "]" in the section or a
// key that begins with "[" or holds "=".
std::optional<std::string> iniWithValue(std::string_view ini, std::string_view section,
                                        std::string_view key, std::string_view value);

}  // namespace sowmere::files
