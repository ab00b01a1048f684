// The export of the result table to a tab-separated file.
#pragma once

#include <ctime>
#include <string>

#include "mining/ResultTable.h"
#include "text/Text.h"

namespace sowmere::mining {

// The export file's name without ".txt", from a local time: "2015年5月12日9;5;7" (GBK), no
// leading zeros.
text::Text exportFileName(const std::tm& localTime);

// Where the exports go, and how the export's messages name that folder in front of the file
// name. A plain directory is the program's own folder, "软件目录 " in the messages.
struct ExportFolder {
    ExportFolder(std::string directory);  // NOLINT: the program's folder is the usual case
    ExportFolder(const char* directory) : ExportFolder(std::string(directory)) {}  // NOLINT
    ExportFolder(std::string directory, text::Text caption, bool createMissing = false);

    std::string directory;  // file system encoding
    text::Text caption;     // GBK, up to the separator before the file name
    // The folder and its missing parents are made at the export, not before: a folder the user
    // sees is not made until there is something to put in it.
    bool createMissing = false;
};

struct ExportOutcome {
    bool written = false;
    text::Text message;  // GBK, for the message box: where the file went, or why it could not
};

// Why an export could not be written, from the error number, in words the user reads (GBK).
text::Text exportFailureReason(int error);

// Writes the whole table as tab-separated GBK lines with a header line into the folder, named
// after `localTime`. A file of the same name is replaced in one step.
ExportOutcome exportResults(const ResultTable& table, const ExportFolder& folder,
                            const std::tm& localTime);

}  // namespace sowmere::mining
