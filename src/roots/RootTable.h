// Root words of a set of keywords, and the keywords grouped under them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/output/Rows.h"
#include "roots/StopWords.h"
#include "segment/ChineseFolding.h"
#include "segment/Segmenter.h"

namespace sowmere::roots {

// The group of keywords that hold no root of their own (only stop words, signs, or roots
// folded away).
inline constexpr std::string_view kOtherGroup = "其他";

// Takes rows one at a time and keeps each distinct keyword once (compared normalised, as
// --unique compares them): the text, seed and source of its first row, the largest count of
// its rows, every engine of its rows, and its words as the segmenter cuts the normalised text.
// Memory goes with the distinct keywords (about 150 bytes each), not the rows.
class RootTable {
public:
    // With `folding`, keywords and seeds are compared and cut with traditional characters
    // folded to simplified; each keyword keeps its own text.
    RootTable(segment::Segmenter& segmenter, const StopWords& stop,
              const segment::ChineseFolding* folding = nullptr);

    // A row as the parts hold it (GBK cells). Throws InputError (without the file) for an
    // engine past the 63rd name.
    void add(const cli::MinedRow& row);

    // The roots: each word that can be a root (StopWords.h) held by at least `minKeywords`
    // keywords, with the number of keywords holding it, the sum of their counts and their
    // engines, most keywords first, then the larger sum, then by text. Then each keyword's
    // group: of the roots it holds other than the words of its seed, the first in that order;
    // failing that, the first of its seed's words among them; failing that kOtherGroup. Words
    // of fewer keywords are no roots, so their keywords fall to their next root.
    void finish(long long minKeywords);

    struct Root {
        std::string word;  // UTF-8
        long long keywords = 0;
        long long countSum = 0;
        std::uint64_t engines = 0;  // bits over engineNames()
    };
    const std::vector<Root>& roots() const { return m_roots; }

    struct GroupRow {
        std::string_view root;     // UTF-8, kOtherGroup for the rest
        std::string_view keyword;  // GBK, as the first row had it
        std::optional<long long> count;
        std::uint64_t engines = 0;
        std::string_view seed;    // GBK
        std::string_view source;  // GBK
    };
    // The keywords by group, the groups in the roots' order and kOtherGroup last, within a
    // group the larger count first, then by text. `visit` is called once for each.
    template <typename Visit>
    void forEachGroupRow(Visit visit) const;

    std::size_t keywordCount() const { return m_keywords.size(); }
    const std::vector<std::string>& engineNames() const { return m_engineNames; }
    std::string enginesText(std::uint64_t bits, char separator = ',') const;

private:
    struct Keyword {
        // Where its texts stand, one after the other: the chunk of m_arena (high 32 bits) and
        // the offset in it. The original is not kept when it is the normalised text.
        std::uint64_t text = 0;
        std::uint32_t normalisedLength = 0, originalLength = 0, seedLength = 0, sourceLength = 0;
        long long count = -1;  // -1: none
        std::uint64_t engines = 0;
        std::uint32_t words = 0;  // first in m_keywordWords
        std::uint16_t wordCount = 0;
        std::uint32_t group = 0;  // index in m_roots, m_roots.size() for kOtherGroup
    };
    // Word ids; the top bit marks a word of the keyword's seed.
    static constexpr std::uint32_t kSeedWord = 0x80000000u;
    static constexpr std::uint32_t kSameAsNormalised = 0xFFFFFFFFu;

    std::uint32_t find(std::string_view normalised) const;
    void grow();
    std::uint32_t wordId(std::string_view utf8);
    std::uint64_t engineBit(const std::string& name);
    const std::vector<std::uint32_t>& seedWords(std::string_view seedGbk);
    std::string_view field(const Keyword& k, int which) const;
    void cutInto(std::string_view gbk, std::vector<std::uint32_t>& ids);
    void normalise(std::string& out, std::string_view gbk) const;

    segment::Segmenter& m_segmenter;
    const StopWords& m_stop;
    const segment::ChineseFolding* m_folding;
    // Chunks of a megabyte (or one record's size), never moved once filled, so that memory
    // grows by chunks, not by doubling copies.
    std::deque<std::string> m_arena;
    std::deque<Keyword> m_keywords;
    std::vector<std::uint32_t> m_slots;  // open addressing over m_keywords, index + 1
    std::deque<std::uint32_t> m_keywordWords;
    std::unordered_map<std::string, std::uint32_t> m_wordIds;
    std::vector<std::string> m_words;
    std::vector<bool> m_rootable;
    std::vector<std::string> m_engineNames;
    std::string m_lastSeed;  // rows of one seed come together: its words are cut once
    std::vector<std::uint32_t> m_lastSeedWords;
    bool m_hasLastSeed = false;
    std::vector<Root> m_roots;
    std::vector<std::uint32_t> m_order;  // keywords by group
    // Scratch.
    std::string m_normalised;
    std::vector<std::string_view> m_cut;
    std::vector<std::uint32_t> m_ids;
};

template <typename Visit>
void RootTable::forEachGroupRow(Visit visit) const {
    for (const std::uint32_t i : m_order) {
        const Keyword& k = m_keywords[i];
        GroupRow row;
        row.root = k.group < m_roots.size() ? std::string_view(m_roots[k.group].word) : kOtherGroup;
        row.keyword = field(k, 1);
        if (k.count >= 0) row.count = k.count;
        row.engines = k.engines;
        row.seed = field(k, 2);
        row.source = field(k, 3);
        visit(row);
    }
}

}  // namespace sowmere::roots
