#include "harvest/EngineHarvester.h"

#include "harvest/PageReading.h"
#include "regex/RegexObject.h"

namespace sowmere::harvest {

EngineHarvester::EngineHarvester(const EngineProfile& profile, net::PageSource& pages,
                                 RunState& state, HarvestHost& host)
    : m_profile(profile), m_pages(pages), m_state(state), m_host(host) {}

void EngineHarvester::harvest() {
    // The call's own regular-expression object, shared by its blocks and released on return.
    regex::RegexObject regex;

    const Text seedPage = fetch(queryUrl(m_profile, m_state.currentKeyword));
    m_host.processPendingEvents();

    if (blockedMarkerOn(m_profile, seedPage)) m_host.seedPageBlocked(m_profile);

    // The page must mention the keyword; an unreachable engine gives an empty page and fails
    // the same way.
    if (text::findText(seedPage, m_state.currentKeyword) == -1) {
        m_state.failureLog += m_profile.failureLabel + m_state.currentKeyword + "\r\n";
        m_host.processPendingEvents();
        return;
    }
    m_host.processPendingEvents();

    // Each block is cut on its own: a missing block does not stop the next, nor does a stop
    // request that ended the previous block's loop. A fallback block (a newer layout of the block
    // before it) is read only when that one gave nothing.
    BlockSequence sequence;
    for (const SuggestionBlock& block : m_profile.blocks) {
        if (sequence.reads(block)) sequence.took(harvestBlock(regex, seedPage, block));
    }
}

int EngineHarvester::harvestBlock(regex::RegexObject& regex, const Text& seedPage,
                                  const SuggestionBlock& block) {
    Text cut = cutBlock(seedPage, block);
    // A newer layout that is not on the page costs nothing more, so that a page of the older
    // layout is read exactly as before the newer layout was known.
    if (block.fallback && cut.empty()) return 0;
    m_host.processPendingEvents();
    for (const Text& removal : m_profile.blockRemovals) {
        cut = text::replaceText(cut, removal, "");
        m_host.processPendingEvents();
    }

    // Read once; later runs replace the matches.
    const BlockMatches found = matchBlock(regex, block, cut);
    if (!found.error.empty()) m_host.blockMatchFailed(m_profile, block, found.error);
    m_host.processPendingEvents();

    for (int i = 1; i <= found.matches; ++i) {
        // Tested before each match, so a stop request never cuts a match short.
        if (m_profile.stopTestPerMatch && m_state.stopRequested != 0) break;
        harvestMatch(regex, i, block);
    }
    return found.matches;
}

void EngineHarvester::harvestMatch(regex::RegexObject& regex, int match,
                                   const SuggestionBlock& block) {
    m_host.processPendingEvents();

    // The long-tail box is read afresh before each path: a box changed in between lets a
    // match through both paths.
    // A plain-text suggestion left empty (a link holding only markup) gives no row.
    const Text suggestion = suggestionOf(regex, match, block);
    const bool empty = block.plainText && suggestion.empty();
    if (m_host.longTailTicked()) {
        if (!empty && text::findText(suggestion, m_state.currentKeyword) != -1) {
            appendSuggestionRow(suggestion, block);
        }
        m_host.processPendingEvents();
    }
    if (!m_host.longTailTicked()) {
        if (!empty) appendSuggestionRow(suggestion, block);
        m_host.processPendingEvents();
    }

    // Every match is paced, a dropped one too.
    m_host.delayWithEvents(m_host.readDelayBox());
}

void EngineHarvester::appendSuggestionRow(const Text& suggestion, const SuggestionBlock& block) {
    const SharedTexts& shared = sharedTexts();

    ++m_state.rowSerial;
    m_host.appendRow();
    m_host.processPendingEvents();
    setLastRowCell(0, text::decimal(m_state.rowSerial));
    setLastRowCell(1, block.sourceLabel + m_state.currentKeyword);
    setLastRowCell(2, suggestion);

    const Text page = fetch(queryUrl(m_profile, suggestion));
    m_host.processPendingEvents();

    // The probe may be shorter than the left count marker; then the count can be empty.
    setLastRowCell(3, countOf(m_profile, page));
    setLastRowCell(4, noticeOn(page) ? shared.yes : shared.no);
}

Text EngineHarvester::fetch(std::string_view url) {
    if (m_profile.userAgent.empty()) return m_pages.fetchPage(url);
    return m_pages.fetchPageAs(url, m_profile.userAgent);
}

void EngineHarvester::setLastRowCell(int column, std::string_view text) {
    const int row = m_host.rowCount() - 1;
    if (row >= 0) m_host.setCell(row, column, text);
    m_host.processPendingEvents();
}

}  // namespace sowmere::harvest
