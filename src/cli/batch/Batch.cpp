#include "cli/batch/Batch.h"

#include <algorithm>
#include <optional>

#include "cli/options/Normalise.h"
#include "text/CodePage.h"
#include "text/Text.h"

namespace sowmere::cli {

Batch::Batch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
             net::PageSource& pages, Pacing& pacing, BatchFiles files, ProgressLine& progress,
             KeywordQueue* queue)
    : m_options(options),
      m_engines(engines),
      m_pages(pages),
      m_pacing(pacing),
      m_files(files),
      m_progress(progress),
      m_format(makeRowFormat(options.format, columnsOf(options), options.rowsAsText)),
      m_counts(options.noCounts, options.filters),
      // The harvesters report to the batch, which keeps the seed page of the unit in hand and
      // spares the fetches of rows that are not written.
      m_direct(engines, pages, static_cast<harvest::HarvestSink&>(*this),
               options.countEngine ? &engines[*options.countEngine].profile : nullptr),
      m_ownQueue(queue != nullptr ? nullptr
                                  : std::make_unique<KeywordQueue>(engines, queueLimits(options))),
      m_queue(queue != nullptr ? *queue : *m_ownQueue) {
    m_holding = options.uniqueAll && options.format != OutputFormat::Tsv;
    for (const auto& engine : engines) {
        const bool dropdown = engine.profile.dropdown.has_value();
        m_listsPerUnit.emplace_back(
            static_cast<long long>(unitParts(options, dropdown, {}, 1).size()),
            static_cast<long long>(unitParts(options, dropdown, {}, 2).size()));
    }
}

Batch::~Batch() = default;

BatchOutcome Batch::run(const std::vector<text::Text>& seeds, const StateContents* resumed) {
    for (const text::Text& seed : seeds) m_queue.addSeed(seed, m_options.engines);
    if (resumed == nullptr) return run(nullptr);
    ResumedBatch batch{summariseState(*resumed), {}};
    batch.nextRecord = [resumed, i = std::size_t{0}](UnitRecord& unit) mutable {
        if (i == resumed->units.size()) return false;
        unit = resumed->units[i++];
        return true;
    };
    return run(&batch);
}

BatchOutcome Batch::run(const ResumedBatch* resumed) {
    m_resumed = resumed;
    if (resumed != nullptr && resumed->summary.partial)
        m_partialRecord = &*resumed->summary.partial;

    BatchOutcome outcome;
    try {
        // The queue holds no more than --max-keywords entries.
        while (const std::optional<KeywordQueue::Entry> entry = m_queue.take()) {
            stopIfRequested();
            const bool live = mineEntry(*entry);
            m_queue.markMined(*entry);
            m_entryListsPassed = 0;
            if (!live) continue;
            ++m_liveSeeds;
            m_progress.update(counts(), m_liveSeeds);
            // The pause after every seed; none once nothing follows.
            const long long total = counts().seedsTotal;
            if (static_cast<long long>(entry->number) + 1 < total && m_units->batchPaces()) {
                stopIfRequested();
                m_pacing.wait(m_options.delayMs);
                stopIfRequested();
            }
        }
        prepareFilesForWriting();
    } catch (const BatchInterrupted&) {
        outcome.interrupted = true;
        if (m_retry != nullptr) cutBackRetriedEntry();
        if (m_stopForBlocked) {
            outcome.blockedEngine = m_engines[m_unit.engine].name;
            outcome.blockedSeed = m_unit.keyword;
        }
    }
    m_progress.clear();
    outcome.counts = counts();
    outcome.blocked = m_blocked;
    outcome.filtered = m_filtered;
    outcome.unitsMined = m_unitsMined;
    outcome.unitsFetchFailed = m_unitsFetchFailed;
    outcome.unitsBlocked = m_unitsBlocked;
    outcome.fetchFailure = m_fetchFailure;
    outcome.retried = m_retry != nullptr;
    outcome.unitsStillFailed = m_unitsStillFailed;
    return outcome;
}

const UnitRecord* Batch::nextFinished() {
    if (m_resumed == nullptr) return nullptr;
    // Records of interrupted units are passed over: the last one's is in the summary, and an
    // earlier one's unit was finished by the run that followed it.
    while (!m_recordReady && !m_recordsEnded) {
        if (!m_resumed->nextRecord(m_record)) {
            m_recordsEnded = true;
        } else if (!m_record.partial) {
            m_recordReady = true;
        }
    }
    return m_recordReady ? &m_record : nullptr;
}

bool Batch::mineEntry(const KeywordQueue::Entry& entry) {
    const std::size_t i = entry.number;
    bool live = false;
    bool applied = false;
    if (m_retry != nullptr) {
        m_entryOutputBytes = m_files.output.bytesWritten();
        m_entryFailureBytes = m_files.failures.bytesWritten();
    }
    for (std::size_t engine : entry.engines) {
        // The engine's parts in turn: its related searches, then its dropdown (Variants.h).
        const bool hasDropdown = m_engines[engine].profile.dropdown.has_value();
        for (const UnitPart& part : unitParts(m_options, hasDropdown, entry.keyword, entry.depth)) {
            const UnitKey key{i, m_engines[engine].name, part.part};
            ++m_entryListsPassed;
            // A retry mines the failed units alone.
            m_retryDepth = 0;
            if (m_retry != nullptr) {
                m_retryDepth = m_retry->depthOf(engine, entry.keyword, part.part);
                if (m_retryDepth == 0) continue;
            }
            // The interrupted run finished its units in this same order: the next record is
            // this unit's, or this unit was not finished. (Once a unit is mined here, every
            // record has been applied: the files are not prepared for writing otherwise.)
            if (const UnitRecord* record = nextFinished();
                record != nullptr && UnitKey{record->entry, record->engine, record->part} == key) {
                applyRecord(*record, engine, entry);
                m_recordReady = false;
                applied = true;
                continue;
            }
            // With --unique=all an entry's records are written together: some without the
            // others is a cut last line.
            if (m_holding && applied) {
                throw BatchStateMismatch{"entry " + std::to_string(i) +
                                         " is recorded for some of its engines only"};
            }
            const UnitRecord* partial = nullptr;
            if (m_partialRecord != nullptr && m_partialRecord->entry == i &&
                m_partialRecord->engine == std::get<1>(key) && m_partialRecord->part == part.part) {
                if (m_partialRecord->keyword != entry.keyword) {
                    throw BatchStateMismatch{"entry " + std::to_string(i) +
                                             " holds another keyword"};
                }
                partial = m_partialRecord;
            }
            prepareFilesForWriting();
            live = true;
            runUnit(entry, engine, part, partial);
        }
    }
    if (m_holding && live) writeHeldEntry();
    return live;
}

void Batch::applyRecord(const UnitRecord& record, std::size_t engine,
                        const KeywordQueue::Entry& entry) {
    if (record.keyword != entry.keyword) {
        throw BatchStateMismatch{"entry " + std::to_string(record.entry) +
                                 " holds another keyword"};
    }
    for (const text::Text& suggestion : record.suggestions) {
        m_queue.rowWritten(engine, suggestion, entry.depth);
    }
    m_serial = record.serial;
    m_failures = record.failures;
    m_filtered = record.filtered;
    ++m_recordsApplied;
}

void Batch::runUnit(const KeywordQueue::Entry& entry, std::size_t engine, const UnitPart& part,
                    const UnitRecord* partial) {
    m_unit = Unit{};
    m_unit.entry = entry.number;
    m_unit.engine = engine;
    m_unit.part = part;
    m_unit.keyword = entry.keyword;
    m_unit.depth = entry.depth;
    if (m_retryDepth > 0) {
        // Its rows say the depth it was first mined at; a retry queues no deeper keyword.
        m_unit.depth = m_retryDepth;
        recordRetried();
    }
    if (partial != nullptr) {
        if (!partial->hasSeedPage && (partial->harvestedRows > 0 || partial->failureLines > 0)) {
            throw BatchStateMismatch{"an interrupted unit with rows but no seed page"};
        }
        if (partial->hasSeedPage) m_unit.storedSeedPage = &partial->seedPage;
        m_unit.replayRows = partial->harvestedRows;
        m_unit.replayFailures = partial->failureLines;
    }
    m_unit.replaying = m_unit.replayRows > 0;
    ++m_unitsMined;
    ++m_listsDone;

    UnitAhead unit;
    unit.entry = m_unit.entry;
    unit.engine = m_unit.engine;
    unit.keyword = m_unit.keyword;
    unit.depth = m_unit.depth;
    unit.part = part;
    unit.storedSeedPage = m_unit.storedSeedPage;
    unit.replayRows = m_unit.replayRows;
    try {
        m_units->harvest(unit, *this);
    } catch (const BatchInterrupted&) {
        // A unit stopped for a blocked page is not recorded: --resume fetches its seed page
        // again rather than going on from the check page.
        if (m_unit.hasSeedPage && !m_stopForBlocked && !m_holding) {
            writeState(currentRecord(/*partial=*/true));
        }
        // Held rows were never written: --resume mines their entry again.
        m_hold.clear();
        throw;
    }
    m_unit.replaying = false;
    if (m_retry != nullptr && m_unit.failedAgain) ++m_unitsStillFailed;
    if (m_holding) {
        m_hold.addRecord(currentRecord(/*partial=*/false));
    } else {
        writeState(currentRecord(/*partial=*/false));
    }
}

void Batch::replay(const harvest::HarvestRecording& recording) {
    m_unit.storedSeedPage = nullptr;  // the recorded harvest holds it
    harvest::replayHarvest(
        recording, m_engines[m_unit.engine].profile, static_cast<harvest::HarvestSink&>(*this),
        [this](const harvest::RecordedEvent& seedPage) { m_unit.toldFetch = seedPage.fetch; });
}

std::string Batch::dropdownNamed() const {
    // A dropdown's failure names the ask it was, so that a retry mines that part again and not
    // the keyword's related searches; a related unit's needs no more than its line.
    if (!m_unit.part.dropdown) return {};
    return text::localToUtf8(m_engines[m_unit.engine].profile.dropdown->sourceLabel +
                             m_unit.part.typed);
}

void Batch::blockedEverywhere() {
    ++m_blocked;
    recordFailure(FailureKind::Blocked, dropdownNamed());
}

void Batch::stopBefore() {
    // Nothing of the unit was written; an interrupted run's record of it stays as it is.
    m_unit.hasSeedPage = false;
    throw BatchInterrupted{};
}

std::vector<UnitAhead> Batch::unitsAhead(std::size_t n) const {
    // Units ahead are asked for once a unit is mined here: every unit an interrupted run
    // finished is behind it by then (they come first, in queue order).
    std::vector<UnitAhead> units;
    bool passed = false;  // the unit in hand has been gone past
    m_queue.eachFromTaken([&](const KeywordQueue::Entry& entry) {
        for (std::size_t engine : entry.engines) {
            const bool hasDropdown = m_engines[engine].profile.dropdown.has_value();
            for (UnitPart& part : unitParts(m_options, hasDropdown, entry.keyword, entry.depth)) {
                if (units.size() == n) return false;
                if (entry.number == m_unit.entry && !passed) {
                    passed = engine == m_unit.engine && part.part == m_unit.part.part;
                    continue;
                }
                if (m_retry == nullptr) {
                    units.push_back(unitAhead(entry, engine, std::move(part)));
                    continue;
                }
                // Nor does the pool harvest ahead a unit the retry passes over.
                const int depth = m_retry->depthOf(engine, entry.keyword, part.part);
                if (depth == 0) continue;
                UnitAhead unit = unitAhead(entry, engine, std::move(part));
                unit.depth = depth;
                units.push_back(std::move(unit));
            }
        }
        return units.size() < n;
    });
    return units;
}

UnitAhead Batch::unitAhead(const KeywordQueue::Entry& entry, std::size_t engine,
                           UnitPart part) const {
    UnitAhead unit;
    unit.entry = entry.number;
    unit.engine = engine;
    unit.keyword = entry.keyword;
    unit.depth = entry.depth;
    unit.part = std::move(part);
    const UnitRecord* partial = m_partialRecord;
    if (partial != nullptr && partial->entry == entry.number &&
        partial->engine == m_engines[engine].name && partial->part == unit.part.part &&
        partial->keyword == entry.keyword) {
        if (partial->hasSeedPage) unit.storedSeedPage = &partial->seedPage;
        unit.replayRows = partial->harvestedRows;
    }
    return unit;
}

const text::Text* Batch::storedSeedPage() {
    // The seed page an interrupted run recorded for the unit, read once.
    const text::Text* stored = m_unit.storedSeedPage;
    m_unit.storedSeedPage = nullptr;
    m_unit.seedPageWasStored = stored != nullptr;
    return stored;
}

void Batch::seedPageFetched(const text::Text& page) {
    if (!m_unit.seedPageWasStored)
        m_unit.seedFetch = m_unit.toldFetch ? *m_unit.toldFetch : m_pages.lastFetch();
    // A fetch given up (a stop abandons the fetch in progress) or failed with nothing received
    // leaves no page to keep: an interrupted unit without one fetches it again when resumed.
    if (!m_unit.seedPageWasStored && !m_unit.seedFetch.answered && page.empty()) return;
    m_unit.seedPage = page;
    m_unit.hasSeedPage = true;
    // Drawn as each list comes, so that the time left shows before any keyword is done.
    m_progress.update(counts(), m_liveSeeds);
}

void Batch::delayWithEvents(int ms) {
    if (m_unit.replaying) {
        // Matches already mined were paced when they were mined.
        if (m_unit.replayRows == 0 && !m_rowInHand) m_unit.replaying = false;
        return;
    }
    stopIfRequested();
    if (!m_units->batchPaces()) return;  // the clients paced their own fetches, or none was made
    m_pacing.wait(ms);
    stopIfRequested();
}

void Batch::stopIfRequested() {
    // A row in hand is finished first; so is going over what an interrupted unit had mined.
    if (m_rowInHand || m_unit.replaying) return;
    if (m_stopForBlocked || m_pacing.stopRequested()) throw BatchInterrupted{};
}

void Batch::suggestionNumber(const text::Text& number) { m_siteNumber = number; }

bool Batch::suggestionFound(const harvest::SuggestionBlock& block, const text::Text& suggestion) {
    m_rowInHand = true;
    m_row = MinedRow{};
    m_row.engine = m_engines[m_unit.engine].name;
    m_row.seed = m_unit.keyword;
    m_row.depth = m_unit.depth;
    m_row.cells[1] = block.sourceLabel + m_unit.keyword;
    m_row.cells[2] = suggestion;
    m_row.variant = m_unit.part.variant;
    m_row.siteNumber = std::move(m_siteNumber);
    m_siteNumber.clear();
    ++m_unit.rows;
    m_rowReplayed = m_unit.replayRows > 0;
    if (m_rowReplayed) --m_unit.replayRows;
    m_rowNormalised = m_options.filters.form().of(suggestion);
    if (!m_options.filters.keeps(m_rowNormalised)) {
        // Counted whether replayed or not, as the serial is: a resumed unit starts from the
        // totals of the last finished one.
        ++m_filtered;
        m_rowDropped = true;
        return false;
    }
    m_rowDropped = m_queue.isRepeat(m_unit.engine, suggestion);
    if (m_rowDropped && m_holding) m_hold.alsoFound(m_rowNormalised, m_row.engine);
    // A row already in the output, or one --unique drops, needs no suggestion page; nor does
    // any the count policy wants none for.
    return !m_rowReplayed && !m_rowDropped && m_counts.wantsNormalised(m_rowNormalised);
}

void Batch::suggestionCounted(const text::Text& count, bool withheld) {
    if (!m_rowReplayed && !m_rowDropped && !m_unit.toldFetch && m_pacing.stopRequested() &&
        !m_pages.lastFetch().answered) {
        // The stop gave up the fetch of the row's page: the row is not written, and the resumed
        // unit fetches that page again.
        m_rowInHand = false;
        --m_unit.rows;
        throw BatchInterrupted{};
    }
    const harvest::SharedTexts& shared = harvest::sharedTexts();
    m_row.cells[3] = count;
    m_row.cells[4] = withheld ? shared.yes : shared.no;
    m_row.withheld = withheld;
    // A source without a result page has no count unless another engine counts its dropdown:
    // its rows are written as with --no-counts.
    if (m_options.noCounts ||
        (!m_engines[m_unit.engine].profile.hasResultPage() && !m_options.countEngine)) {
        m_row.cells[3].clear();
        m_row.cells[4].clear();
        m_row.counted = false;
    }
    completeRow();
}

void Batch::completeRow() {
    m_rowInHand = false;
    if (m_rowDropped) return;
    ++m_serial;
    m_row.cells[0] = text::decimal(m_serial);
    m_unit.suggestions.push_back(m_row.cells[2]);
    m_queue.rowWritten(m_unit.engine, m_row.cells[2], m_unit.depth);
    if (m_options.uniqueAll) m_row.engines = {m_row.engine};
    if (m_holding) {
        m_hold.addRow(m_row, m_rowNormalised);
    } else if (!m_rowReplayed) {
        writeTo(m_files.output, m_format->row(m_row));
    }
    m_progress.update(counts(), m_liveSeeds);
}

void Batch::prepareFilesForWriting() {
    if (m_filesPrepared) return;
    m_filesPrepared = true;
    if (m_resumed == nullptr) return;
    if (m_recordsApplied != m_resumed->summary.finishedUnits) {
        throw BatchStateMismatch{"it records units this batch does not reach"};
    }
    // Back to the sizes of the last record: an interrupted unit's whole rows stay, rows of a
    // unit that was killed before it could be recorded go and are mined again.
    const long long outputBytes = m_resumed->summary.endOutputBytes;
    const long long failureBytes = m_resumed->summary.endFailureBytes;
    if (const files::Status reopened = m_files.output.reopenAt(m_files.output.name(), outputBytes);
        !reopened) {
        throw BatchWriteFailed{m_files.output.name(), reopened.error().errorNumber()};
    }
    if (!m_files.failuresToStderr && !m_files.failures.isOpen()) {
        if (const files::Status reopened =
                m_files.failures.reopenAt(m_files.failures.name(), failureBytes);
            !reopened) {
            throw BatchWriteFailed{m_files.failures.name(), reopened.error().errorNumber()};
        }
    }
}

UnitRecord Batch::currentRecord(bool partial) const {
    UnitRecord record;
    record.entry = m_unit.entry;
    record.engine = m_engines[m_unit.engine].name;
    record.part = m_unit.part.part;
    record.keyword = m_unit.keyword;
    record.serial = m_serial;
    record.failures = m_failures;
    record.filtered = m_filtered;
    record.outputBytes = m_files.output.bytesWritten();
    record.failureBytes = m_files.failuresToStderr ? 0 : m_files.failures.bytesWritten();
    if (partial) {
        record.partial = true;
        record.harvestedRows = m_unit.rows;
        record.failureLines = m_unit.failureLines;
        record.hasSeedPage = m_unit.hasSeedPage;
        record.seedPage = m_unit.seedPage;
    } else if (m_unit.depth < m_options.depth || m_options.unique) {
        // What a resumed batch needs of them: the keywords they queue, the repeats they rule
        // out. Without either, a finished unit's record holds none, which keeps it small.
        record.suggestions = m_unit.suggestions;
    }
    return record;
}

void Batch::writeTo(OutputFile& file, std::string_view bytes) {
    if (const files::Status written = m_progress.writeAbove(file, bytes); !written)
        throw BatchWriteFailed{file.name(), written.error().errorNumber()};
}

void Batch::writeState(const UnitRecord& record) {
    if (m_files.state != nullptr) writeTo(*m_files.state, stateUnitLine(record));
}

void Batch::writeHeldEntry() {
    std::string rows;
    for (const MinedRow& row : m_hold.rows()) rows += m_format->row(row);
    writeTo(m_files.output, rows);
    // One write for all of the entry's records, each with the sizes after all of its rows.
    std::string lines;
    for (UnitRecord& record : m_hold.records()) {
        record.outputBytes = m_files.output.bytesWritten();
        record.failureBytes = m_files.failuresToStderr ? 0 : m_files.failures.bytesWritten();
        lines += stateUnitLine(record);
    }
    if (m_files.state != nullptr) writeTo(*m_files.state, lines);
    m_hold.clear();
}

BatchCounts Batch::counts() const {
    BatchCounts c;
    c.seedsDone = m_queue.mined();
    c.seedsTotal = static_cast<long long>(m_queue.size());  // within --max-keywords
    c.depths = m_queue.depthCounts();
    c.rows = m_serial;
    c.failures = m_failures;
    c.listsDone = m_listsDone;
    const auto& waiting = m_queue.waitingUnits();
    for (std::size_t d = 0; d < waiting.size(); ++d) {
        for (std::size_t e = 0; e < waiting[d].size(); ++e) {
            c.listsLeft +=
                waiting[d][e] * (d == 0 ? m_listsPerUnit[e].first : m_listsPerUnit[e].second);
        }
    }
    c.listsLeft = std::max(c.listsLeft - m_entryListsPassed, 0LL);
    return c;
}

}  // namespace sowmere::cli
