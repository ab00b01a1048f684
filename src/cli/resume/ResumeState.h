// sowmere-mine's state file: what a batch did, so that --resume goes on from there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options/BatchFields.h"
#include "cli/options/Refusal.h"
#include "text/Text.h"

namespace sowmere::cli {

// One engine's harvest of one queued keyword (a unit of the batch), as the state file records it
// once the unit has finished, or when the batch was interrupted in the middle of it.
struct UnitRecord {
    std::size_t entry = 0;  // the keyword's place in the batch's queue, from 0
    std::string engine;
    // 0: the related searches; from 1: the dropdown's typed texts, in the order they are mined.
    int part = 0;
    text::Text keyword;
    std::vector<text::Text> suggestions;  // the rows written, in order (finished units)
    // Batch totals and file sizes right after the unit: a resumed batch starts from them.
    long long serial = 0;
    long long failures = 0;
    long long filtered = 0;  // suggestions the filters dropped
    long long outputBytes = 0;
    long long failureBytes = 0;

    // An interrupted unit: its seed page, so that it is not fetched again, and how many of its
    // rows and failure lines are already in the files.
    bool partial = false;
    long long harvestedRows = 0;
    long long failureLines = 0;
    bool hasSeedPage = false;
    text::Text seedPage;
};

struct StateContents {
    BatchFingerprint batch;
    // The batch's command line after the program's name, as --resume alone runs it again (file
    // names made absolute); none in the state of an earlier version, which did not keep it.
    std::vector<std::string> command;
    long long outputBytes = 0;  // the output's size once its header is written
    long long failureBytes = 0;
    std::vector<UnitRecord> units;  // in the order they were written
};

// The state file is appended to as the batch goes: the batch line first (JSON), then one line
// per unit, a finished unit in a compact line of fields split by spaces ("u ENTRY ENGINE SERIAL
// FAILURES OUTPUTBYTES FAILUREBYTES KEYWORD SUGGESTION..."), an interrupted one as JSON. Texts
// of the program are kept as hexadecimal GBK bytes, so that any byte survives. Only the last
// line may be cut short (the process was killed while writing it); it is then left out. A file
// of the earlier form, JSON throughout, reads the same.
std::string stateBatchLine(const BatchFingerprint& batch, long long outputBytes,
                           long long failureBytes, const std::vector<std::string>& command = {});
std::string stateUnitLine(const UnitRecord& unit);
// The proxy pool's statistics over the batch's runs so far ("p JSON"), written when a run with
// a pool stops short, so that the --stats of the run that finishes covers the whole batch. A
// reader passes over it, keeping the last.
std::string statePoolLine(const std::string& statsJson);

// A whole state in memory; refused, saying what is wrong with its line number, when it is
// damaged.
Checked<StateContents> readState(std::string_view bytes);

// A state file that cannot be read; `what` names the line.
struct StateDamaged {
    std::string what;
};

// The longest line a batch writes: an interrupted unit's, its seed page (64 MB at most) in
// hexadecimal.
inline constexpr std::size_t kMaxStateLineBytes = std::size_t{160} << 20;

// Reads a state file's lines one at a time, so that a file of any size is read in the memory
// of its longest line: the batch line first, then the units' records in order. A last line
// without its line end (the process was killed while writing it) is left out. Throws
// StateDamaged.
class StateReader {
public:
    // Fills up to `n` bytes, returning how many; 0 at the end.
    using Source = std::function<std::size_t(char*, std::size_t)>;
    // At most `limit` bytes are read; a negative limit: until the source ends.
    StateReader(Source source, long long limit);

    void readBatchLine(StateContents& contents);
    // The next unit's record; false after the last.
    bool next(UnitRecord& unit);
    // The bytes read up to the end of the last whole line: where appends go.
    long long wholeBytes() const { return m_wholeBytes; }
    // The last pool statistics line read (its JSON); empty when none was.
    const std::string& poolStats() const { return m_poolStats; }

private:
    bool nextLine(std::string& line);

    Source m_source;
    long long m_left;
    std::string m_buffer;
    std::size_t m_start = 0;    // of m_buffer, where the next line starts
    std::size_t m_scanned = 0;  // of m_buffer, known to hold no line end before it
    std::vector<char> m_chunk = std::vector<char>(std::size_t{1} << 16);
    long long m_lineNumber = 0;
    long long m_wholeBytes = 0;
    std::string m_poolStats;
};

// Whether records agree with one another, as a batch writes them, told one at a time in the
// order written: totals and the output's size never go back, a unit's rows fit in the bytes it
// added (each row takes a line end at the least), units finish in the queue's order and each
// once, and an interrupted unit has no more failure lines than the batch. Passes when a record
// agrees with those before it; else refused, saying what does not, with its line number.
class StateChecker {
public:
    explicit StateChecker(long long headerBytes)
        : m_headerBytes(headerBytes), m_outputBytes(headerBytes) {}
    Refusal check(const UnitRecord& unit);

private:
    long long m_headerBytes;
    long long m_outputBytes;
    long long m_serial = 0;
    long long m_failures = 0;
    long long m_line = 1;
    bool m_finishedAny = false;
    std::size_t m_entry = 0;
    std::set<std::pair<std::string, int>> m_entryUnits;  // of the entry in hand
};

// The records of a whole state, checked as a StateChecker does: the first refusal.
Refusal stateInconsistency(const StateContents& contents);

// What a resumed batch needs of its state before it starts, read without keeping the records.
struct StateSummary {
    BatchFingerprint batch;
    long long outputBytes = 0;  // after the header
    long long failureBytes = 0;
    long long finishedUnits = 0;
    // Totals and sizes after the last record (the header's sizes when there is none): where
    // the files are cut back to before the first new write.
    long long endSerial = 0;
    long long endOutputBytes = 0;
    long long endFailureBytes = 0;
    // The last record when it is an interrupted unit: the batch goes on within it.
    std::optional<UnitRecord> partial;
    // The pool's statistics over the runs before this one (JSON); empty when none were recorded
    // (no pool, or a state written before they were kept).
    std::string poolStats;

    void add(const UnitRecord& unit);
};
StateSummary summariseState(const StateContents& contents);

// The serial of the row that ends right before byte `end` of an output in TSV or JSON Lines
// (`bytes`: the output's bytes before `end`, or at least its last line); 0 when there is no row
// there (the header, or nothing); -1 when the bytes end in no row of that format.
long long lastSerialOf(std::string_view bytes, bool jsonLines);

// The names of the fields in which two fingerprints differ; empty when they are the same batch.
std::vector<std::string> fingerprintDifferences(const BatchFingerprint& recorded,
                                                const BatchFingerprint& wanted);

// A recorded command line as one would type it in a POSIX shell, each word quoted where it
// needs to be.
std::string shellCommandLine(const std::vector<std::string>& words);

}  // namespace sowmere::cli
