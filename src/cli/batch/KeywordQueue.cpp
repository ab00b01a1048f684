#include "cli/batch/KeywordQueue.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>

#include "cli/options/Normalise.h"
#include "cli/options/Options.h"

namespace sowmere::cli {

KeywordQueue::Limits queueLimits(const Options& options) {
    return {options.depth, options.maxKeywords, options.unique, options.uniqueAll,
            &options.filters.form()};
}

KeywordQueue::KeywordQueue(const std::vector<harvest::NamedProfile>& engines, Limits limits,
                           std::size_t slotsInMemory)
    : m_engines(engines),
      m_limits(limits),
      m_spool(std::make_unique<KeywordSpool>(engines.size())),
      m_maxSlots(std::max<std::size_t>(slotsInMemory, 64)),
      m_reader(std::make_unique<KeywordSpool::Reader>(*m_spool)),
      m_checker(std::make_unique<KeywordSpool::Reader>(*m_spool)),
      m_written(std::max<std::size_t>(engines.size(), 1)),
      m_depthCounts(static_cast<std::size_t>(std::max(limits.depth, 1))),
      m_waitingUnits(static_cast<std::size_t>(std::max(limits.depth, 1)),
                     std::vector<long long>(engines.size(), 0)) {}

void KeywordQueue::addSeed(const text::Text& keyword, const std::vector<std::size_t>& engines) {
    for (std::size_t engine : engines) enqueue(engine, keyword, 1);
}

void KeywordQueue::rowWritten(std::size_t engine, const text::Text& suggestion, int depth) {
    if (m_limits.unique) {
        m_written[m_limits.uniqueAll ? 0 : engine].insert(compared(suggestion));
    }
    if (depth < m_limits.depth) enqueue(engine, suggestion, depth + 1);
}

bool KeywordQueue::isRepeat(std::size_t engine, const text::Text& suggestion) const {
    return m_limits.unique &&
           m_written[m_limits.uniqueAll ? 0 : engine].contains(compared(suggestion));
}

text::Text KeywordQueue::compared(const text::Text& suggestion) const {
    return m_limits.form != nullptr ? m_limits.form->of(suggestion) : normaliseKeyword(suggestion);
}

void KeywordQueue::markMined(const Entry& entry) {
    ++m_mined;
    ++m_depthCounts[static_cast<std::size_t>(entry.depth - 1)].first;
    for (std::size_t engine : entry.engines)
        --m_waitingUnits[static_cast<std::size_t>(entry.depth - 1)][engine];
}

namespace {

constexpr std::uint64_t kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::uint64_t kTagMask = (std::uint64_t{1} << 24) - 1;

std::uint64_t hashOf(std::string_view keyword) { return std::hash<std::string_view>{}(keyword); }
// The table's place comes from the hash's bits above the tag's.
std::size_t placeOf(std::uint64_t hash, std::size_t mask) {
    return static_cast<std::size_t>(hash >> 24) & mask;
}
std::uint64_t slotOf(std::uint64_t offset, std::uint64_t hash) {
    return ((hash & kTagMask) << kOffsetBits) | (offset + 1);
}

}  // namespace

KeywordQueue::Entry KeywordQueue::entryOf(const KeywordSpool::Record& record,
                                          std::size_t number) const {
    Entry entry;
    entry.number = number;
    entry.keyword = record.keyword;
    entry.depth = record.depth;
    for (std::size_t e = 0; e < m_engines.size(); ++e) {
        if ((static_cast<unsigned char>(record.flags[e / 8]) >> (e % 8)) & 1u)
            entry.engines.push_back(e);
    }
    std::stable_sort(entry.engines.begin(), entry.engines.end(),
                     [&](std::size_t a, std::size_t b) { return minedBefore(m_engines, a, b); });
    return entry;
}

std::optional<KeywordQueue::Entry> KeywordQueue::take() {
    if (m_nextNumber >= m_size) return std::nullopt;
    KeywordSpool::Record record;
    m_reader->read(m_nextOffset, record);
    m_takenOffset = m_nextOffset;
    m_takenNumber = m_nextNumber;
    m_nextOffset = record.next;
    return entryOf(record, m_nextNumber++);
}

void KeywordQueue::eachFromTaken(const std::function<bool(const Entry&)>& each) const {
    // A reader of its own: taking goes on where it was.
    KeywordSpool::Reader reader(*m_spool);
    KeywordSpool::Record record;
    std::uint64_t offset = m_takenOffset;
    for (std::size_t number = m_takenNumber; number < m_size; ++number) {
        reader.read(offset, record);
        offset = record.next;
        if (!each(entryOf(record, number))) return;
    }
}

void KeywordQueue::enqueue(std::size_t engine, const text::Text& keyword, int depth) {
    // A blank suggestion makes no keyword worth a search.
    if (keyword.find_first_not_of(" \t") == text::Text::npos) return;
    // Once per engine: queued already on this engine at any depth, it is not queued again; one
    // queued at this depth by another engine takes this engine too.
    const std::uint64_t hash = hashOf(keyword);
    std::optional<std::uint64_t> sameDepth;
    KeywordSpool::Record record;
    // Whether the entry at `offset` has this keyword on this engine already; else notes it when
    // it is of this depth.
    auto queuedThere = [&](std::uint64_t offset) {
        m_checker->read(offset, record);
        if (record.keyword != keyword) return false;
        if ((static_cast<unsigned char>(record.flags[engine / 8]) >> (engine % 8)) & 1u)
            return true;
        if (record.depth == depth) sameDepth = offset;
        return false;
    };
    if (!m_slots.empty()) {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = placeOf(hash, mask); m_slots[at] != 0; at = (at + 1) & mask) {
            if ((m_slots[at] >> kOffsetBits) != (hash & kTagMask)) continue;
            if (queuedThere((m_slots[at] & kOffsetMask) - 1)) return;
        }
    }
    if (m_movedOut.size() > 0) {
        std::vector<std::uint64_t> offsets;
        m_movedOut.offsetsOf(hash, offsets);
        for (std::uint64_t offset : offsets) {
            if (queuedThere(offset)) return;
        }
    }
    if (sameDepth) {
        m_spool->setFlag(*sameDepth, engine);
        // An entry taken already is mined on the engines it had then.
        if (*sameDepth >= m_nextOffset)
            ++m_waitingUnits[static_cast<std::size_t>(depth - 1)][engine];
        return;
    }
    // Keywords beyond the cap are never mined; they are not kept either.
    if (m_limits.maxKeywords > 0 && static_cast<long long>(m_size) >= m_limits.maxKeywords) {
        return;
    }
    const std::uint64_t offset = m_spool->append(depth, engine, keyword);
    if (offset > kOffsetMask - 1) throw SpoolFailed{EFBIG, m_spool->directory()};
    ++m_size;
    ++m_depthCounts[static_cast<std::size_t>(depth - 1)].second;
    ++m_waitingUnits[static_cast<std::size_t>(depth - 1)][engine];
    if (m_inTable == 0) m_tableFrom = offset;
    ++m_inTable;
    // Kept at most three quarters full.
    if (m_inTable * 4 > m_slots.size() * 3) {
        if (m_slots.size() < m_maxSlots) {
            grow();
        } else {
            moveIndexOut();
            m_tableFrom = offset;
            m_inTable = 1;
        }
    }
    index(offset, hash);
}

void KeywordQueue::index(std::uint64_t offset, std::uint64_t hash) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = placeOf(hash, mask);
    while (m_slots[at] != 0) at = (at + 1) & mask;
    m_slots[at] = slotOf(offset, hash);
}

void KeywordQueue::grow() {
    // Twice the room, every entry placed anew: the keywords read back from the spool in order,
    // but the one just appended (the caller indexes it). The old table goes first, as nothing
    // is taken from it: the memory at the peak is the new table's alone.
    const std::size_t slots = std::max<std::size_t>(64, m_slots.size() * 2);
    std::vector<std::uint64_t>().swap(m_slots);
    m_slots.assign(slots, 0);
    KeywordSpool::Reader reader(*m_spool);
    KeywordSpool::Record record;
    std::uint64_t offset = m_tableFrom;
    for (std::size_t i = 0; i + 1 < m_inTable; ++i) {
        reader.read(offset, record);
        index(offset, hashOf(record.keyword));
        offset = record.next;
    }
}

void KeywordQueue::moveIndexOut() {
    // The table's entries but the one just appended, read back from the spool in order, go out
    // to the file sorted; the table then holds the new one alone. The table goes first, so that
    // the memory at the peak is the pairs' alone.
    const std::size_t slots = m_slots.size();
    std::vector<std::uint64_t>().swap(m_slots);
    {
        std::vector<SortedPairs::Pair> pairs;
        pairs.reserve(m_inTable - 1);
        KeywordSpool::Reader reader(*m_spool);
        KeywordSpool::Record record;
        std::uint64_t offset = m_tableFrom;
        for (std::size_t i = 0; i + 1 < m_inTable; ++i) {
            reader.read(offset, record);
            pairs.emplace_back(hashOf(record.keyword), offset);
            offset = record.next;
        }
        std::sort(pairs.begin(), pairs.end());
        m_movedOut.merge(pairs);
    }
    m_slots.assign(slots, 0);
}

}  // namespace sowmere::cli
