// The batch's keywords to mine: breadth first, once per engine, within depth and cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "harvest/Engines.h"
#include "text/Text.h"

namespace sowmere::cli {

// The keywords of a batch in the order they are mined. The seeds come first at depth 1; every
// suggestion written while mining a keyword of depth d is queued at depth d + 1 on the engine
// that suggested it, down to the depth limit. A keyword is queued at most once per engine; one
// queued at the same depth by several engines is one entry, mined on them in slot order. With
// --unique the queue also keeps what was written per engine (or for all), so that a repeat is
// dropped.
// Knows nothing of files: a resumed batch rebuilds it by telling it the rows already written.
class KeywordQueue {
public:
    struct Limits {
        int depth = 1;              // the deepest depth queued
        long long maxKeywords = 0;  // at most this many entries; 0: no cap
        bool unique = false;        // keep the suggestions written per engine
        bool uniqueAll = false;     // with `unique`: one keep for all engines together
    };

    struct Entry {
        text::Text keyword;
        int depth = 1;
        std::vector<std::size_t> engines;  // indexes into the engine list, in slot order
    };

    KeywordQueue(const std::vector<harvest::NamedProfile>& engines, Limits limits);

    // A seed, at depth 1, on each of `engines`.
    void addSeed(const text::Text& keyword, const std::vector<std::size_t>& engines);
    // A row with `suggestion` was written for `engine` while mining a keyword of `depth`: the
    // suggestion is queued one depth further down, within the limit.
    void rowWritten(std::size_t engine, const text::Text& suggestion, int depth);
    // With --unique, whether a row with `suggestion` was already written for `engine` (for any
    // engine with --unique=all), suggestions compared normalised (Normalise.h).
    bool isRepeat(std::size_t engine, const text::Text& suggestion) const;

    std::size_t size() const { return m_entries.size(); }
    // Entries are only ever added, never moved; a reference may not outlive the next addition.
    const Entry& operator[](std::size_t i) const { return m_entries[i]; }

    // Entry `i` has been mined on all its engines (or found mined by an interrupted run).
    void markMined(std::size_t i);
    long long mined() const { return m_mined; }
    // Per depth from 1: entries mined and entries queued.
    const std::vector<std::pair<long long, long long>>& depthCounts() const {
        return m_depthCounts;
    }

private:
    void enqueue(std::size_t engine, const text::Text& keyword, int depth);
    void index(std::size_t entry);

    const std::vector<harvest::NamedProfile>& m_engines;
    Limits m_limits;
    std::vector<Entry> m_entries;
    // The entries by keyword, for what was queued on which engine and at which depth: an
    // open-addressing table of entry numbers plus 1 (0: a free slot), at most half full, linear
    // probing. A keyword queued at several depths has an entry, and a slot, for each. Eight
    // bytes per entry where ordered sets of copied keywords took about 170.
    std::vector<std::uint32_t> m_slots;
    // Normalised, per engine with --unique; all in the first with --unique=all.
    std::vector<std::set<text::Text>> m_written;
    std::vector<std::pair<long long, long long>> m_depthCounts;
    long long m_mined = 0;
};

}  // namespace sowmere::cli
