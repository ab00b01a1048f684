// What the harvest of one keyword on one engine reports, as typed events, to whoever runs it.
#pragma once

#include <string_view>

#include "text/Text.h"

namespace sowmere::harvest {

using text::Text;

struct EngineProfile;
struct SuggestionBlock;

// Why a seed page gave no suggestions at all.
enum class SeedFailure {
    FetchFailed,     // nothing came back (an unreachable engine, a failed fetch, an empty body)
    KeywordMissing,  // a page came back but does not mention the keyword
    Blocked,         // the page does not mention the keyword and holds the blocked marker
};

// The receiving end of one unit's harvest: the unit's events in the order they happen, and what
// the harvest asks of its runner (the long-tail rule, the pacing, the moments to handle events).
// The window turns the events into its table's cells and failure log; the headless command
// into its rows and failure records. Each event names what happened; nothing is to be inferred
// from the order of other calls.
class HarvestSink {
public:
    virtual ~HarvestSink() = default;

    // Asked by the harvest as it goes.
    virtual bool longTailTicked() = 0;  // asked afresh before each use
    virtual int delayMs() = 0;          // the pause after every match
    virtual void processPendingEvents() = 0;
    virtual void delayWithEvents(int ms) = 0;
    // Asked before each match of an engine whose profile obeys a stop per match.
    virtual bool stopRequested() = 0;
    // A seed page kept from an earlier, interrupted harvest of this unit, read instead of
    // fetching the page again; null: the page is fetched.
    virtual const Text* storedSeedPage() { return nullptr; }

    // The seed page as fetched (or as stored), before it is looked at.
    virtual void seedPageFetched(const Text& page) { (void)page; }
    // The seed page holds the engine's blocked marker: the engine asks for a human check. Told
    // before the page is looked at further, whether or not it mentions the keyword.
    virtual void seedPageBlocked() {}
    // The seed page gave nothing; no suggestion follows.
    virtual void seedFailed(SeedFailure why) = 0;
    // Matching a block's pattern stopped before the end of the block on the matcher's limits;
    // the suggestions found before the stop follow as usual.
    virtual void blockMatchFailed(const SuggestionBlock& block, std::string_view reason) {
        (void)block;
        (void)reason;
    }
    // A dropdown's answer came but is not of the shape its source describes; no suggestion
    // follows. `reason` in UTF-8. A dropdown that did not come is seedFailed(FetchFailed).
    virtual void dropdownMalformed(std::string_view reason) { (void)reason; }
    // A suggestion kept for a row (the long-tail rule applied). Returns whether its own result
    // page is to be fetched for the count; when not, the count is read from an empty page.
    // The source's own number for the suggestion told next (Taobao's), its digits; only from a
    // dropdown whose source gives numbers, just before that suggestion's suggestionFound.
    virtual void suggestionNumber(const Text& number) { (void)number; }
    virtual bool suggestionFound(const SuggestionBlock& block, const Text& suggestion) = 0;
    // The count of the suggestion found last and whether its page held the notice that part of
    // the results was withheld. Always follows suggestionFound.
    virtual void suggestionCounted(const Text& count, bool withheld) = 0;
    // The unit's harvest ran to its end (not told when an exception from the sink unwound it).
    virtual void unitFinished() {}
};

}  // namespace sowmere::harvest
