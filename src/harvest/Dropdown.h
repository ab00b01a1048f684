// An engine's search-box dropdown: its request, the reading of its answer, and its harvest.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/EngineProfile.h"
#include "harvest/HarvestSink.h"
#include "net/PageSource.h"

namespace sowmere::harvest {

// An answer larger than this is not a dropdown's (they weigh a few hundred bytes) and is refused
// unread; nor is one that nests deeper than kMaxDropdownNesting lists and objects.
constexpr std::size_t kMaxDropdownAnswerBytes = 256u << 10;
constexpr int kMaxDropdownNesting = 32;

// The request for a typed text (GBK): the source's url with "{keyword}" replaced by the text
// percent-encoded in the source's keyword code page; every byte but ASCII letters, digits and
// "-._~" escaped. Empty when the text cannot be written in that code page.
Text dropdownUrl(const DropdownSource& source, std::string_view typedGbk);

// What an answer held: its suggestions (GBK, blank ones left out), or why it is not of the
// shape the source describes.
struct DropdownAnswer {
    bool ok = false;
    std::vector<Text> suggestions;
    // With the source's `number`: each suggestion's own number, its decimal digits (from a JSON
    // number or a string of digits), empty where the item has none.
    std::vector<Text> numbers;
    std::string error;  // UTF-8; set when !ok
};

// Reads an answer (its bytes as they came) the way the source says: JSON through the kept JSON
// library, bounded in size and nesting; a JSONP answer's callback arguments read as one JSON
// list; a pattern's matches. An empty answer (nothing came back) is not of the shape either.
DropdownAnswer readDropdownAnswer(const DropdownSource& source, std::string_view answer);

// The first fault of a source that the profile file's field checks cannot see alone, with the
// field at fault: a url without "{keyword}" or not http(s), a JSON pointer that is not one, a
// pattern that does not compile or has no group, the fields a format needs. None: usable.
struct DropdownFault {
    std::string field;
    std::string reason;
};
std::optional<DropdownFault> dropdownFault(const DropdownSource& source);

// The harvest of one typed text in an engine's dropdown, reported to the sink as a related
// block's is: the answer as the seed page (stored or fetched), its suggestions as the block's
// matches (the long-tail rule, each kept one's count from the counting engine's result page,
// each paced),
// an answer that did not come as seedFailed(FetchFailed), and one that came in the wrong shape as
// dropdownMalformed. A dropdown that gave no suggestion is paced once, so that requests never
// follow each other without a pause.
class DropdownHarvester {
public:
    // `countOn`: the engine whose result page counts the suggestions; none: the source's own
    // where it has result pages, else no count (an empty one, nothing fetched).
    DropdownHarvester(const EngineProfile& profile, net::PageSource& pages, HarvestSink& sink,
                      const EngineProfile* countOn = nullptr);

    // `keyword`: the row's seed, which the long-tail rule looks for; `typed`: what is typed into
    // the search box (the keyword, or the keyword with a variant).
    void harvest(const Text& keyword, const Text& typed);

private:
    Text fetchPage(std::string_view url);

    const EngineProfile& m_profile;
    const EngineProfile* m_counting;  // none: no count
    net::PageSource& m_pages;
    HarvestSink& m_sink;
    SuggestionBlock m_block;  // the label the rows are written with
};

}  // namespace sowmere::harvest
