/*
 * Mines keywords breadth first: each queue entry is a keyword at a depth with the engines to mine
 * it on, seeds at depth 1 and written suggestions at the next depth up to the option's depth. The
 * batch is the page source and host of every harvester, so it serves the seed page, skips
 * suggestion fetches for rows that are not written, and builds rows from setCell calls. After each
 * unit a state line is written; on resume, finished records are applied instead of harvesting, and
 * the last partial record replays rows already written without writing them again. stopIfRequested
 * throws BatchInterrupted, which run catches.
 */
#include "mine/Batch.h"

#include <algorithm>

#include "text/CodePage.h"
#include "text/Text.h"

namespace sowmere::mine {

Batch::Batch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
             net::PageSource& pages, Pacing& pacing, BatchFiles files, ProgressLine& progress)
    : m_options(options),
      m_engines(engines),
      m_pages(pages),
      m_pacing(pacing),
      m_files(files),
      m_progress(progress),
      m_format(makeRowFormat(options.format)),
      m_written(engines.size()),
      m_depthCounts(static_cast<std::size_t>(std::max(options.depth, 1))) {
    // The harvesters fetch through the batch, which keeps the seed page of the unit in hand and
    // spares the fetches of rows that are not written.
    m_state.stopRequested = 0;
    for (const auto& engine : engines) {
        // One harvester per engine, in the order of m_engines, so runUnit can index m_harvesters
        // by engine number.
        m_harvesters.push_back(std::make_unique<harvest::EngineHarvester>(
            engine.profile, static_cast<net::PageSource&>(*this), m_state,
            static_cast<harvest::HarvestHost&>(*this)));
    }
}

Batch::~Batch() = default;

BatchOutcome Batch::run(const std::vector<text::Text>& seeds, const StateContents* resumed) {
    m_resumed = resumed;
    if (resumed != nullptr) {
        for (std::size_t i = 0; i < resumed->units.size(); ++i) {
            const UnitRecord& unit = resumed->units[i];
            if (!unit.partial) {
                // Keyed by entry index and engine name, so a record matches a unit only if the
                // queue is rebuilt in the same order; the keyword checks below catch a mismatch.
                m_finishedRecords[{unit.entry, unit.engine}] = &unit;
            } else if (i + 1 == resumed->units.size()) {
                // Only the last record can be a unit still to finish; an earlier one was
                // finished by the run that followed it.
                m_partialRecord = &unit;
            }
        }
    }

    for (const text::Text& seed : seeds) {
        for (std::size_t engine : m_options.engines) enqueue(engine, seed, 1);
    }

    BatchOutcome outcome;
    try {
        // An index rather than an iterator: enqueue appends to m_queue during the loop.
        for (std::size_t i = 0; i < m_queue.size(); ++i) {
            // With maxKeywords 3, only entries 0, 1 and 2 are mined.
            if (m_options.maxKeywords > 0 && static_cast<long long>(i) >= m_options.maxKeywords) {
                break;
            }
            stopIfRequested();
            const QueueEntry entry = m_queue[i];  // a copy: the queue grows while it is mined
            m_state.currentKeyword = entry.keyword;
            bool live = false;
            for (std::size_t engine : entry.engines) {
                const UnitKey key{i, m_engines[engine].name};
                if (const auto found = m_finishedRecords.find(key);
                    found != m_finishedRecords.end()) {
                    applyRecord(*found->second, engine, entry.depth);
                    continue;
                }
                const UnitRecord* partial = nullptr;
                if (m_partialRecord != nullptr && m_partialRecord->entry == i &&
                    m_partialRecord->engine == key.second) {
                    if (m_partialRecord->keyword != entry.keyword) {
                        throw BatchStateMismatch{"entry " + std::to_string(i) +
                                                 " holds another keyword"};
                    }
                    partial = m_partialRecord;
                }
                // Before the first unit actually harvested, the output files are cut back to the
                // sizes last recorded; this happens once.
                prepareFilesForWriting();
                live = true;
                runUnit(i, engine, partial);
            }
            ++m_seedsDone;
            // first counts entries done at the depth and second counts entries queued there;
            // depths start at 1.
            ++m_depthCounts[static_cast<std::size_t>(entry.depth - 1)].first;
            // An entry that was all restored from records makes no progress update and no pause.
            if (!live) continue;
            ++m_liveSeeds;
            m_progress.update(counts(), m_liveSeeds);
            // The pause after every seed; none once nothing follows.
            const long long total = counts().seedsTotal;
            // With 5 entries, the pause follows entries 0 to 3 but not 4; the total can still grow
            // as suggestions are queued.
            if (static_cast<long long>(i) + 1 < total) {
                stopIfRequested();
                m_pacing.wait(m_options.delayMs);
                stopIfRequested();
            }
        }
        // Reached when every unit came from records too, so the record check and the file cut
        // still happen.
        prepareFilesForWriting();
    } catch (const BatchInterrupted&) {
        outcome.interrupted = true;
        if (m_stopForBlocked) {
            // m_engine and m_entry still name the unit that was running when the stop was raised.
            outcome.blockedEngine = m_engines[m_engine].name;
            outcome.blockedSeed = m_queue[m_entry].keyword;
        }
    }
    m_progress.clear();
    outcome.counts = counts();
    outcome.blocked = m_blocked;
    return outcome;
}

void Batch::enqueue(std::size_t engine, const text::Text& keyword, int depth) {
    // A blank suggestion makes no keyword worth a search.
    if (keyword.find_first_not_of(" \t") == text::Text::npos) return;
    // A keyword is mined at most once per engine, whatever depth it turns up at.
    if (m_queued.contains({engine, keyword})) return;
    const auto found = m_entryOf.find({depth, keyword});
    if (found != m_entryOf.end()) {
        auto& engines = m_queue[found->second].engines;
        // The engine joins the existing entry at the same depth, kept in minedBefore order;
        // upper_bound places an engine after those ranked equal.
        engines.insert(std::upper_bound(engines.begin(), engines.end(), engine,
                                        [&](std::size_t a, std::size_t b) {
                                            return minedBefore(m_engines, a, b);
                                        }),
                       engine);
    } else {
        // Keywords beyond the cap are never mined; they are not kept either.
        if (m_options.maxKeywords > 0 &&
            static_cast<long long>(m_queue.size()) >= m_options.maxKeywords) {
            return;
        }
        m_entryOf.emplace(std::make_pair(depth, keyword), m_queue.size());
        m_queue.push_back({keyword, depth, {engine}});
        // Index depth - 1 stays in range: the vector has max(depth, 1) slots and noteWritten only
        // queues up to the option's depth.
        ++m_depthCounts[static_cast<std::size_t>(depth - 1)].second;
    }
    m_queued.insert({engine, keyword});
}

void Batch::noteWritten(std::size_t engine, const text::Text& suggestion, int depth) {
    // With --unique, the per-engine set that setCell checks to drop a suggestion already written.
    if (m_options.unique) m_written[engine].insert(suggestion);
    if (depth < m_options.depth) enqueue(engine, suggestion, depth + 1);
}

void Batch::applyRecord(const UnitRecord& record, std::size_t engine, int depth) {
    if (record.keyword != m_state.currentKeyword) {
        throw BatchStateMismatch{"entry " + std::to_string(record.entry) +
                                 " holds another keyword"};
    }
    for (const text::Text& suggestion : record.suggestions) noteWritten(engine, suggestion, depth);
    // serial and failures are totals as of the end of that unit, so they are assigned, not added.
    m_serial = record.serial;
    m_failures = record.failures;
    ++m_recordsApplied;
}

void Batch::runUnit(std::size_t entry, std::size_t engine, const UnitRecord* partial) {
    m_entry = entry;
    m_engine = engine;
    m_depth = m_queue[entry].depth;
    m_unitRows = 0;
    m_unitFailureLines = 0;
    m_unitSuggestions.clear();
    m_hasSeedPage = false;
    m_seedPage.clear();
    m_cachedSeedPage = nullptr;
    m_replayRows = 0;
    m_replayFailures = 0;
    if (partial != nullptr) {
        // Recorded rows can only be replayed from the same seed page, so rows without one cannot
        // be resumed.
        if (!partial->hasSeedPage && (partial->harvestedRows > 0 || partial->failureLines > 0)) {
            throw BatchStateMismatch{"an interrupted unit with rows but no seed page"};
        }
        if (partial->hasSeedPage) m_cachedSeedPage = &partial->seedPage;
        m_replayRows = partial->harvestedRows;
        m_replayFailures = partial->failureLines;
    }
    // While replaying, pauses and stops are skipped until the recorded rows have been passed over
    // again.
    m_replaying = m_replayRows > 0;
    m_unitBlocked = false;
    m_state.failureLog.clear();
    m_state.stopRequested = 0;

    try {
        // The harvest calls back into fetchFor, appendRow, setCell and the failure hooks before it
        // returns.
        m_harvesters[engine]->harvest();
    } catch (const BatchInterrupted&) {
        // A unit stopped for a blocked page is not recorded: --resume fetches its seed page
        // again rather than going on from the check page.
        if (m_hasSeedPage && !m_stopForBlocked) writeState(currentRecord(/*partial=*/true));
        throw;
    }
    // A row the harvester left without its notice cell is completed here, before the unit is
    // recorded.
    if (m_rowInHand) completeRow();
    takeFailures();
    m_replaying = false;
    writeState(currentRecord(/*partial=*/false));
}

text::Text Batch::fetchFor(std::string_view url, std::string_view userAgent) {
    auto fetch = [&] {
        return userAgent.empty() ? m_pages.fetchPage(url) : m_pages.fetchPageAs(url, userAgent);
    };
    if (!m_rowInHand) {
        // The seed page: the one fetch of a unit made before any row.
        if (m_cachedSeedPage != nullptr) {
            // The stored page serves only the first fetch; it is cleared so later seed fetches go
            // to the network.
            m_seedPage = *m_cachedSeedPage;
            m_cachedSeedPage = nullptr;
        } else {
            m_seedPage = fetch();
        }
        m_hasSeedPage = true;
        return m_seedPage;
    }
    // A row already in the output, or one --unique drops, needs no suggestion page.
    if (m_rowReplayed || m_rowDropped) return {};
    return fetch();
}

void Batch::seedPageBlocked(const harvest::EngineProfile&) {
    // Every failure line of this unit is now marked Blocked in takeFailures.
    m_unitBlocked = true;
    ++m_blocked;
    // The stop is only flagged here; the next stopIfRequested throws.
    if (m_options.stopWhenBlocked) m_stopForBlocked = true;
}

void Batch::blockMatchFailed(const harvest::EngineProfile& engine,
                             const harvest::SuggestionBlock& block, std::string_view reason) {
    // After the failure lines the harvest wrote before it, and counted with them, so that a
    // resumed unit passes over it like any line already written.
    takeFailures();
    ++m_failures;
    ++m_unitFailureLines;
    // A line the interrupted run already wrote is counted but not written again.
    if (m_replayFailures > 0) {
        --m_replayFailures;
        return;
    }
    FailureRecord failure = unitFailure(engine.failureLabel + m_state.currentKeyword);
    failure.kind = FailureKind::PatternFailed;
    // The detail is UTF-8: the local-code-page label is converted, and the reason is already
    // UTF-8.
    failure.detail = text::localToUtf8(block.sourceLabel) + " " + std::string(reason);
    writeFailure(failure);
}

FailureRecord Batch::unitFailure(text::Text line) const {
    FailureRecord failure;
    failure.line = std::move(line);
    failure.engine = m_engines[m_engine].name;
    failure.seed = m_state.currentKeyword;
    failure.depth = m_depth;
    return failure;
}

void Batch::writeFailure(const FailureRecord& failure) {
    // The progress line is cleared first so the failure is not written into it on the terminal.
    if (m_files.failuresToStderr) m_progress.clear();
    writeTo(m_files.failures, m_format->failure(failure, m_files.failuresToStderr));
}

void Batch::processPendingEvents() {
    takeFailures();
    stopIfRequested();
}

void Batch::delayWithEvents(int ms) {
    takeFailures();
    if (m_replaying) {
        // Matches already mined were paced when they were mined.
        if (m_replayRows == 0 && !m_rowInHand) m_replaying = false;
        return;
    }
    stopIfRequested();
    m_pacing.wait(ms);
    stopIfRequested();
}

void Batch::stopIfRequested() {
    // A row in hand is finished first; so is going over what an interrupted unit had mined.
    if (m_rowInHand || m_replaying) return;
    if (m_stopForBlocked || m_pacing.stopRequested()) throw BatchInterrupted{};
}

void Batch::appendRow() {
    // A row the harvester left unfinished is completed before the next starts.
    if (m_rowInHand) completeRow();
    m_rowInHand = true;
    m_row = MinedRow{};
    m_row.engine = m_engines[m_engine].name;
    m_row.seed = m_state.currentKeyword;
    m_row.depth = m_depth;
    ++m_unitRows;
    // With harvestedRows 3, the first three rows are replayed: counted and queued, not written;
    // the fourth is written.
    m_rowReplayed = m_replayRows > 0;
    if (m_rowReplayed) --m_replayRows;
    m_rowDropped = false;
}

void Batch::setCell(int, int column, std::string_view text) {
    // The row argument is ignored: cells always go to the row in hand.
    if (!m_rowInHand || column < 0 || column > 4) return;
    m_row.cells[static_cast<std::size_t>(column)] = std::string(text);
    // The row is dropped when its keyword cell was already written for this engine.
    if (column == 2 && m_options.unique)
        m_rowDropped = m_written[m_engine].contains(m_row.cells[2]);
    // The harvester writes the notice cell last: the row is whole.
    if (column == 4) completeRow();
}

void Batch::completeRow() {
    m_rowInHand = false;
    // A dropped row takes no serial and queues nothing, so serials have no gaps.
    if (m_rowDropped) return;
    ++m_serial;
    m_row.cells[0] = text::decimal(m_serial);
    m_unitSuggestions.push_back(m_row.cells[2]);
    noteWritten(m_engine, m_row.cells[2], m_depth);
    // Replayed rows are already in the output, which was cut back to the recorded size.
    if (!m_rowReplayed) writeTo(m_files.output, m_format->row(m_row));
    m_progress.update(counts(), m_liveSeeds);
}

void Batch::takeFailures() {
    std::string& log = m_state.failureLog;
    std::size_t start = 0;
    // Each CR LF-ended line is one failure; a trailing unfinished line stays in the log for the
    // next call.
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        ++m_failures;
        ++m_unitFailureLines;
        if (m_replayFailures > 0) {
            --m_replayFailures;
            continue;
        }
        // The kind of a failure is told here, where the unit's seed page (m_seedPage) is at hand.
        FailureRecord failure = unitFailure(log.substr(start, end - start));
        if (m_unitBlocked) failure.kind = FailureKind::Blocked;
        writeFailure(failure);
    }
    log.erase(0, start);
}

void Batch::prepareFilesForWriting() {
    if (m_filesPrepared) return;
    m_filesPrepared = true;
    if (m_resumed == nullptr) return;
    // Every finished record must have been applied before the first unit is harvested; otherwise
    // the state does not belong to this queue.
    if (m_recordsApplied != m_finishedRecords.size()) {
        throw BatchStateMismatch{"it records units this batch does not reach"};
    }
    // Back to the sizes of the last record: an interrupted unit's whole rows stay, rows of a
    // unit that was killed before it could be recorded go and are mined again.
    long long outputBytes = m_resumed->outputBytes;
    long long failureBytes = m_resumed->failureBytes;
    // The last unit's recorded sizes win over the sizes recorded for the state as a whole.
    if (!m_resumed->units.empty()) {
        outputBytes = m_resumed->units.back().outputBytes;
        failureBytes = m_resumed->units.back().failureBytes;
    }
    if (const int error = m_files.output.reopenAt(m_files.output.name(), outputBytes)) {
        throw BatchWriteFailed{m_files.output.name(), error};
    }
    // Failures to stderr have no file to cut, and an already open failures file is left as it is.
    if (!m_files.failuresToStderr && !m_files.failures.isOpen()) {
        if (const int error = m_files.failures.reopenAt(m_files.failures.name(), failureBytes)) {
            throw BatchWriteFailed{m_files.failures.name(), error};
        }
    }
}

UnitRecord Batch::currentRecord(bool partial) const {
    UnitRecord record;
    record.entry = m_entry;
    record.engine = m_engines[m_engine].name;
    record.keyword = m_queue[m_entry].keyword;
    record.serial = m_serial;
    record.failures = m_failures;
    record.outputBytes = m_files.output.bytesWritten();
    // Failures written to stderr have no byte count, so 0 is recorded.
    record.failureBytes = m_files.failuresToStderr ? 0 : m_files.failures.bytesWritten();
    // A partial record keeps the seed page and the row and line counts that replay needs; a
    // finished one keeps the suggestions that applyRecord queues.
    if (partial) {
        record.partial = true;
        record.harvestedRows = m_unitRows;
        record.failureLines = m_unitFailureLines;
        record.hasSeedPage = m_hasSeedPage;
        record.seedPage = m_seedPage;
    } else {
        record.suggestions = m_unitSuggestions;
    }
    return record;
}

void Batch::writeTo(OutputFile& file, std::string_view bytes) {
    if (const int error = file.write(bytes)) throw BatchWriteFailed{file.name(), error};
}

void Batch::writeState(const UnitRecord& record) {
    if (m_files.state != nullptr) writeTo(*m_files.state, stateUnitLine(record));
}

BatchCounts Batch::counts() const {
    BatchCounts c;
    c.seedsDone = m_seedsDone;
    c.seedsTotal = static_cast<long long>(m_queue.size());
    // The total is capped by maxKeywords like the mining loop.
    if (m_options.maxKeywords > 0) c.seedsTotal = std::min(c.seedsTotal, m_options.maxKeywords);
    c.depths = m_depthCounts;
    c.rows = m_serial;
    c.failures = m_failures;
    return c;
}

}  // namespace sowmere::mine
