// One unit's harvest kept as data: recorded where it runs, sent elsewhere, and told again to
// another sink as if it were happening there.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/HarvestSink.h"
#include "net/PageSource.h"

namespace sowmere::harvest {

struct RecordedEvent {
    enum class Kind : unsigned char {
        SeedPageBlocked = 1,
        SeedFailed = 2,
        BlockMatchFailed = 3,
        Suggestion = 4,
        SeedPageFetched = 5,
        DropdownMalformed = 6,
        SuggestionNumber = 7,
    };
    Kind kind = Kind::Suggestion;
    SeedFailure failure = SeedFailure::FetchFailed;  // SeedFailed
    // BlockMatchFailed, Suggestion: index into the profile's blocks; one past the last: the
    // engine's dropdown.
    std::size_t block = 0;
    // SeedPageFetched: the page when it is kept (HarvestRecorder::Runner::keepSeedPage);
    // BlockMatchFailed, DropdownMalformed: the reason; Suggestion: the suggestion;
    // SuggestionNumber: the source's own number (its digits) for the suggestion after it.
    Text text;
    Text count;  // Suggestion
    bool withheld = false;
    // SeedPageFetched: how the seed page's fetch ended, and whether the page was empty.
    net::FetchReport fetch;
    bool pageEmpty = false;
};

struct HarvestRecording {
    std::vector<RecordedEvent> events;
    bool finished = false;  // the harvest ran to its end
};

// A sink that keeps what a harvest reports. A suggestion's page is fetched for its count unless
// the runner knows it is not wanted: whether its row is written is decided where the recording
// is told again, which may know of rows this harvest cannot. The pacing and stop requests are
// the runner's.
class HarvestRecorder final : public HarvestSink {
public:
    struct Runner {
        bool longTail = false;
        int delayMs = 0;
        std::function<void(int ms)> wait;        // the pause after every match; null: none
        std::function<void()> pendingEvents;     // null: nothing to do
        const net::PageSource* pages = nullptr;  // asked how the seed page's fetch ended
        // Keep the seed page itself in the recording (it may be hundreds of KB); without it the
        // page is told again as a stand-in that is empty exactly when the page was.
        bool keepSeedPage = false;
        // Whether a suggestion's page is fetched for its count; null: every one. A suggestion
        // not wanted keeps an empty count, as the harvest gives it.
        std::function<bool(const Text& suggestion)> wanted;
        // A seed page kept from an earlier, interrupted harvest of the unit, read instead of
        // fetching it (once); null: the page is fetched.
        const Text* storedSeedPage = nullptr;
    };
    HarvestRecorder(const EngineProfile& profile, Runner runner);

    HarvestRecording take() { return std::move(m_recording); }

    bool longTailTicked() override { return m_runner.longTail; }
    int delayMs() override { return m_runner.delayMs; }
    void processPendingEvents() override;
    void delayWithEvents(int ms) override;
    bool stopRequested() override { return false; }
    const Text* storedSeedPage() override;
    void seedPageFetched(const Text& page) override;
    void seedPageBlocked() override;
    void seedFailed(SeedFailure why) override;
    void blockMatchFailed(const SuggestionBlock& block, std::string_view reason) override;
    void suggestionNumber(const Text& number) override;
    bool suggestionFound(const SuggestionBlock& block, const Text& suggestion) override;
    void suggestionCounted(const Text& count, bool withheld) override;
    void dropdownMalformed(std::string_view reason) override;
    void unitFinished() override { m_recording.finished = true; }

private:
    std::size_t indexOf(const SuggestionBlock& block) const;

    const EngineProfile& m_profile;
    Runner m_runner;
    HarvestRecording m_recording;
    bool m_seedPageStored = false;
};

// Tells `recording` to `sink` as the harvest told it: the same events in the same order, each
// suggestion's recorded count whatever the sink answers. No page is fetched and no pause made.
// `beforeSeedPage` is called with the recorded seed page event just before the sink hears of it,
// for a sink that asks its page source how the fetch ended.
void replayHarvest(const HarvestRecording& recording, const EngineProfile& profile,
                   HarvestSink& sink,
                   const std::function<void(const RecordedEvent&)>& beforeSeedPage = {});

// How many block numbers a recording of the engine may name: its blocks, and its dropdown's
// when it has one. Give it to decodeRecording.
std::size_t recordedBlocks(const EngineProfile& profile);

// The recording as bytes, and back. Reading checks every length and value against the bytes
// and the profile's blocks: a damaged or foreign recording is refused with the reason.
std::string encodeRecording(const HarvestRecording& recording);
std::optional<HarvestRecording> decodeRecording(std::string_view bytes, std::size_t blocks,
                                                std::string& error);
// Recordings written one after another (a unit harvested in parts: each part's encodeRecording
// in turn), read back in order; none from no bytes.
std::optional<std::vector<HarvestRecording>> decodeRecordings(std::string_view bytes,
                                                              std::size_t blocks,
                                                              std::string& error);

}  // namespace sowmere::harvest
