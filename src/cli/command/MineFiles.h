// A batch's files: where each goes, the clashes refused, the holds kept, a new batch's start.
#pragma once

#include <string>
#include <vector>

#include "cli/io/OutputFile.h"
#include "cli/io/OutputTargets.h"
#include "cli/options/Options.h"
#include "cli/options/Refusal.h"
#include "cli/resume/ResumeState.h"
#include "harvest/Engines.h"

namespace sowmere::cli {

// Whether `path` names a regular file with nothing in it.
bool isEmptyRegularFile(const std::string& path);

// The first line of a file, at most 1 MiB of it; empty when there is none.
std::string firstLineOf(const std::string& path);

// Takes away what a refused batch had already created.
struct CreatedFiles {
    std::vector<std::string> paths;
    void keep() { paths.clear(); }
    ~CreatedFiles();
};

// -f xlsx: the batch streams its rows as JSON Lines (engine, seed and depth kept) into
// OUT.rows.jsonl beside the workbook, and resumes from it as any batch does; once the batch has
// finished the workbook is made from that file, which then goes. The state file stays
// OUT.sowmere-mine-state, recording the format as xlsx.
std::string workbookRowsPath(const std::string& workbook);
// The options the batch runs with: those asked, a workbook's rows going beside it.
Options batchOptions(const Options& asked);
// Where the failure lines go when --failures names no place: beside the output as asked (the
// workbook, not the rows kept for it), OUT.failures.
std::string defaultFailuresPath(const Options& asked);

// The batch's paths cannot be written as asked: rows to a device with --resume, a state file's
// name, two names of one file, an input written over. `workbookPath`: the output as asked, a
// workbook's own name where its rows go beside it.
Refusal pathClash(const Options& options, const std::string& workbookPath,
                  const std::vector<std::string>& inputs, bool toFile, bool failuresToFile,
                  const std::string& statePath);

// Takes the hold on an output file a batch keeps until the process ends, so that a second batch
// on the same file is refused at once; `made`: the hold made the file.
Refusal lockOutput(FileLock& held, const std::string& path, bool& made);

// Devices, FIFOs and standard output are written as they are; refused when one cannot be opened.
Refusal openStream(OutputFile& file, TargetKind kind, const std::string& path);

// A new batch's files and where they stand.
struct FreshFiles {
    OutputFile& output;
    OutputFile& failures;
    OutputFile& state;
    bool toFile = false;          // the rows go to a regular file, with the state beside it
    bool failuresToFile = false;  // the failures go to a regular file of their own
};

// A new batch's files made where missing (each noted in `created`, to go if the batch is refused
// later), emptied only once every one could be opened, then the rows' header and the state's
// batch line written; refused when they cannot be.
Refusal startFreshFiles(const Options& options, const std::string& statePath,
                        const BatchFingerprint& batch, FreshFiles fresh, CreatedFiles& created);

// The statistics, written when the batch ends, never take the place of a file it reads or
// writes.
Refusal statsClash(const Options& options, const Options& asked,
                   const std::vector<std::string>& inputs, TargetKind outputKind,
                   TargetKind failureKind, const std::string& statePath);

}  // namespace sowmere::cli
