// sowmere-mine merge: the outputs of several runs as one file, duplicates dropped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/io/OutputFile.h"
#include "cli/options/Options.h"
#include "cli/output/PartReader.h"
#include "cli/output/Workbook.h"
#include "harvest/Engines.h"

namespace sowmere::cli {

struct MergeRequest {
    std::vector<std::string> parts;
    std::string outputPath;
    std::optional<OutputFormat> format;  // none: the first part's (tsv when no part has rows)
    bool unique = false;                 // drop a row whose keyword an engine already has
    bool uniqueAll = false;              // ... any engine
    bool foldChinese = false;            // keywords compared with traditional folded to simplified
    WorkbookSheets* moreSheets = nullptr;  // xlsx: sheets after the rows and keywords; not owned
};

struct MergeSummary {
    OutputFormat format = OutputFormat::Tsv;
    std::vector<std::optional<OutputFormat>> partFormats;
    long long kept = 0;
    long long dropped = 0;          // duplicates
    long long failureRecords = 0;   // JSON Lines failure records passed over
    std::vector<std::string> cuts;  // a workbook's cells cut to a cell's limit, one line each
};

// A merged file that could not be written: the file and the system's error number, or a
// workbook's reason.
struct MergeWriteFailed {
    std::string path;
    std::string what;
};

// Reads the parts in order and writes their rows as one file of `format`: one header, serials
// renumbered from 1 in the order of the parts and their rows, and with `unique` a row dropped
// when a kept row has the same normalised keyword (Normalise.h) for the same engine, or with
// `uniqueAll` for any engine: the first row of a keyword is kept, and in CSV, JSON Lines and the
// workbook it lists every engine any part found it with (so those merges read the parts twice,
// the first time for the lists; the memory is that of the distinct keywords, whatever the rows).
// The file appears whole or not at all (files/FileReplacement, or the workbook's own); a
// damaged part throws PartError before anything is put in place, a write MergeWriteFailed.
MergeSummary mergeParts(const MergeRequest& request,
                        const std::vector<harvest::NamedProfile>& engines);

// What a batch's workbook made from its rows says besides the reason of a failure: the prefix of
// the lines telling the cells cut, and what follows a failure of the root words or of the write
// (where the rows are, what to do); every other line begins "sowmere-mine: ".
struct RowsWorkbookWords {
    std::string cutPrefix;
    std::string rootWordsHint;
    std::string writeHint;
};

// A batch's workbook: made from its rows file (as the batch wrote it) by mergeParts into
// `outputPath`, with the sheets of root words and groups after the rows when `rootSheets`. Tells
// on `err` the cells cut (even when quiet) or why the workbook could not be made, and returns the
// exit status: kExitFinished, or kExitFailed with the output as it was. The rows file is left
// where it is for the caller to remove.
int workbookFromRows(const std::string& rowsPath, const std::string& outputPath, bool rootSheets,
                     const std::vector<harvest::NamedProfile>& engines,
                     const RowsWorkbookWords& words, OutputFile& err);

// The lines that tell the cells a workbook cut, each after `prefix` (the first twenty, then how
// many more); empty when none was cut.
std::string cutLines(const std::string& prefix, const std::vector<std::string>& cuts);

// The command line "merge ...", without the program's name: parses, merges, and tells the
// summary on `err` (unless -q). Returns the exit status: 0 merged, 1 the output could not be
// written, 2 bad usage or a damaged part (nothing written).
int runMergeCommand(int argc, const char* const* argv,
                    const std::vector<harvest::NamedProfile>& engines, OutputFile& out,
                    OutputFile& err);

}  // namespace sowmere::cli
