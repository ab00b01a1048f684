// sowmere-mine's state file: what a batch did, so that --resume goes on from there.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/Text.h"

namespace sowmere::cli {

// What makes two invocations the same batch: the arguments that decide which pages are fetched
// and which rows are written, by name, as texts.
using BatchFingerprint = std::vector<std::pair<std::string, std::string>>;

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
                           long long failureBytes);
std::string stateUnitLine(const UnitRecord& unit);

struct StateReading {
    bool ok = false;
    std::string error;  // what is wrong, with the line number
    StateContents contents;
};
StateReading readState(std::string_view bytes);

// Whether the records agree with one another, as a batch writes them: totals and the output's
// size never go back, a unit's rows fit in the bytes it added (each row takes a line end at the
// least), a unit is finished once, and an interrupted unit has no more failure lines than the
// batch. Empty when they agree; else what does not, with the line number.
std::string stateInconsistency(const StateContents& contents);

// The serial of the row that ends right before byte `end` of an output in TSV or JSON Lines
// (`bytes`: the output's bytes before `end`, or at least its last line); 0 when there is no row
// there (the header, or nothing); -1 when the bytes end in no row of that format.
long long lastSerialOf(std::string_view bytes, bool jsonLines);

// The names of the fields in which two fingerprints differ; empty when they are the same batch.
std::vector<std::string> fingerprintDifferences(const BatchFingerprint& recorded,
                                                const BatchFingerprint& wanted);

// A 64-bit FNV-1a digest, in hexadecimal, of texts joined by LF: the seeds' identity.
std::string digestOfTexts(const std::vector<text::Text>& texts);

}  // namespace sowmere::cli
