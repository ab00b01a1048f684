// Build step: compiles the text word list into the dictionary the segmenter maps.
#include <cstdio>
#include <string>

#include "files/FileReplacement.h"
#include "files/ReadFile.h"
#include "segment/Dictionary.h"

int main(int argc, char** argv) {
    // Exit status 2 marks wrong usage, kept apart from the status 1 that every other failure
    // gives.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WORDLIST OUTPUT\n", argv[0]);
        return 2;
    }
    // The read is capped at 256 << 20 = 268,435,456 bytes, and the word-list path goes with any
    // error reason.
    const auto text = sowmere::files::readFile(argv[1], std::size_t{256} << 20);
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", argv[1], text.error().reason().c_str());
        return 1;
    }
    try {
        const std::string compiled = sowmere::segment::compileDictionary(*text, argv[1]);
        sowmere::files::FileReplacement out(argv[2],
                                            sowmere::files::FileReplacement::Access::Ordinary);
        // The output is only final once write and then commit both succeed; either failure names
        // the output path and returns 1 without the other step.
        if (const auto s = out.write(compiled); !s) {
            std::fprintf(stderr, "%s: %s\n", argv[2], s.error().reason().c_str());
            return 1;
        }
        if (const auto s = out.commit(); !s) {
            std::fprintf(stderr, "%s: %s\n", argv[2], s.error().reason().c_str());
            return 1;
        }
    } catch (const sowmere::segment::DictionaryError& e) {
        // Errors the dictionary compile raises inside the try block end here with status 1.
        std::fprintf(stderr, "%s\n", e.describe().c_str());
        return 1;
    }
    return 0;
}
