// The segmenter the commands share: its options, its dictionary and the user's words.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "segment/Dictionary.h"
#include "segment/Segmenter.h"

namespace sowmere::roots {

struct SegmenterFiles {
    std::string dictionary;  // the compiled dictionary; empty: defaultDictionaryPath()
    std::string userWords;   // a user's dictionary, if any
};

// --dict FILE and --dictionary FILE.
void addSegmenterOptions(CLI::App& app, SegmenterFiles& files);

// The command line read for COMMAND ("words", "roots"): nothing when the command goes on; else
// the status to end with, its help written to OUT, or a refusal in the same plain words as
// every other command's written to ERR.
std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    const std::string& command, std::ostream& out,
                                    std::ostream& err);

// The dictionary mapped and the user's words added. Throws segment::DictionaryError.
struct LoadedSegmenter {
    explicit LoadedSegmenter(const SegmenterFiles& files);
    segment::Dictionary dictionary;
    segment::Segmenter segmenter;
};

}  // namespace sowmere::roots
