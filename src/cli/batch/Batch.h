// sowmere-mine's batch: every queued keyword on every chosen engine, resumable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/batch/EntryHold.h"
#include "cli/batch/KeywordQueue.h"
#include "cli/batch/Progress.h"
#include "cli/batch/RetryUnits.h"
#include "cli/batch/UnitHarvest.h"
#include "cli/batch/Variants.h"
#include "cli/io/OutputFile.h"
#include "cli/options/CountPolicy.h"
#include "cli/options/Options.h"
#include "cli/output/Rows.h"
#include "cli/resume/ResumeState.h"
#include "harvest/Dropdown.h"
#include "harvest/EngineHarvester.h"
#include "harvest/Engines.h"
#include "harvest/HarvestRecording.h"
#include "harvest/HarvestSink.h"
#include "net/PageSource.h"

namespace sowmere::cli {

// Thrown out of the harvest host once a stop was asked for and no row is in hand: the harvester
// catches nothing, so the call unwinds cleanly with every row so far written whole.
struct BatchInterrupted {};

// A file that could not be written part-way.
struct BatchWriteFailed {
    std::string name;
    int error = 0;
};

// A state file whose records do not fit the batch they claim to belong to.
struct BatchStateMismatch {
    std::string reason;
};

// How the batch waits and learns of a stop request.
class Pacing {
public:
    virtual ~Pacing() = default;
    virtual bool stopRequested() = 0;
    // Waits `ms` milliseconds (0 or less: not at all), returning early on a stop request.
    virtual void wait(int ms) = 0;
};

// An interrupted run's state, for its batch to go on from: what it found before starting, and
// the records in the order written, read as the batch comes to their units (a state file of
// any size is never held whole).
struct ResumedBatch {
    StateSummary summary;
    // Fills in the next record, from the first; false after the last. May throw StateDamaged.
    std::function<bool(UnitRecord&)> nextRecord;
};

// Where the batch writes. The state file is absent when the rows go to standard output.
struct BatchFiles {
    OutputFile& output;
    OutputFile& failures;  // a file, or standard error
    bool failuresToStderr = false;
    OutputFile* state = nullptr;
};

struct BatchOutcome {
    bool interrupted = false;
    BatchCounts counts;
    long long blocked = 0;   // seed pages that held their engine's blocked marker
    long long filtered = 0;  // suggestions --include or --exclude dropped
    // The units this process mined (not those an interrupted run had finished), and how many of
    // them got no usable seed page: none came back (fetch-failed), or a check page (blocked).
    long long unitsMined = 0;
    long long unitsFetchFailed = 0;
    long long unitsBlocked = 0;
    // With --retry-failed: the units mined were retried, and so many of them failed again.
    bool retried = false;
    long long unitsStillFailed = 0;
    std::string fetchFailure;  // the reason of the last seed page that did not come
    // With --stop-when-blocked: the engine and seed that stopped the batch.
    std::string blockedEngine;
    text::Text blockedSeed;
};

// The window's mining run without the window: every queued keyword, on every chosen engine in
// slot order, through the same harvester, pages and pacing; each row streamed out when its last
// cell is written. The keywords come from a KeywordQueue (breadth first, each once per engine);
// the batch adds the files: the rows and failures written, the state recorded after each unit,
// and the replay of an interrupted run's records on --resume. With the dropdown, an entry's
// engine is mined in parts (unitParts): its related searches, then each typed text of its
// dropdown, each part a unit of its own, so that a resume goes on within a seed's variants.
class Batch final : private harvest::HarvestSink, private UnitHost {
public:
    // The keywords are those of `queue` when given (its seeds added already), else those given
    // to run().
    Batch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
          net::PageSource& pages, Pacing& pacing, BatchFiles files, ProgressLine& progress,
          KeywordQueue* queue = nullptr);
    ~Batch() override;

    // Mines the queue. With `resumed`, the units it records are taken as done (their rows are in
    // the output already) and an interrupted unit goes on from its recorded seed page; the files
    // are cut back to the recorded sizes just before the first new write. Throws
    // BatchWriteFailed, BatchStateMismatch, StateDamaged and SpoolFailed.
    BatchOutcome run(const ResumedBatch* resumed);
    // The seeds added to the queue first; the state as a whole.
    BatchOutcome run(const std::vector<text::Text>& seeds, const StateContents* resumed);
    // Units harvested by `units` instead of the batch's own harvesters (a proxy pool, a shared
    // batch's recordings); null (the default): harvested here.
    void harvestUnitsWith(UnitHarvester* units) { m_units = units != nullptr ? units : &m_direct; }

    // --retry-failed: only the units `units` names are mined (each written after a "retried"
    // failure line that takes up its earlier failure), their rows numbered on from `serial`;
    // the files, open at their ends, are cut back to where the entry in hand began when the
    // batch is stopped, so that a stopped retry leaves no unit half written. Null: every unit.
    void retryOnly(const RetryUnits* units, long long serial) {
        m_retry = units;
        m_serial = serial;
    }

private:
    // A unit: the queue entry, the engine's name, and the part (0 the related searches, from 1
    // the dropdown's typed texts).
    using UnitKey = std::tuple<std::size_t, std::string, int>;

    // HarvestSink: the harvest of the unit in hand
    bool longTailTicked() override { return m_options.longTail; }
    int delayMs() override { return m_options.delayMs; }
    void processPendingEvents() override { stopIfRequested(); }
    void delayWithEvents(int ms) override;
    bool stopRequested() override { return false; }  // a stop is taken between rows instead
    const text::Text* storedSeedPage() override;
    void seedPageFetched(const text::Text& page) override;
    void seedPageBlocked() override;
    void seedFailed(harvest::SeedFailure why) override;
    void blockMatchFailed(const harvest::SuggestionBlock& block, std::string_view reason) override;
    void dropdownMalformed(std::string_view reason) override;
    void suggestionNumber(const text::Text& number) override;
    bool suggestionFound(const harvest::SuggestionBlock& block,
                         const text::Text& suggestion) override;
    void suggestionCounted(const text::Text& count, bool withheld) override;

    // --retry-failed: the failure line that says the unit in hand is mined again.
    void recordRetried();
    // --retry-failed, stopped: the files back to where the entry in hand began.
    void cutBackRetriedEntry();

    // The record of the next unit an interrupted run finished, in the order written; null when
    // there is none left.
    const UnitRecord* nextFinished();
    // Mines the entry on each of its engines, or takes a finished unit's record; returns
    // whether a unit was mined here rather than found finished.
    bool mineEntry(const KeywordQueue::Entry& entry);
    void runUnit(const KeywordQueue::Entry& entry, std::size_t engine, const UnitPart& part,
                 const UnitRecord* partial);
    // UnitHost: the unit in hand harvested elsewhere
    void replay(const harvest::HarvestRecording& recording) override;
    void blockedEverywhere() override;
    [[noreturn]] void stopBefore() override;
    std::vector<UnitAhead> unitsAhead(std::size_t n) const override;
    // The unit of `entry` on `engine` in `part`, with what an interrupted run kept of it.
    UnitAhead unitAhead(const KeywordQueue::Entry& entry, std::size_t engine, UnitPart part) const;
    // A unit an interrupted run finished: its rows are in the output, and queue their keywords.
    void applyRecord(const UnitRecord& record, std::size_t engine,
                     const KeywordQueue::Entry& entry);
    void completeRow();
    // A failure of the unit in hand, counted, and written unless an interrupted run wrote it.
    void recordFailure(FailureKind kind, std::string detail);
    // The unit in hand's dropdown label and typed text (UTF-8), empty for a related unit.
    std::string dropdownNamed() const;
    void stopIfRequested();
    void prepareFilesForWriting();
    UnitRecord currentRecord(bool partial) const;
    void writeTo(OutputFile& file, std::string_view bytes);
    void writeState(const UnitRecord& record);
    // With --unique=all: the held rows of the entry just mined, then its units' records.
    void writeHeldEntry();
    BatchCounts counts() const;

    const Options& m_options;
    const std::vector<harvest::NamedProfile>& m_engines;
    net::PageSource& m_pages;
    Pacing& m_pacing;
    BatchFiles m_files;
    ProgressLine& m_progress;
    std::unique_ptr<RowFormat> m_format;
    const CountPolicy m_counts;

    DirectUnits m_direct;
    UnitHarvester* m_units = &m_direct;

    std::unique_ptr<KeywordQueue> m_ownQueue;
    KeywordQueue& m_queue;
    long long m_serial = 0;
    long long m_failures = 0;
    long long m_liveSeeds = 0;
    long long m_blocked = 0;
    long long m_unitsMined = 0;
    long long m_unitsFetchFailed = 0;
    long long m_unitsBlocked = 0;
    std::string m_fetchFailure;
    bool m_stopForBlocked = false;  // a blocked page and --stop-when-blocked end the batch
    long long m_filtered = 0;
    // For the estimate of the time left: the seed pages and asks a unit of each engine needs
    // (a seed's, a deeper keyword's), those begun here, and those of the entry in hand passed.
    std::vector<std::pair<long long, long long>> m_listsPerUnit;
    long long m_listsDone = 0;
    long long m_entryListsPassed = 0;
    // --retry-failed: the units mined again, the depth of the one about to be mined, the sizes
    // of the rows and failures where the entry in hand began, and the units that failed again.
    const RetryUnits* m_retry = nullptr;
    int m_retryDepth = 0;
    long long m_entryOutputBytes = 0;
    long long m_entryFailureBytes = 0;
    long long m_unitsStillFailed = 0;
    // --unique=all with a format that lists the engines: rows held per entry (EntryHold.h).
    bool m_holding = false;
    EntryHold m_hold;

    // Resuming: the records of an interrupted run, applied as their units come up.
    const ResumedBatch* m_resumed = nullptr;
    UnitRecord m_record;          // the next finished unit's, read ahead
    bool m_recordReady = false;   // m_record holds one not yet applied
    bool m_recordsEnded = false;  // every record has been read
    const UnitRecord* m_partialRecord = nullptr;
    long long m_recordsApplied = 0;
    bool m_filesPrepared = false;

    // One engine's harvest of one queued keyword.
    struct Unit {
        std::size_t entry = 0;
        std::size_t engine = 0;
        text::Text keyword;
        int depth = 1;
        UnitPart part;
        long long rows = 0;
        long long failureLines = 0;
        std::vector<text::Text> suggestions;  // of the rows written
        bool hasSeedPage = false;
        // How the seed page's fetch ended where a recorded harvest was made; the batch's own
        // page source is asked otherwise.
        std::optional<net::FetchReport> toldFetch;
        text::Text seedPage;
        const text::Text* storedSeedPage = nullptr;  // an interrupted run's, until read
        bool seedPageWasStored = false;              // read from the record, not fetched
        net::FetchReport seedFetch;                  // how the seed page's fetch ended
        bool blockedRecorded = false;                // its check page has its failure line
        bool failedAgain = false;                    // its page did not come or was a check page
        long long replayRows = 0;      // rows already in the output from an interrupted run
        long long replayFailures = 0;  // its failure lines already written
        bool replaying = false;        // until the last replayed row's match is over
    };
    Unit m_unit;

    // The row in hand
    bool m_rowInHand = false;
    bool m_rowReplayed = false;
    bool m_rowDropped = false;
    MinedRow m_row;
    text::Text m_rowNormalised;
    text::Text m_siteNumber;  // the source's own number for the suggestion told next
};

}  // namespace sowmere::cli
