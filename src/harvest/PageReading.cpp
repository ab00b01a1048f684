/*
 * Reads an engine's pages for the harvest: cuts a block out of the seed page by its markers, runs
 * the block's pattern and takes each match's second group as a suggestion, and reads a suggestion
 * page's count, withheld notice and blocked signs. Every function is stateless except
 * BlockSequence, which tallies matches since the last block that is not a fallback. matchBlock
 * must run on a RegexObject before suggestionOf reads matches from that same object.
 */
#include "harvest/PageReading.h"

#include "regex/RegexObject.h"
#include "text/Markup.h"

namespace sowmere::harvest {

Text cutBlock(const Text& page, const SuggestionBlock& block) {
    return text::TextBetween(page, block.startMarker, block.endMarker);
}

BlockMatches matchBlock(regex::RegexObject& regex, const SuggestionBlock& block, const Text& cut) {
    // The matches stay in `regex`, so suggestionOf reads them from this run until the object is
    // run again.
    regex.run(block.pattern, cut, /*caseSensitive=*/true);
    return {regex.matchCount(), regex.matchError()};
}

Text suggestionOf(const regex::RegexObject& regex, int match, const SuggestionBlock& block) {
    // Group 2 of the match holds the suggestion; with plainText set, markup is stripped from it.
    Text suggestion = regex.groupText(match, 2);
    if (block.plainText) suggestion = text::plainTextOfMarkup(suggestion);
    return suggestion;
}

bool BlockSequence::reads(const SuggestionBlock& block) {
    // A block that is not a fallback starts a new tally and is always read. Example: A (0
    // matches), fallback B is read; if B took 3, fallback C after it is not.
    if (!block.fallback) {
        m_taken = 0;
        return true;
    }
    return m_taken == 0;
}

bool countProbeOn(const EngineProfile& profile, const Text& page) {
    return text::findText(page, profile.countProbe) != -1;
}

Text countOf(const EngineProfile& profile, const Text& page, int* patternUsed) {
    if (patternUsed) *patternUsed = 0;
    const bool probe = countProbeOn(profile, page);
    if (probe) {
        Text count = text::TextBetween(page, profile.countStart, profile.countEnd);
        // A non-empty text between the count markers wins; an empty one is returned only when
        // there are no patterns to try.
        if (!count.empty() || profile.countPatterns.empty()) return count;
    }
    if (!profile.countPatterns.empty()) {
        regex::RegexObject regex;
        for (std::size_t i = 0; i < profile.countPatterns.size(); ++i) {
            // Non-global, so only the first match counts, and group 1 of that match is the count.
            regex.run(profile.countPatterns[i], page, /*caseSensitive=*/true, /*multiline=*/true,
                      /*global=*/false);
            if (regex.matchCount() > 0) {
                Text count = regex.groupText(1, 1);
                if (!count.empty()) {
                    if (patternUsed) *patternUsed = static_cast<int>(i) + 1;
                    return count;
                }
            }
        }
    }
    // The probe on the page means the count really is blank; without it the lookup failed.
    return probe ? Text() : sharedTexts().queryFailed;
}

bool noticeOn(const Text& page) { return text::findText(page, sharedTexts().noticeText) != -1; }

bool blockedAddressOn(const EngineProfile& profile, std::string_view finalUrl) {
    // An empty list would make the loop below true for every address, so it means no check.
    if (profile.blockedAddress.empty() || finalUrl.empty()) return false;
    for (const Text& part : profile.blockedAddress) {
        if (text::findText(finalUrl, part) == -1) return false;
    }
    return true;
}

bool blockedMarkerOn(const EngineProfile& profile, const Text& page) {
    // An empty marker means the engine has no blocked marker to look for.
    return !profile.blockedMarker.empty() && text::findText(page, profile.blockedMarker) != -1;
}

}  // namespace sowmere::harvest
