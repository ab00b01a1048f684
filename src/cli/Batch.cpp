#include "cli/Batch.h"

#include <algorithm>

#include "text/CodePage.h"
#include "text/Text.h"

namespace sowmere::cli {

Batch::Batch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
             net::PageSource& pages, Pacing& pacing, BatchFiles files, ProgressLine& progress)
    : m_options(options),
      m_engines(engines),
      m_pacing(pacing),
      m_files(files),
      m_progress(progress),
      m_format(makeRowFormat(options.format)),
      m_queue(engines, {options.depth, options.maxKeywords, options.unique}) {
    // The harvesters report to the batch, which keeps the seed page of the unit in hand and
    // spares the fetches of rows that are not written.
    for (const auto& engine : engines) {
        m_harvesters.push_back(std::make_unique<harvest::KeywordHarvester>(
            engine.profile, pages, static_cast<harvest::HarvestSink&>(*this)));
    }
}

Batch::~Batch() = default;

BatchOutcome Batch::run(const std::vector<text::Text>& seeds, const StateContents* resumed) {
    indexRecords(resumed);
    for (const text::Text& seed : seeds) m_queue.addSeed(seed, m_options.engines);

    BatchOutcome outcome;
    try {
        // The queue holds no more than --max-keywords entries.
        for (std::size_t i = 0; i < m_queue.size(); ++i) {
            stopIfRequested();
            const bool live = mineEntry(i);
            m_queue.markMined(i);
            if (!live) continue;
            ++m_liveSeeds;
            m_progress.update(counts(), m_liveSeeds);
            // The pause after every seed; none once nothing follows.
            const long long total = counts().seedsTotal;
            if (static_cast<long long>(i) + 1 < total && m_unitFetcher == nullptr) {
                stopIfRequested();
                m_pacing.wait(m_options.delayMs);
                stopIfRequested();
            }
        }
        prepareFilesForWriting();
    } catch (const BatchInterrupted&) {
        outcome.interrupted = true;
        if (m_stopForBlocked) {
            outcome.blockedEngine = m_engines[m_unit.engine].name;
            outcome.blockedSeed = m_unit.keyword;
        }
    }
    m_progress.clear();
    outcome.counts = counts();
    outcome.blocked = m_blocked;
    return outcome;
}

void Batch::indexRecords(const StateContents* resumed) {
    m_resumed = resumed;
    if (resumed == nullptr) return;
    for (std::size_t i = 0; i < resumed->units.size(); ++i) {
        const UnitRecord& unit = resumed->units[i];
        if (!unit.partial) {
            m_finishedRecords[{unit.entry, unit.engine}] = &unit;
        } else if (i + 1 == resumed->units.size()) {
            // Only the last record can be a unit still to finish; an earlier one was finished
            // by the run that followed it.
            m_partialRecord = &unit;
        }
    }
}

bool Batch::mineEntry(std::size_t i) {
    // A copy: the queue grows while it is mined.
    const KeywordQueue::Entry entry = m_queue[i];
    bool live = false;
    for (std::size_t engine : entry.engines) {
        const UnitKey key{i, m_engines[engine].name};
        if (const auto found = m_finishedRecords.find(key); found != m_finishedRecords.end()) {
            applyRecord(*found->second, engine, entry);
            continue;
        }
        const UnitRecord* partial = nullptr;
        if (m_partialRecord != nullptr && m_partialRecord->entry == i &&
            m_partialRecord->engine == key.second) {
            if (m_partialRecord->keyword != entry.keyword) {
                throw BatchStateMismatch{"entry " + std::to_string(i) + " holds another keyword"};
            }
            partial = m_partialRecord;
        }
        prepareFilesForWriting();
        live = true;
        runUnit(i, engine, partial);
    }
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
    ++m_recordsApplied;
}

void Batch::runUnit(std::size_t entry, std::size_t engine, const UnitRecord* partial) {
    m_unit = Unit{};
    m_unit.entry = entry;
    m_unit.engine = engine;
    m_unit.keyword = m_queue[entry].keyword;
    m_unit.depth = m_queue[entry].depth;
    if (partial != nullptr) {
        if (!partial->hasSeedPage && (partial->harvestedRows > 0 || partial->failureLines > 0)) {
            throw BatchStateMismatch{"an interrupted unit with rows but no seed page"};
        }
        if (partial->hasSeedPage) m_unit.storedSeedPage = &partial->seedPage;
        m_unit.replayRows = partial->harvestedRows;
        m_unit.replayFailures = partial->failureLines;
    }
    m_unit.replaying = m_unit.replayRows > 0;

    try {
        if (m_unitFetcher != nullptr) {
            harvestFetchedUnit();
        } else {
            m_harvesters[engine]->harvest(m_unit.keyword);
        }
    } catch (const BatchInterrupted&) {
        // A unit stopped for a blocked page is not recorded: --resume fetches its seed page
        // again rather than going on from the check page.
        if (m_unit.hasSeedPage && !m_stopForBlocked) writeState(currentRecord(/*partial=*/true));
        throw;
    }
    m_unit.replaying = false;
    writeState(currentRecord(/*partial=*/false));
}

void Batch::harvestFetchedUnit() {
    UnitAhead unit;
    unit.entry = m_unit.entry;
    unit.engine = m_unit.engine;
    unit.keyword = m_unit.keyword;
    unit.depth = m_unit.depth;
    unit.storedSeedPage = m_unit.storedSeedPage;
    unit.replayRows = m_unit.replayRows;
    const UnitFetcher::Result result =
        m_unitFetcher->harvested(unit, [this](std::size_t n) { return unitsAhead(n); });
    switch (result.outcome) {
        case UnitFetcher::Outcome::Harvested:
            m_unit.storedSeedPage = nullptr;  // the recorded harvest holds it
            result.harvest->replay(static_cast<harvest::HarvestSink&>(*this));
            return;
        case UnitFetcher::Outcome::Blocked:
            ++m_blocked;
            recordFailure(FailureKind::Blocked, {});
            return;
        case UnitFetcher::Outcome::Stopped:
            // Nothing of the unit was written; an interrupted run's record of it stays as it is.
            m_unit.hasSeedPage = false;
            throw BatchInterrupted{};
    }
}

std::vector<UnitAhead> Batch::unitsAhead(std::size_t n) const {
    std::vector<UnitAhead> units;
    for (std::size_t i = m_unit.entry; i < m_queue.size() && units.size() < n; ++i) {
        const KeywordQueue::Entry& entry = m_queue[i];
        auto engine = entry.engines.begin();
        if (i == m_unit.entry) {
            engine = std::find(entry.engines.begin(), entry.engines.end(), m_unit.engine);
            if (engine != entry.engines.end()) ++engine;
        }
        for (; engine != entry.engines.end() && units.size() < n; ++engine) {
            const UnitKey key{i, m_engines[*engine].name};
            if (m_finishedRecords.count(key) != 0) continue;
            UnitAhead unit;
            unit.entry = i;
            unit.engine = *engine;
            unit.keyword = entry.keyword;
            unit.depth = entry.depth;
            if (m_partialRecord != nullptr && m_partialRecord->entry == i &&
                m_partialRecord->engine == key.second &&
                m_partialRecord->keyword == entry.keyword) {
                if (m_partialRecord->hasSeedPage) unit.storedSeedPage = &m_partialRecord->seedPage;
                unit.replayRows = m_partialRecord->harvestedRows;
            }
            units.push_back(std::move(unit));
        }
    }
    return units;
}

const text::Text* Batch::storedSeedPage() {
    // The seed page an interrupted run recorded for the unit, read once.
    const text::Text* stored = m_unit.storedSeedPage;
    m_unit.storedSeedPage = nullptr;
    return stored;
}

void Batch::seedPageFetched(const text::Text& page) {
    m_unit.seedPage = page;
    m_unit.hasSeedPage = true;
}

void Batch::seedPageBlocked() {
    ++m_blocked;
    if (m_options.stopWhenBlocked) m_stopForBlocked = true;
}

void Batch::seedFailed(harvest::SeedFailure why) {
    // A page that did not come back is told as a missing keyword, as the failure output has
    // always told it.
    recordFailure(
        why == harvest::SeedFailure::Blocked ? FailureKind::Blocked : FailureKind::KeywordMissing,
        {});
}

void Batch::blockMatchFailed(const harvest::SuggestionBlock& block, std::string_view reason) {
    recordFailure(FailureKind::PatternFailed,
                  text::localToUtf8(block.sourceLabel) + " " + std::string(reason));
}

void Batch::recordFailure(FailureKind kind, std::string detail) {
    // Counted whether written or not, so that a resumed unit passes over the lines an
    // interrupted run already wrote.
    ++m_failures;
    ++m_unit.failureLines;
    if (m_unit.replayFailures > 0) {
        --m_unit.replayFailures;
        return;
    }
    FailureRecord failure;
    failure.line = m_engines[m_unit.engine].profile.failureLabel + m_unit.keyword;
    failure.engine = m_engines[m_unit.engine].name;
    failure.seed = m_unit.keyword;
    failure.depth = m_unit.depth;
    failure.kind = kind;
    failure.detail = std::move(detail);
    if (m_files.failuresToStderr) m_progress.clear();
    writeTo(m_files.failures, m_format->failure(failure, m_files.failuresToStderr));
}

void Batch::delayWithEvents(int ms) {
    if (m_unit.replaying) {
        // Matches already mined were paced when they were mined.
        if (m_unit.replayRows == 0 && !m_rowInHand) m_unit.replaying = false;
        return;
    }
    stopIfRequested();
    if (m_unitFetcher != nullptr) return;  // the clients paced their own fetches
    m_pacing.wait(ms);
    stopIfRequested();
}

void Batch::stopIfRequested() {
    // A row in hand is finished first; so is going over what an interrupted unit had mined.
    if (m_rowInHand || m_unit.replaying) return;
    if (m_stopForBlocked || m_pacing.stopRequested()) throw BatchInterrupted{};
}

bool Batch::suggestionFound(const harvest::SuggestionBlock& block, const text::Text& suggestion) {
    m_rowInHand = true;
    m_row = MinedRow{};
    m_row.engine = m_engines[m_unit.engine].name;
    m_row.seed = m_unit.keyword;
    m_row.depth = m_unit.depth;
    m_row.cells[1] = block.sourceLabel + m_unit.keyword;
    m_row.cells[2] = suggestion;
    ++m_unit.rows;
    m_rowReplayed = m_unit.replayRows > 0;
    if (m_rowReplayed) --m_unit.replayRows;
    m_rowDropped = m_queue.isRepeat(m_unit.engine, suggestion);
    // A row already in the output, or one --unique drops, needs no suggestion page.
    return !m_rowReplayed && !m_rowDropped;
}

void Batch::suggestionCounted(const text::Text& count, bool withheld) {
    const harvest::SharedTexts& shared = harvest::sharedTexts();
    m_row.cells[3] = count;
    m_row.cells[4] = withheld ? shared.yes : shared.no;
    m_row.withheld = withheld;
    completeRow();
}

void Batch::completeRow() {
    m_rowInHand = false;
    if (m_rowDropped) return;
    ++m_serial;
    m_row.cells[0] = text::decimal(m_serial);
    m_unit.suggestions.push_back(m_row.cells[2]);
    m_queue.rowWritten(m_unit.engine, m_row.cells[2], m_unit.depth);
    if (!m_rowReplayed) writeTo(m_files.output, m_format->row(m_row));
    m_progress.update(counts(), m_liveSeeds);
}

void Batch::prepareFilesForWriting() {
    if (m_filesPrepared) return;
    m_filesPrepared = true;
    if (m_resumed == nullptr) return;
    if (m_recordsApplied != m_finishedRecords.size()) {
        throw BatchStateMismatch{"it records units this batch does not reach"};
    }
    // Back to the sizes of the last record: an interrupted unit's whole rows stay, rows of a
    // unit that was killed before it could be recorded go and are mined again.
    long long outputBytes = m_resumed->outputBytes;
    long long failureBytes = m_resumed->failureBytes;
    if (!m_resumed->units.empty()) {
        outputBytes = m_resumed->units.back().outputBytes;
        failureBytes = m_resumed->units.back().failureBytes;
    }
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
    record.keyword = m_unit.keyword;
    record.serial = m_serial;
    record.failures = m_failures;
    record.outputBytes = m_files.output.bytesWritten();
    record.failureBytes = m_files.failuresToStderr ? 0 : m_files.failures.bytesWritten();
    if (partial) {
        record.partial = true;
        record.harvestedRows = m_unit.rows;
        record.failureLines = m_unit.failureLines;
        record.hasSeedPage = m_unit.hasSeedPage;
        record.seedPage = m_unit.seedPage;
    } else {
        record.suggestions = m_unit.suggestions;
    }
    return record;
}

void Batch::writeTo(OutputFile& file, std::string_view bytes) {
    if (const files::Status written = file.write(bytes); !written)
        throw BatchWriteFailed{file.name(), written.error().errorNumber()};
}

void Batch::writeState(const UnitRecord& record) {
    if (m_files.state != nullptr) writeTo(*m_files.state, stateUnitLine(record));
}

BatchCounts Batch::counts() const {
    BatchCounts c;
    c.seedsDone = m_queue.mined();
    c.seedsTotal = static_cast<long long>(m_queue.size());  // within --max-keywords
    c.depths = m_queue.depthCounts();
    c.rows = m_serial;
    c.failures = m_failures;
    return c;
}

}  // namespace sowmere::cli
