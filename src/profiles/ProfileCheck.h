// The page checker: what the harvest sees of a saved page through a profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/EngineProfile.h"
#include "harvest/Engines.h"
#include "text/Text.h"

namespace sowmere::profiles {

// What the harvest sees of one page through one engine's profile: how a profile author checks
// a repaired profile against a page saved from the engine.
struct PageCheck {
    std::optional<bool> keywordPresent;  // nullopt: no keyword was given
    bool blocked = false;                // the profile's blocked marker is on the page

    struct Block {
        bool startFound = false;
        bool endFound = false;  // after the start marker
        bool read = true;       // false: a fallback block skipped, as the block before it gave
        text::Text cut;         // the block as the harvest cuts it, removals applied
        std::vector<text::Text> suggestions;  // as the rows show them (empty plain texts left out)
        std::string matchError;               // why matching stopped early, when it did
    };
    std::vector<Block> blocks;  // in the profile's order

    bool countProbeFound = false;
    text::Text count;      // column 3 of a row whose suggestion page this is
    int countPattern = 0;  // which count pattern (from 1) gave it; 0: the count markers
    bool notice = false;
};

// Runs the profile over a page (GBK, as fetched) the way the harvest does: the same markers,
// removals, pattern and count rules.
PageCheck checkPage(const harvest::EngineProfile& profile, const text::Text& page,
                    const std::optional<text::Text>& keyword);

// The check as a person reads it, in UTF-8.
std::string describeCheck(const harvest::NamedProfile& engine, const PageCheck& check,
                          const std::optional<text::Text>& keyword);

// A saved dropdown answer (its bytes as they came) read through the engine's dropdown source,
// as a person reads it, in UTF-8: its suggestions, or why it is not of the source's shape.
std::string describeDropdownCheck(const harvest::NamedProfile& engine, std::string_view answer);

// Whether a saved file is taken for a dropdown answer rather than a page: the engine has a
// dropdown and the file does not begin (after blanks) with markup.
bool looksLikeDropdownAnswer(const harvest::EngineProfile& profile, std::string_view file);

}  // namespace sowmere::profiles
