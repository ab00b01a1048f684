/*
 * Keeps one entry's rows in mined order, indexed by normalised suggestion so that a dropped repeat
 * can add its engine to the held row; clear() empties rows, index and records between entries.
 */
#include "cli/batch/EntryHold.h"

#include <algorithm>

namespace sowmere::cli {

void EntryHold::addRow(MinedRow row, const text::Text& normalised) {
    m_index.emplace(normalised, m_rows.size());
    m_rows.push_back(std::move(row));
}

void EntryHold::alsoFound(const text::Text& normalised, const std::string& engine) {
    const auto found = m_index.find(normalised);
    if (found == m_index.end()) return;
    std::vector<std::string>& engines = m_rows[found->second].engines;
    // Each engine is listed once on a row, however often it surfaces the same suggestion again.
    if (std::find(engines.begin(), engines.end(), engine) == engines.end()) {
        engines.push_back(engine);
    }
}

void EntryHold::clear() {
    m_rows.clear();
    m_index.clear();
    m_records.clear();
}

}  // namespace sowmere::cli
