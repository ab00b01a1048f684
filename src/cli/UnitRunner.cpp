/*
 * Records one harvest as a list of events and later tells that list, in the same order, to another
 * sink. A harvest runs into a Recorder, and each sink call becomes one appended event. replay maps
 * each kind of event back to the matching sink call. Events keep pointers to suggestion blocks, so
 * those blocks must outlive the recording.
 */
#include "cli/UnitRunner.h"

#include <utility>

namespace sowmere::cli {

void RecordedHarvest::replay(harvest::HarvestSink& sink) const {
    for (const Event& e : m_events) {
        switch (e.kind) {
            case Kind::Events:
                sink.processPendingEvents();
                break;
            case Kind::Delay:
                // The pause is the target sink's own `delayMs()`; no length is recorded, and the
                // Recorder answers 0 to the client's harvest.
                sink.delayWithEvents(sink.delayMs());
                break;
            case Kind::SeedPage:
                sink.seedPageFetched(e.text);
                break;
            case Kind::Blocked:
                sink.seedPageBlocked();
                break;
            case Kind::SeedFailed:
                // `number` holds the SeedFailure that seedFailed cast to int.
                sink.seedFailed(static_cast<harvest::SeedFailure>(e.number));
                break;
            case Kind::MatchFailed:
                sink.blockMatchFailed(*e.block, e.text);
                break;
            case Kind::Found:
                // The batch's answer only decides whether it would have fetched the count page;
                // the count recorded stands in for it, and is not written when it would not.
                (void)sink.suggestionFound(*e.block, e.text);
                break;
            case Kind::Counted:
                sink.suggestionCounted(e.text, e.flag);
                break;
            case Kind::Finished:
                sink.unitFinished();
                break;
        }
    }
}

// Only the fields a kind needs are given; the others keep their defaults.
void RecordedHarvest::add(Kind kind, const harvest::SuggestionBlock* block, text::Text text,
                          int number, bool flag) {
    Event event;
    event.kind = kind;
    event.block = block;
    event.text = std::move(text);
    event.number = number;
    event.flag = flag;
    m_events.push_back(std::move(event));
}

RecordedHarvest::Recorder::Recorder(RecordedHarvest& into, bool longTail,
                                    const text::Text* storedSeedPage, long long replayRows,
                                    std::function<void()> checkpoint)
    : m_into(into),
      m_longTail(longTail),
      m_storedSeedPage(storedSeedPage),
      m_replayRows(replayRows),
      m_checkpoint(std::move(checkpoint)) {}

// The checkpoint runs before the event is added, so an event it throws out of is never recorded.
void RecordedHarvest::Recorder::processPendingEvents() {
    if (m_checkpoint) m_checkpoint();
    m_into.add(Kind::Events);
}

void RecordedHarvest::Recorder::delayWithEvents(int) {
    if (m_checkpoint) m_checkpoint();
    m_into.add(Kind::Delay);
}

// The stored page is handed out once: the first call takes it and every later call gets null.
const text::Text* RecordedHarvest::Recorder::storedSeedPage() {
    const text::Text* stored = m_storedSeedPage;
    m_storedSeedPage = nullptr;
    return stored;
}

void RecordedHarvest::Recorder::seedPageFetched(const text::Text& page) {
    m_into.add(Kind::SeedPage, nullptr, page);
}

void RecordedHarvest::Recorder::seedPageBlocked() { m_into.add(Kind::Blocked); }

void RecordedHarvest::Recorder::seedFailed(harvest::SeedFailure why) {
    m_into.add(Kind::SeedFailed, nullptr, {}, static_cast<int>(why));
}

void RecordedHarvest::Recorder::blockMatchFailed(const harvest::SuggestionBlock& block,
                                                 std::string_view reason) {
    // The reason is kept in the event's text field, as MatchFailed's replay reads it.
    m_into.add(Kind::MatchFailed, &block, text::Text(reason));
}

bool RecordedHarvest::Recorder::suggestionFound(const harvest::SuggestionBlock& block,
                                                const text::Text& suggestion) {
    m_into.add(Kind::Found, &block, suggestion);
    // The first `replayRows` suggestions are recorded but get false, so no count page is fetched
    // for them. For example, with `replayRows` at 2, the first two get false and the third gets
    // true.
    if (m_replayRows > 0) {
        --m_replayRows;
        return false;
    }
    return true;
}

void RecordedHarvest::Recorder::suggestionCounted(const text::Text& count, bool withheld) {
    // The count goes in the text and `withheld` goes in the flag; `number` stays 0.
    m_into.add(Kind::Counted, nullptr, count, 0, withheld);
}

void RecordedHarvest::Recorder::unitFinished() { m_into.add(Kind::Finished); }

}  // namespace sowmere::cli
