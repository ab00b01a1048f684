// sowmere-mine words: each input line cut into words, and where the dictionary is found.
#pragma once

#include <ostream>
#include <string>

namespace sowmere::roots {

// The compiled dictionary the commands use unless told another: beside the program (a build
// tree, or a portable copy), else the installed one, ../share/sowmere/words.dict from it.
std::string defaultDictionaryPath();

// The command line "words ...", without the program's name: reads UTF-8 lines from -i FILE or
// standard input and writes each line's words joined by the delimiter (" / " unless -d says),
// one output line per input line. A line that is not UTF-8 stops it with the line named.
// Returns the exit status: 0 done, 1 the output could not be written, 2 bad usage, a refused
// dictionary or input.
int runWordsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace sowmere::roots
