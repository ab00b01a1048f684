// Units of a batch harvested ahead, on other threads, and told to the batch in queue order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "harvest/HarvestSink.h"
#include "text/Text.h"

namespace sowmere::harvest {
struct SuggestionBlock;
}

namespace sowmere::cli {

// A unit of the batch (one queued keyword on one engine) as it is handed out to be harvested.
struct UnitAhead {
    std::size_t entry = 0;   // the keyword's place in the queue
    std::size_t engine = 0;  // index into the engine list
    text::Text keyword;
    int depth = 1;
    // An interrupted run's seed page of this unit, read instead of fetching it; lives as long as
    // the batch.
    const text::Text* storedSeedPage = nullptr;
    // Rows of it an interrupted run already wrote: their count pages are not needed.
    long long replayRows = 0;
};

// One unit's harvest as it happened on a client: its events in order, kept until the batch's
// turn comes to write the unit, then told to the batch's own sink. Told the same events, the
// batch writes what it would have written harvesting the unit itself: the harvest's path
// depends only on its pages and on the sink's fixed answers (the long-tail rule, no stop within
// a unit), and a count whose page the batch would not have fetched (a row --unique drops, or a
// row already in the output) is never written.
class RecordedHarvest {
public:
    // Tells the events to `sink`, in order. Exceptions from the sink pass through.
    void replay(harvest::HarvestSink& sink) const;
    void clear() { m_events.clear(); }

    // The sink a client harvests into. Its answers: `longTail` as given, no pause (the client
    // paces its own fetches), never a stop request; a row's count page is wanted unless the row
    // is among the `replayRows` first (already written by an interrupted run). `checkpoint` runs
    // at every point where the harvest handles events, so that a client being shut down can
    // unwind the harvest by throwing from it.
    class Recorder final : public harvest::HarvestSink {
    public:
        Recorder(RecordedHarvest& into, bool longTail, const text::Text* storedSeedPage,
                 long long replayRows, std::function<void()> checkpoint);

        bool longTailTicked() override { return m_longTail; }
        int delayMs() override { return 0; }
        void processPendingEvents() override;
        void delayWithEvents(int ms) override;
        bool stopRequested() override { return false; }
        const text::Text* storedSeedPage() override;
        void seedPageFetched(const text::Text& page) override;
        void seedPageBlocked() override;
        void seedFailed(harvest::SeedFailure why) override;
        void blockMatchFailed(const harvest::SuggestionBlock& block,
                              std::string_view reason) override;
        bool suggestionFound(const harvest::SuggestionBlock& block,
                             const text::Text& suggestion) override;
        void suggestionCounted(const text::Text& count, bool withheld) override;
        void unitFinished() override;

    private:
        RecordedHarvest& m_into;
        bool m_longTail;
        const text::Text* m_storedSeedPage;
        long long m_replayRows;
        std::function<void()> m_checkpoint;
    };

private:
    enum class Kind {
        Events,       // processPendingEvents
        Delay,        // delayWithEvents(number)
        SeedPage,     // seedPageFetched(text)
        Blocked,      // seedPageBlocked
        SeedFailed,   // seedFailed(number as SeedFailure)
        MatchFailed,  // blockMatchFailed(block, text)
        Found,        // suggestionFound(block, text)
        Counted,      // suggestionCounted(text, flag)
        Finished,     // unitFinished
    };
    struct Event {
        Kind kind = Kind::Events;
        const harvest::SuggestionBlock* block = nullptr;
        text::Text text;
        int number = 0;
        bool flag = false;
    };
    void add(Kind kind, const harvest::SuggestionBlock* block = nullptr, text::Text text = {},
             int number = 0, bool flag = false);

    std::vector<Event> m_events;
};

// Harvests units ahead of the batch, over several clients at once, and hands each unit's
// harvest to the batch when its turn comes to be written.
class UnitFetcher {
public:
    enum class Outcome {
        Harvested,  // `harvest` holds the unit's events
        Blocked,    // every try was blocked: the unit is a blocked failure
        Stopped,    // the batch is to stop here, as an interruption --resume continues
    };
    struct Result {
        Outcome outcome = Outcome::Stopped;
        const RecordedHarvest* harvest = nullptr;  // valid until the next call
    };
    // Up to `n` units queued after the one in hand, in queue order.
    using UnitsAhead = std::function<std::vector<UnitAhead>(std::size_t n)>;

    virtual ~UnitFetcher() = default;
    // The harvest of `unit`, the next unit to be written; waits for it. Units from `ahead` may
    // be harvested meanwhile. Called on the batch's thread.
    virtual Result harvested(const UnitAhead& unit, const UnitsAhead& ahead) = 0;
};

}  // namespace sowmere::cli
