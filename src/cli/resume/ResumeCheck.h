// An interrupted batch taken up again for --resume: its state read and checked against the
// batch and the output it left, and its files opened where it ended.
#pragma once

#include <memory>
#include <string>

#include "cli/io/OutputFile.h"
#include "cli/options/Options.h"
#include "cli/options/Refusal.h"
#include "cli/resume/ResumeState.h"
#include "files/ReadFile.h"

namespace sowmere::cli {

// A state file read a line at a time, up to `limit` bytes (negative: to its end). Reading
// throws StateDamaged.
class StateFileReader {
public:
    StateFileReader(const std::string& path, long long limit);
    StateFileReader(const StateFileReader&) = delete;
    StateFileReader& operator=(const StateFileReader&) = delete;
    bool opened() const { return m_file.ok(); }
    // Why it could not be opened.
    std::string openError() const;
    StateReader& reader() { return m_reader; }

private:
    files::Result<files::FileReader> m_file;
    StateReader m_reader;
};

// The interrupted batch's files: the output and the failures (a file of its own when
// `failuresToFile`, then reopened or made anew), and the state file, reopened for appends.
struct ResumeFiles {
    OutputFile& output;
    OutputFile& failures;
    bool failuresToFile = false;
    OutputFile& state;
};

struct Resumption {
    Refusal refusal;  // the batch cannot go on (a usage error)
    StateSummary summary;
    // The records again, up to where this run's own begin, as the batch comes to their units.
    std::unique_ptr<StateFileReader> replay;
};

// Reads the state file at `statePath` a line at a time, checking its records as it goes and
// keeping only what the batch needs before it starts; refuses another batch's state, a damaged
// one, and an output that does not end where the state says.
Resumption takeUpInterruptedBatch(const Options& options, const std::string& statePath,
                                  const BatchFingerprint& batch, ResumeFiles files);

}  // namespace sowmere::cli
