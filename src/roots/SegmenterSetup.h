// The segmenter the commands share: its options, its dictionary and the user's words.
#pragma once

#include <CLI/CLI.hpp>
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

// The dictionary mapped and the user's words added. Throws segment::DictionaryError.
struct LoadedSegmenter {
    explicit LoadedSegmenter(const SegmenterFiles& files);
    segment::Dictionary dictionary;
    segment::Segmenter segmenter;
};

}  // namespace sowmere::roots
