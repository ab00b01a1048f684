// How the harvest reads an engine's page: the block cut, the suggestions, the count, the notice.
#pragma once

#include <string>
#include <vector>

#include "harvest/EngineProfile.h"
#include "text/Text.h"

namespace sowmere::regex {
class RegexObject;
}

namespace sowmere::harvest {

// The block as the harvest cuts it from a seed page: the text between its markers, before the
// profile's removals.
Text cutBlock(const Text& page, const SuggestionBlock& block);

// What a block's pattern gave: how many matches, and why matching stopped early when it did
// (a pattern that needs more than the matcher allows). Matches found before the stop are kept.
struct BlockMatches {
    int matches = 0;
    std::string error;  // empty when the pattern was run over the whole block
};
BlockMatches matchBlock(regex::RegexObject& regex, const SuggestionBlock& block, const Text& cut);

// The suggestion of match `match` (from 1) of the block's last run, as the row shows it.
Text suggestionOf(const regex::RegexObject& regex, int match, const SuggestionBlock& block);

// Which blocks of a profile are read: a fallback block only when every block since the last
// block that is not a fallback gave no match.
class BlockSequence {
public:
    // Whether the block is read, given what the blocks before it gave.
    bool reads(const SuggestionBlock& block);
    // What the block just read gave.
    void took(int matches) { m_taken += matches; }

private:
    int m_taken = 0;
};

// Column 3 of a row whose suggestion page this is: the text between the count markers when the
// probe is on the page; else, or when that text is empty, the first group of the first count
// pattern that matches; else the empty text (probe on the page) or "查询失败".
// `patternUsed`, when given, is set to the count pattern (from 1) that gave the count, or 0.
Text countOf(const EngineProfile& profile, const Text& page, int* patternUsed = nullptr);
bool countProbeOn(const EngineProfile& profile, const Text& page);

// Column 4: the page holds the notice that part of the results was withheld.
bool noticeOn(const Text& page);

// The page holds the engine's blocked marker: the engine asks for a human check.
bool blockedMarkerOn(const EngineProfile& profile, const Text& page);

// The final address of a seed page's fetch, after redirects, is the engine's verification page:
// it holds every text of the profile's blocked address.
bool blockedAddressOn(const EngineProfile& profile, std::string_view finalUrl);

}  // namespace sowmere::harvest
