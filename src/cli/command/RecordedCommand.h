// The command line a batch records in its state, and --resume -o OUTPUT taking it up again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options/Options.h"
#include "cli/options/Refusal.h"

namespace sowmere::cli {

// Whether a command line is "--resume -o OUTPUT" and nothing that says what the batch is
// (-q aside): the batch is then the one its state records.
bool resumesAlone(const std::vector<std::string>& words);

// The words a new batch records: those given, but for --resume and --overwrite, with file names
// made absolute so that --resume alone finds them from any directory.
std::vector<std::string> wordsToRecord(const std::vector<std::string>& words);

// What the state of a batch's output says of the command line that began it.
struct RecordedLine {
    // The words, when the state keeps them; none when there is no state to take up (or it is
    // damaged: said, with its line, as the batch takes its state up).
    std::optional<std::vector<std::string>> words;
    Refusal refusal;  // the state is there but keeps no command line
};

// --resume -o OUTPUT alone: the command line the state of OUTPUT records, with --resume (and -q
// when given).
RecordedLine recordedCommandLine(const Options& options, const std::vector<std::string>& given);

}  // namespace sowmere::cli
