// With --unique=all: the rows of one queued keyword held until every engine has mined it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "cli/output/Rows.h"
#include "cli/resume/ResumeState.h"
#include "text/Text.h"

namespace sowmere::cli {

// With --unique=all the first engine to find a keyword keeps the row, and the row names every
// engine that surfaced it (the CSV column and JSON Lines field "engines"). Rows stream out as
// they are mined and a written line cannot be amended, so the question is when a row's list of
// engines is complete enough to write.
//
// The answer here: a queued keyword is mined on its engines one after the other, and that is
// where the same suggestion comes from several engines (the same seed on Baidu and on Bing). So
// the rows of one queue entry are held, with the records of its units, until its last engine is
// done; then the rows go out in the order they were mined, each naming the engines of that entry
// that surfaced it, and the units' records follow in one write. An engine that surfaces the
// keyword later, mining another entry, finds the row written: its repeat is dropped and not
// listed (`merge --unique=all` over whole files lists every engine it sees).
//
// What this costs: memory for one entry's rows (a few dozen), and on --resume an entry that was
// interrupted is mined again from its first engine, its seed pages fetched again, since its rows
// were never written; a unit's record is only ever written with the rows it stands for. The
// tab-separated output has no engines column and stays the window's export, so it is not held.
// Other ways weighed: a field listing only the engines known when the row is written (always
// the keeper alone: worthless); rewriting the file at the end (no streaming, nothing for
// standard output, and the state file would have to keep every dropped repeat); an "also found
// by" record appended later (JSON Lines only, and every reader would have to join them).
class EntryHold {
public:
    // A row kept, mined for the entry in hand; `normalised`: its suggestion normalised.
    void addRow(MinedRow row, const text::Text& normalised);
    // A repeat dropped: `engine` surfaced the suggestion too. Listed on the held row, if the
    // row is one of this entry's.
    void alsoFound(const text::Text& normalised, const std::string& engine);
    void addRecord(UnitRecord record) { m_records.push_back(std::move(record)); }

    const std::vector<MinedRow>& rows() const { return m_rows; }
    std::vector<UnitRecord>& records() { return m_records; }
    void clear();

private:
    std::vector<MinedRow> m_rows;
    std::unordered_map<text::Text, std::size_t> m_index;  // normalised suggestion → row
    std::vector<UnitRecord> m_records;
};

}  // namespace sowmere::cli
