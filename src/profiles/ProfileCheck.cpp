/*
 * Runs one engine profile over a saved page as the harvest would, and reports what it finds for a
 * person. checkPage fills a PageCheck with the keyword, the blocked marker, each block's markers,
 * cut and suggestions, the count and the notice. describeCheck turns that into UTF-8 lines and
 * relies on the check's blocks being in the profile's block order. looksLikeDropdownAnswer picks a
 * saved file out for describeDropdownCheck, which reads it through the engine's dropdown source
 * instead.
 */
#include "profiles/ProfileCheck.h"

#include "harvest/Dropdown.h"
#include "harvest/PageReading.h"
#include "regex/RegexObject.h"
#include "text/CodePage.h"

namespace sowmere::profiles {
namespace {

using text::Text;

// Characters, not bytes: what a person counts in the saved page.
std::size_t characters(const Text& gbk) {
    std::size_t count = 0;
    // Each step moves i by one character's byte length and adds one to count, so characterLength
    // must give at least 1 inside the text or the loop never ends.
    for (std::size_t i = 0; i < gbk.size(); ++count) i += text::characterLength(gbk, i);
    return count;
}

std::string utf8(const Text& gbk) { return text::localToUtf8(gbk); }
std::string quoted(const Text& gbk) { return "\"" + utf8(gbk) + "\""; }

}  // namespace

PageCheck checkPage(const harvest::EngineProfile& profile, const Text& page,
                    const std::optional<Text>& keyword) {
    PageCheck check;
    // keywordPresent stays empty without a keyword; describeCheck reads it only when given a
    // keyword, so both calls must get the same one.
    if (keyword) check.keywordPresent = text::findText(page, *keyword) != -1;
    check.blocked = harvest::blockedMarkerOn(profile, page);

    // Blocks are cut, cleaned and matched exactly as the harvester does; the marker searches
    // only add where a missing block went wrong.
    regex::RegexObject regex;
    // The sequence carries state from block to block: reads asks whether this block is read after
    // what earlier blocks gave, and took records this block's matches.
    harvest::BlockSequence sequence;
    for (const harvest::SuggestionBlock& block : profile.blocks) {
        PageCheck::Block seen;
        seen.read = sequence.reads(block);
        // The markers hold a placeholder for a double quote, which must be put back before
        // searching the page.
        const Text start = text::replaceText(block.startMarker, text::kQuotePlaceholder, "\"");
        const Text end = text::replaceText(block.endMarker, text::kQuotePlaceholder, "\"");
        const int at = text::findText(page, start, 1, /*ignoreCase=*/true);
        seen.startFound = at != -1;
        // The end marker is looked for only after the start marker, so an end before the start
        // does not count; without a start there is no end.
        seen.endFound = seen.startFound &&
                        text::findText(page, end, at + static_cast<int>(start.size()), true) != -1;
        // A block that is not read keeps an empty cut and no suggestions.
        seen.cut = seen.read ? harvest::cutBlock(page, block) : Text();
        // A fallback block that is not on the page is passed over, as the harvest does.
        if (seen.read && !(block.fallback && seen.cut.empty())) {
            // Removals apply in the profile's order, each to the text the earlier ones left.
            for (const Text& removal : profile.blockRemovals)
                seen.cut = text::replaceText(seen.cut, removal, "");
            const harvest::BlockMatches found = harvest::matchBlock(regex, block, seen.cut);
            seen.matchError = found.error;
            for (int i = 1; i <= found.matches; ++i) {
                Text suggestion = harvest::suggestionOf(regex, i, block);
                // An empty suggestion is dropped only from a plain-text block, yet took above
                // still counts every match.
                if (!(block.plainText && suggestion.empty()))
                    seen.suggestions.push_back(std::move(suggestion));
            }
            sequence.took(found.matches);
        }
        check.blocks.push_back(std::move(seen));
    }

    check.countProbeFound = harvest::countProbeOn(profile, page);
    // countOf writes into countPattern which count pattern gave the count, from 1; 0 means the
    // count markers gave it.
    check.count = harvest::countOf(profile, page, &check.countPattern);
    check.notice = harvest::noticeOn(page);
    return check;
}

std::string describeCheck(const harvest::NamedProfile& engine, const PageCheck& check,
                          const std::optional<Text>& keyword) {
    const harvest::EngineProfile& profile = engine.profile;
    // An engine with only a dropdown gets this one line and nothing from the page.
    if (!profile.hasResultPage()) {
        return "engine " + engine.name +
               " has no result page (its search-box dropdown alone): a page is not read; check "
               "a saved dropdown answer instead\n";
    }
    std::string out = "engine " + engine.name + " (" + utf8(profile.host) + ")\n";

    if (!keyword) {
        out += "keyword: none given; the harvest first needs the page to mention the seed\n";
    } else {
        out += "keyword " + quoted(*keyword) +
               (*check.keywordPresent ? ": on the page\n"
                                      : ": NOT on the page; the harvest stops here with a "
                                        "failure line\n");
    }
    if (profile.blockedMarker.empty()) {
        out += "blocked marker: none in the profile\n";
    } else {
        out += "blocked marker " + quoted(profile.blockedMarker) +
               (check.blocked ? ": ON the page; the engine asks for a human check\n"
                              : ": not on the page\n");
    }
    // A saved page keeps no address: the field is told, not tried.
    if (profile.blockedAddress.empty()) {
        out += "blocked address: none in the profile\n";
    } else {
        out += "blocked address";
        for (std::size_t i = 0; i < profile.blockedAddress.size(); ++i)
            out += (i == 0 ? " " : " and ") + quoted(profile.blockedAddress[i]);
        out += ": a seed page fetched from an address holding " +
               std::string(profile.blockedAddress.size() > 1 ? "them all" : "it") +
               " (after redirects) is blocked; a saved page has no address to try\n";
    }

    for (std::size_t i = 0; i < check.blocks.size(); ++i) {
        // The check's blocks are indexed into profile.blocks, so the check must come from this
        // same profile.
        const harvest::SuggestionBlock& block = profile.blocks[i];
        const PageCheck::Block& seen = check.blocks[i];
        out += "block " + std::to_string(i + 1) + " " + quoted(block.sourceLabel) + ": ";
        // The first failing step ends the block's line: not read, then no start marker, then no
        // end marker.
        if (!seen.read) {
            out += "not read: a newer layout, and the block before it gave suggestions\n";
            continue;
        }
        if (!seen.startFound) {
            out += "NOT found: no start marker " + quoted(block.startMarker) + "\n";
            continue;
        }
        if (!seen.endFound) {
            out += "NOT found: no end marker " + quoted(block.endMarker) + " after " +
                   quoted(block.startMarker) + "\n";
            continue;
        }
        out += "found, " + std::to_string(characters(seen.cut)) + " characters, " +
               std::to_string(seen.suggestions.size()) + " suggestions from pattern " +
               quoted(block.pattern) + "\n";
        if (!seen.matchError.empty()) {
            out += "  MATCHING STOPPED EARLY: " + seen.matchError +
                   "; the suggestions after that point are lost\n";
        }
        for (std::size_t s = 0; s < seen.suggestions.size(); ++s) {
            out += "  " + std::to_string(s + 1) + ". " + utf8(seen.suggestions[s]);
            if (keyword && text::findText(seen.suggestions[s], *keyword) != -1)
                out += "   (long tail: holds the keyword)";
            out += "\n";
        }
    }

    out += "as a suggestion page: count ";
    if (check.countPattern > 0) {
        // countPattern is counted from 1, so 2 names countPatterns[1].
        out += quoted(check.count) + " (from count pattern " +
               quoted(profile.countPatterns[static_cast<std::size_t>(check.countPattern - 1)]) +
               ")\n";
    } else if (check.countProbeFound) {
        out += quoted(check.count) + " (between " + quoted(profile.countStart) + " and " +
               quoted(profile.countEnd) + ")\n";
    } else {
        out += quoted(check.count) + " (no " + quoted(profile.countProbe) + " on the page)\n";
    }
    const harvest::SharedTexts& shared = harvest::sharedTexts();
    out += "notice of withheld results: " +
           (check.notice ? "on the page " + quoted(shared.yes)
                         : "not on the page " + quoted(shared.no)) +
           "\n";
    return out;
}

bool looksLikeDropdownAnswer(const harvest::EngineProfile& profile, std::string_view file) {
    if (!profile.dropdown) return false;
    // The UTF-8 byte order mark is skipped. An empty or all-blank file then counts as no dropdown
    // answer, and so does one whose first byte is '<'.
    if (file.starts_with("\xEF\xBB\xBF")) file.remove_prefix(3);
    const std::size_t first = file.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && file[first] != '<';
}

std::string describeDropdownCheck(const harvest::NamedProfile& engine, std::string_view answer) {
    // This dereferences the dropdown without checking it, so the engine must have one;
    // looksLikeDropdownAnswer returns false for an engine without one.
    const harvest::DropdownSource& source = *engine.profile.dropdown;
    std::string out = "engine " + engine.name + " dropdown (" + utf8(source.url) + "), " +
                      utf8(source.format) + " in " + utf8(source.answerEncoding) + "\n";
    if (!source.referer.empty())
        out += "asked with the header Referer: " + utf8(source.referer) + "\n";
    const harvest::DropdownAnswer read = harvest::readDropdownAnswer(source, answer);
    if (!read.ok) {
        // A malformed answer gives the header lines and the reason only, with no suggestions.
        return out + "answer NOT of the dropdown's shape: " + read.error +
               "; the harvest writes a dropdown-malformed failure\n";
    }
    out +=
        "answer read: " + std::to_string(read.suggestions.size()) + " suggestions" +
        (source.format == "pattern"
             ? " from pattern " + quoted(source.pattern)
             : " from list " + quoted(source.list) +
                   (source.item.empty() ? std::string() : ", item " + quoted(source.item)) +
                   (source.number.empty() ? std::string() : ", number " + quoted(source.number))) +
        "\n";
    for (std::size_t i = 0; i < read.suggestions.size(); ++i) {
        out += "  " + std::to_string(i + 1) + ". " + utf8(read.suggestions[i]);
        // The numbers may be fewer than the suggestions: a suggestion past their end gets no note,
        // and one with an empty number gets "(no number)".
        if (i < read.numbers.size()) {
            out += read.numbers[i].empty() ? "   (no number)"
                                           : "   (number " + utf8(read.numbers[i]) + ")";
        }
        out += "\n";
    }
    return out;
}

}  // namespace sowmere::profiles
