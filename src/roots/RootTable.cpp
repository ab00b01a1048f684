/*
 * Gathers mined rows into distinct keywords and ranks the words they share as roots. add()
 * normalises a keyword and looks it up in an open-addressing slot table over m_keywords. A keyword
 * already held only takes the row's engines and a larger count. A new one has its texts stored
 * back to back in an arena chunk, and the ids of its segmented words stored with seed words
 * flagged. finish() must follow the last add(): it tallies keywords per word, picks and orders the
 * roots, gives each keyword its group and sorts m_order for forEachGroupRow(). Words become dense
 * ids and engine names single bits along the way.
 */
#include "roots/RootTable.h"

#include <algorithm>
#include <functional>

#include "cli/options/Normalise.h"
#include "text/CodePage.h"

namespace sowmere::roots {

RootTable::RootTable(segment::Segmenter& segmenter, const StopWords& stop,
                     const segment::ChineseFolding* folding)
    : m_segmenter(segmenter), m_stop(stop), m_folding(folding), m_slots(1024, 0) {}

void RootTable::normalise(std::string& out, std::string_view gbk) const {
    cli::normaliseKeywordInto(out, gbk);
    if (m_folding != nullptr) {
        out = text::utf8ToLocal(m_folding->toSimplified(text::localToUtf8(out)));
    }
}

// Texts lie in the order normalised, original, seed, source, and `which` 0 to 3 picks one, its
// offset being the sum of the earlier lengths. For example, with normalised length 6, original 8
// and seed 4, field 2 starts 14 bytes in and is 4 long. Asking for the original of a keyword
// stored as the same text gives the normalised text.
std::string_view RootTable::field(const Keyword& k, int which) const {
    const std::string& chunk = m_arena[k.text >> 32];
    std::size_t at = k.text & 0xFFFFFFFFu;
    const bool same = k.originalLength == kSameAsNormalised;
    if (which == 1 && same) which = 0;
    // An original that is not stored counts as length 0, so the seed and source offsets skip
    // nothing for it.
    const std::uint32_t lengths[] = {k.normalisedLength, same ? 0 : k.originalLength, k.seedLength,
                                     k.sourceLength};
    for (int i = 0; i < which; ++i) at += lengths[i];
    return std::string_view(chunk).substr(at, lengths[which]);
}

std::uint32_t RootTable::find(std::string_view normalised) const {
    const std::size_t mask = m_slots.size() - 1;
    // Linear probing from the hash, with a mask that needs the slot count to be a power of two
    // (1024, doubled by grow()). It returns the slot holding this text, or the first empty one.
    // The loop ends because add() grows the table before it is more than half full.
    for (std::size_t s = std::hash<std::string_view>{}(normalised)&mask;; s = (s + 1) & mask) {
        const std::uint32_t slot = m_slots[s];
        if (slot == 0 || field(m_keywords[slot - 1], 0) == normalised)
            return static_cast<std::uint32_t>(s);
    }
}

void RootTable::grow() {
    // The old slots are swapped out before reinserting, so find() probes only the doubled table,
    // rehashing each keyword's normalised text.
    std::vector<std::uint32_t> slots(m_slots.size() * 2, 0);
    m_slots.swap(slots);
    for (const std::uint32_t slot : slots) {
        if (slot != 0) m_slots[find(field(m_keywords[slot - 1], 0))] = slot;
    }
}

// Interns a segmented word. The first sighting takes the next id and records whether the word may
// be a root, so m_words and m_rootable stay indexed by id.
std::uint32_t RootTable::wordId(std::string_view utf8) {
    const auto [it, added] =
        m_wordIds.emplace(std::string(utf8), static_cast<std::uint32_t>(m_words.size()));
    if (added) {
        m_words.emplace_back(utf8);
        m_rootable.push_back(canBeRoot(utf8, m_stop));
    }
    return it->second;
}

std::uint64_t RootTable::engineBit(const std::string& name) {
    // Each engine name owns one bit, given in order of first appearance, so at most 63 names (bits
    // 0 to 62); an empty name adds no bit.
    if (name.empty()) return 0;
    for (std::size_t i = 0; i < m_engineNames.size(); ++i) {
        if (m_engineNames[i] == name) return std::uint64_t{1} << i;
    }
    if (m_engineNames.size() == 63) throw InputError{"", 0, "more than 63 engine names"};
    m_engineNames.push_back(name);
    return std::uint64_t{1} << (m_engineNames.size() - 1);
}

// The distinct words of a normalised GBK text that can be roots, as ids.
void RootTable::cutInto(std::string_view gbk, std::vector<std::uint32_t>& ids) {
    ids.clear();
    const std::string utf8 = text::localToUtf8(gbk);
    m_cut.clear();
    m_segmenter.cut(utf8, m_cut);  // always UTF-8: it came from GBK
    for (const std::string_view word : m_cut) {
        const std::uint32_t id = wordId(word);
        // A word repeated in one keyword is kept once, so each keyword counts at most once toward
        // a word's tally in finish().
        if (m_rootable[id] && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
}

const std::vector<std::uint32_t>& RootTable::seedWords(std::string_view seedGbk) {
    // The cut is cached by the raw seed text, so consecutive rows of one seed segment it once.
    if (!m_hasLastSeed || m_lastSeed != seedGbk) {
        m_lastSeed = seedGbk;
        m_hasLastSeed = true;
        std::string normalised;
        normalise(normalised, seedGbk);
        cutInto(normalised, m_lastSeedWords);
    }
    return m_lastSeedWords;
}

void RootTable::add(const cli::MinedRow& row) {
    normalise(m_normalised, row.cells[2]);
    const std::optional<long long> count = cli::countValue(row.cells[3]);
    std::uint64_t engines = engineBit(row.engine);
    for (const std::string& e : row.engines) engines |= engineBit(e);

    std::uint32_t s = find(m_normalised);
    // A keyword already held keeps its first row's texts; later rows only add their engines and
    // raise the count.
    if (m_slots[s] != 0) {
        Keyword& k = m_keywords[m_slots[s] - 1];
        k.engines |= engines;
        if (count && *count > k.count) k.count = *count;
        return;
    }
    Keyword k;
    const bool same = row.cells[2] == m_normalised;
    const std::size_t bytes = m_normalised.size() + (same ? 0 : row.cells[2].size()) +
                              row.seed.size() + row.cells[1].size();
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // A new chunk starts when this record would pass the current chunk's capacity, so appending
    // never reallocates and earlier texts never move. A record over a megabyte gets a chunk of
    // exactly its size.
    if (m_arena.empty() || m_arena.back().size() + bytes > m_arena.back().capacity()) {
        m_arena.emplace_back().reserve(std::max(kChunk, bytes));
    }
    std::string& chunk = m_arena.back();
    // Packs the chunk index into the high 32 bits and the start offset into the low 32, as field()
    // unpacks them.
    k.text = (static_cast<std::uint64_t>(m_arena.size() - 1) << 32) | chunk.size();
    auto put = [&](std::string_view text, std::uint32_t& length) {
        chunk.append(text);
        length = static_cast<std::uint32_t>(text.size());
    };
    put(m_normalised, k.normalisedLength);
    if (same) {
        k.originalLength = kSameAsNormalised;
    } else {
        put(row.cells[2], k.originalLength);
    }
    put(row.seed, k.seedLength);
    put(row.cells[1], k.sourceLength);
    k.count = count.value_or(-1);
    k.engines = engines;

    const std::vector<std::uint32_t> seed = seedWords(row.seed);
    cutInto(m_normalised, m_ids);
    k.words = static_cast<std::uint32_t>(m_keywordWords.size());
    // At most 65535 words are kept per keyword; words past that are not counted or used for its
    // group.
    k.wordCount = static_cast<std::uint16_t>(std::min<std::size_t>(m_ids.size(), 0xFFFF));
    for (std::size_t i = 0; i < k.wordCount; ++i) {
        const bool ofSeed = std::find(seed.begin(), seed.end(), m_ids[i]) != seed.end();
        m_keywordWords.push_back(m_ids[i] | (ofSeed ? kSeedWord : 0));
    }
    m_keywords.push_back(k);
    m_slots[s] = static_cast<std::uint32_t>(m_keywords.size());
    // Keeps the table at most half full. For example, the 513th keyword in 1024 slots gives 1026 >
    // 1024, so the table grows to 2048.
    if (m_keywords.size() * 2 > m_slots.size()) grow();
}

void RootTable::finish(long long minKeywords) {
    struct Tally {
        long long keywords = 0;
        long long countSum = 0;
        std::uint64_t engines = 0;
    };
    std::vector<Tally> tally(m_words.size());
    // A count of -1 (none) or 0 adds nothing to a word's sum, but the keyword still counts toward
    // the word's keyword tally.
    for (const Keyword& k : m_keywords) {
        for (std::uint32_t i = 0; i < k.wordCount; ++i) {
            Tally& t = tally[m_keywordWords[k.words + i] & ~kSeedWord];
            ++t.keywords;
            if (k.count > 0) t.countSum += k.count;
            t.engines |= k.engines;
        }
    }
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id < tally.size(); ++id) {
        // Words seen only in seeds have a tally of zero and never become roots, whatever
        // minKeywords is.
        if (tally[id].keywords > 0 && tally[id].keywords >= minKeywords) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (tally[a].keywords != tally[b].keywords) return tally[a].keywords > tally[b].keywords;
        if (tally[a].countSum != tally[b].countSum) return tally[a].countSum > tally[b].countSum;
        return m_words[a] < m_words[b];
    });
    // A word's place among the roots; words that are no roots stay past the end.
    std::vector<std::uint32_t> rank(m_words.size(), 0xFFFFFFFFu);
    m_roots.clear();
    m_roots.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        rank[id] = static_cast<std::uint32_t>(m_roots.size());
        m_roots.push_back({m_words[id], tally[id].keywords, tally[id].countSum, tally[id].engines});
    }
    // The index one past the last root stands for kOtherGroup, so those keywords sort after every
    // root group.
    const auto other = static_cast<std::uint32_t>(m_roots.size());
    for (Keyword& k : m_keywords) {
        std::uint32_t best = other;
        std::uint32_t bestOfSeed = other;
        for (std::uint32_t i = 0; i < k.wordCount; ++i) {
            const std::uint32_t w = m_keywordWords[k.words + i];
            const std::uint32_t r = rank[w & ~kSeedWord];
            if (r == 0xFFFFFFFFu) continue;
            // Seed words and other words compete separately, and any non-seed root wins. For
            // example, a seed root ranked 3 and another root ranked 7 give group 7; with only the
            // seed root it would be 3.
            std::uint32_t& slot = (w & kSeedWord) != 0 ? bestOfSeed : best;
            slot = std::min(slot, r);
        }
        k.group = best != other ? best : bestOfSeed;
    }
    m_order.resize(m_keywords.size());
    for (std::uint32_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
    std::sort(m_order.begin(), m_order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Keyword& x = m_keywords[a];
        const Keyword& y = m_keywords[b];
        if (x.group != y.group) return x.group < y.group;
        if (x.count != y.count) return x.count > y.count;
        // Ties on group and count fall back to the text shown for the keyword, so the order does
        // not depend on the order rows came in.
        return field(x, 1) < field(y, 1);
    });
}

std::string RootTable::enginesText(std::uint64_t bits, char separator) const {
    std::string out;
    // Names come out in bit order, which is the order they were first seen, joined by `separator`.
    for (std::size_t i = 0; i < m_engineNames.size(); ++i) {
        if ((bits >> i & 1) != 0) {
            if (!out.empty()) out += separator;
            out += m_engineNames[i];
        }
    }
    return out;
}

}  // namespace sowmere::roots
