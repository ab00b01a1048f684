// The batch's keywords to mine: breadth first, once per engine, within depth and cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/batch/KeywordSpool.h"
#include "cli/options/Normalise.h"
#include "harvest/Engines.h"
#include "text/Text.h"

namespace sowmere::cli {

struct Options;

// The keywords of a batch in the order they are mined. The seeds come first at depth 1; every
// suggestion written while mining a keyword of depth d is queued at depth d + 1 on the engine
// that suggested it, down to the depth limit. A keyword is queued at most once per engine; one
// queued at the same depth by several engines is one entry, mined on them in slot order. With
// --unique the queue also keeps what was written per engine (or for all), so that a repeat is
// dropped.
// Knows nothing of the batch's files: a resumed batch rebuilds it by telling it the rows already
// written. Throws SpoolFailed when its spool cannot be written.
// A batch shared on a Redis server queues by the same rules in the server's scripts
// (redis::SharedBatch, src/redis/SharedBatch.cpp); tests/cli/QueueRulesTest.cpp holds the two
// equal: change both or neither.
class KeywordQueue {
public:
    struct Limits {
        int depth = 1;              // the deepest depth queued
        long long maxKeywords = 0;  // at most this many entries; 0: no cap
        bool unique = false;        // keep the suggestions written per engine
        bool uniqueAll = false;     // with `unique`: one keep for all engines together
        // What `unique` compares in (the batch's filters' form, which outlives the queue);
        // none: the normalised form alone.
        const KeywordForm* form = nullptr;
    };

    struct Entry {
        std::size_t number = 0;  // its place in the queue, from 0
        text::Text keyword;
        int depth = 1;
        std::vector<std::size_t> engines;  // indexes into the engine list, in slot order
    };

    // At most `slotsInMemory` slots of the index (a power of two) are kept in memory.
    KeywordQueue(const std::vector<harvest::NamedProfile>& engines, Limits limits,
                 std::size_t slotsInMemory = kSlotsInMemory);

    // Eight megabytes of slots: some 786,000 keywords before the index moves out of memory.
    static constexpr std::size_t kSlotsInMemory = std::size_t{1} << 20;

    // A seed, at depth 1, on each of `engines`.
    void addSeed(const text::Text& keyword, const std::vector<std::size_t>& engines);
    // A row with `suggestion` was written for `engine` while mining a keyword of `depth`: the
    // suggestion is queued one depth further down, within the limit.
    void rowWritten(std::size_t engine, const text::Text& suggestion, int depth);
    // With --unique, whether a row with `suggestion` was already written for `engine` (for any
    // engine with --unique=all), suggestions compared in the limits' form (Normalise.h).
    bool isRepeat(std::size_t engine, const text::Text& suggestion) const;

    std::size_t size() const { return m_size; }

    // The entries are taken in order, each once: the next one, or none when all are taken. The
    // entry is read as it stands now: a later suggestion may still add an engine to an entry not
    // yet taken, never to one taken.
    std::optional<Entry> take();
    // The entries from the one last taken on (all of them before the first take), in order,
    // while `each` returns true.
    void eachFromTaken(const std::function<bool(const Entry&)>& each) const;

    // An entry taken has been mined on all its engines (or found mined by an interrupted run).
    void markMined(const Entry& entry);
    long long mined() const { return m_mined; }
    // Per depth from 1: entries mined and entries queued.
    const std::vector<std::pair<long long, long long>>& depthCounts() const {
        return m_depthCounts;
    }
    // Per depth from 1, per engine: the units queued and not yet taken and mined.
    const std::vector<std::vector<long long>>& waitingUnits() const { return m_waitingUnits; }

private:
    // A suggestion in the form --unique compares.
    text::Text compared(const text::Text& suggestion) const;
    void enqueue(std::size_t engine, const text::Text& keyword, int depth);
    void index(std::uint64_t offset, std::uint64_t hash);
    void grow();
    void moveIndexOut();
    Entry entryOf(const KeywordSpool::Record& record, std::size_t number) const;

    const std::vector<harvest::NamedProfile>& m_engines;
    Limits m_limits;
    // The entries themselves wait in a spool on disk, in queue order: the memory a batch takes
    // does not follow its seeds, however many there are.
    std::unique_ptr<KeywordSpool> m_spool;
    // The entries by keyword, for what was queued on which engine and at which depth. The
    // newest are in an open-addressing table, at most three quarters full, linear probing: a
    // slot holds the entry's spool offset plus 1 in its low 40 bits (0: a free slot) and 24 bits
    // of the keyword's hash above, so that a keyword is read back from the spool only when those
    // match. A keyword queued at several depths has an entry, and a slot, for each. Once the
    // table has grown to its most, its entries move out to m_movedOut, sorted pairs in a file,
    // and it starts again: the memory the index takes is bounded whatever the number of
    // keywords, and a keyword costs a read of the file beyond that.
    std::vector<std::uint64_t> m_slots;
    std::size_t m_maxSlots;
    std::uint64_t m_tableFrom = 0;  // the spool offset of the table's first entry
    std::size_t m_inTable = 0;      // its entries (all from m_tableFrom on)
    SortedPairs m_movedOut;
    std::size_t m_size = 0;
    // Taking: the next entry's offset and number, and the last taken's offset.
    std::uint64_t m_nextOffset = 0;
    std::size_t m_nextNumber = 0;
    std::uint64_t m_takenOffset = 0;
    std::size_t m_takenNumber = 0;
    std::unique_ptr<KeywordSpool::Reader> m_reader;   // for take()
    std::unique_ptr<KeywordSpool::Reader> m_checker;  // for keywords met in the table
    // Normalised, per engine with --unique; all in the first with --unique=all.
    std::vector<std::unordered_set<text::Text>> m_written;
    std::vector<std::pair<long long, long long>> m_depthCounts;
    std::vector<std::vector<long long>> m_waitingUnits;
    long long m_mined = 0;
};

// The queue's limits as a batch's options set them.
KeywordQueue::Limits queueLimits(const Options& options);

}  // namespace sowmere::cli
