#include "harvest/EngineHarvester.h"

#include "harvest/PageReading.h"
#include "regex/RegexObject.h"

namespace sowmere::harvest {

KeywordHarvester::KeywordHarvester(const EngineProfile& profile, net::PageSource& pages,
                                   HarvestSink& sink)
    : m_profile(profile), m_pages(pages), m_sink(sink) {}

void KeywordHarvester::harvest(const Text& keyword) {
    // The call's own regular-expression object, shared by its blocks and released on return.
    regex::RegexObject regex;

    const Text* stored = m_sink.storedSeedPage();
    const Text seedPage = stored ? *stored : fetch(queryUrl(m_profile, keyword));
    m_sink.seedPageFetched(seedPage);
    m_sink.processPendingEvents();

    // A stored page's fetch is not known; a fetched one may have been redirected to the check.
    const bool blocked = blockedMarkerOn(m_profile, seedPage) ||
                         (!stored && blockedAddressOn(m_profile, m_pages.lastFetch().finalUrl));
    if (blocked) m_sink.seedPageBlocked();

    // The page must mention the keyword; an unreachable engine gives an empty page and fails
    // the same way.
    if (text::findText(seedPage, keyword) == -1) {
        m_sink.seedFailed(blocked            ? SeedFailure::Blocked
                          : seedPage.empty() ? SeedFailure::FetchFailed
                                             : SeedFailure::KeywordMissing);
        m_sink.processPendingEvents();
        return;
    }
    m_sink.processPendingEvents();

    // Each block is cut on its own: a missing block does not stop the next, nor does a stop
    // request that ended the previous block's loop. A fallback block (a newer layout of the block
    // before it) is read only when that one gave nothing.
    BlockSequence sequence;
    for (const SuggestionBlock& block : m_profile.blocks) {
        if (sequence.reads(block)) sequence.took(harvestBlock(regex, seedPage, block, keyword));
    }
    m_sink.unitFinished();
}

int KeywordHarvester::harvestBlock(regex::RegexObject& regex, const Text& seedPage,
                                   const SuggestionBlock& block, const Text& keyword) {
    Text cut = cutBlock(seedPage, block);
    // A newer layout that is not on the page costs nothing more, so that a page of the older
    // layout is read exactly as before the newer layout was known.
    if (block.fallback && cut.empty()) return 0;
    m_sink.processPendingEvents();
    for (const Text& removal : m_profile.blockRemovals) {
        cut = text::replaceText(cut, removal, "");
        m_sink.processPendingEvents();
    }

    // Read once; later runs replace the matches.
    const BlockMatches found = matchBlock(regex, block, cut);
    if (!found.error.empty()) m_sink.blockMatchFailed(block, found.error);
    m_sink.processPendingEvents();

    for (int i = 1; i <= found.matches; ++i) {
        // Tested before each match, so a stop request never cuts a match short.
        if (m_profile.stopTestPerMatch && m_sink.stopRequested()) break;
        harvestMatch(regex, i, block, keyword);
    }
    return found.matches;
}

void KeywordHarvester::harvestMatch(regex::RegexObject& regex, int match,
                                    const SuggestionBlock& block, const Text& keyword) {
    m_sink.processPendingEvents();

    // The long-tail box is read afresh before each path: a box changed in between lets a
    // match through both paths. A plain-text suggestion left empty (a link holding only markup)
    // gives no row.
    const Text suggestion = suggestionOf(regex, match, block);
    const bool empty = block.plainText && suggestion.empty();
    if (m_sink.longTailTicked()) {
        if (!empty && text::findText(suggestion, keyword) != -1) takeSuggestion(suggestion, block);
        m_sink.processPendingEvents();
    }
    if (!m_sink.longTailTicked()) {
        if (!empty) takeSuggestion(suggestion, block);
        m_sink.processPendingEvents();
    }

    // Every match is paced, a dropped one too.
    m_sink.delayWithEvents(m_sink.delayMs());
}

void KeywordHarvester::takeSuggestion(const Text& suggestion, const SuggestionBlock& block) {
    const bool wanted = m_sink.suggestionFound(block, suggestion);
    const Text page = wanted ? fetch(queryUrl(m_profile, suggestion)) : Text();
    m_sink.processPendingEvents();
    // The probe may be shorter than the left count marker; then the count can be empty.
    m_sink.suggestionCounted(countOf(m_profile, page), noticeOn(page));
}

Text KeywordHarvester::fetch(std::string_view url) {
    if (m_profile.userAgent.empty()) return m_pages.fetchPage(url);
    return m_pages.fetchPageAs(url, m_profile.userAgent);
}

namespace {

// The window's side of a unit: each suggestion a row of five cells written one by one, with the
// window's events handled after each, and each failed seed a line of the run's failure log.
class WindowRows final : public HarvestSink {
public:
    WindowRows(const EngineProfile& profile, RunState& state, HarvestHost& host,
               const Text& keyword)
        : m_profile(profile), m_state(state), m_host(host), m_keyword(keyword) {}

    bool longTailTicked() override { return m_host.longTailTicked(); }
    int delayMs() override { return m_host.readDelayBox(); }
    void processPendingEvents() override { m_host.processPendingEvents(); }
    void delayWithEvents(int ms) override { m_host.delayWithEvents(ms); }
    bool stopRequested() override { return m_state.stopRequested != 0; }

    void seedPageBlocked() override { m_host.seedPageBlocked(m_profile); }
    // Every kind of failure is the same line in the window.
    void seedFailed(SeedFailure) override {
        m_state.failureLog += m_profile.failureLabel + m_keyword + "\r\n";
    }
    void blockMatchFailed(const SuggestionBlock& block, std::string_view reason) override {
        m_host.blockMatchFailed(m_profile, block, reason);
    }
    bool suggestionFound(const SuggestionBlock& block, const Text& suggestion) override {
        ++m_state.rowSerial;
        m_host.appendRow();
        m_host.processPendingEvents();
        setLastRowCell(0, text::decimal(m_state.rowSerial));
        setLastRowCell(1, block.sourceLabel + m_keyword);
        setLastRowCell(2, suggestion);
        return true;
    }
    void suggestionCounted(const Text& count, bool withheld) override {
        const SharedTexts& shared = sharedTexts();
        setLastRowCell(3, count);
        setLastRowCell(4, withheld ? shared.yes : shared.no);
    }

private:
    // Writes one cell of the row appended last, as the table stands at the moment of writing.
    void setLastRowCell(int column, std::string_view text) {
        const int row = m_host.rowCount() - 1;
        if (row >= 0) m_host.setCell(row, column, text);
        m_host.processPendingEvents();
    }

    const EngineProfile& m_profile;
    RunState& m_state;
    HarvestHost& m_host;
    const Text& m_keyword;
};

}  // namespace

EngineHarvester::EngineHarvester(const EngineProfile& profile, net::PageSource& pages,
                                 RunState& state, HarvestHost& host)
    : m_profile(profile), m_pages(pages), m_state(state), m_host(host) {}

void EngineHarvester::harvest() {
    // The keyword of this call: a run started from within this one's event processing changes
    // the run's keyword in hand, not the one these rows belong to.
    const Text keyword = m_state.currentKeyword;
    WindowRows rows(m_profile, m_state, m_host, keyword);
    KeywordHarvester(m_profile, m_pages, rows).harvest(keyword);
}

}  // namespace sowmere::harvest
