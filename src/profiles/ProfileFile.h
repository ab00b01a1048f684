// The engines.toml profile file: read, checked and dumped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/Engines.h"

namespace sowmere::profiles {

// Why a profile file was not taken: the file, the line and the field at fault, and what is wrong
// there. UTF-8, like the file.
struct Refusal {
    std::string file;
    int line = 0;       // 1-based; 0: the file as a whole
    std::string field;  // "baidu.blocks[2].pattern"; empty: no one field
    std::string reason;

    // "FILE:LINE: FIELD: REASON", the form editors and terminals know, parts left out when
    // unknown.
    std::string describe() const;
    bool operator==(const Refusal&) const = default;
};

// A profile file's engines, in the file's order, or why the file is refused. An engine named
// like a built-in one takes its window slot; any other has none (slot -1).
struct ParsedProfiles {
    std::vector<harvest::NamedProfile> engines;
    std::optional<Refusal> refusal;
};

// How deep a profile file may nest: the parts of a dotted key or table name, lists and inline
// tables, counted together. An engine's fields sit three deep; the TOML library walks what it
// reads by recursion, one call per level, so a deeper file is refused before it is read.
constexpr int kMaxProfileNesting = 64;

// Reads the text of a profile file (UTF-8, TOML). Every text is converted to GBK; the file is
// refused as a whole at its first fault in reading order, and then no engine is given.
ParsedProfiles parseProfiles(std::string_view utf8, std::string_view fileName);

// The engines as a profile file (UTF-8, TOML) that parseProfiles reads back to the same
// profiles, field for field.
std::string dumpProfiles(const std::vector<harvest::NamedProfile>& engines);

// The built-in engines with the file's ones over them: an engine of the file replaces the
// built-in one of the same name in its place and slot; the file's other engines follow, in the
// file's order, without a slot.
std::vector<harvest::NamedProfile> mergeProfiles(
    const std::vector<harvest::NamedProfile>& builtins,
    const std::vector<harvest::NamedProfile>& fromFile);

}  // namespace sowmere::profiles
