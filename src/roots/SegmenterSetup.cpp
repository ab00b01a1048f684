/*
 * Connects the shared segmenter to a CLI11 command. The two dictionary options fill a
 * SegmenterFiles, and parseCommandLine turns a finished or refused parse into an exit status. When
 * parsing leaves the command to go on, a LoadedSegmenter built from the filled SegmenterFiles
 * opens the compiled dictionary and then adds any user words. Help and usage errors end the
 * command before any dictionary is opened.
 */
#include "roots/SegmenterSetup.h"

#include <sstream>

#include "cli/options/OptionChecks.h"
#include "files/ReadFile.h"
#include "roots/Words.h"
#include "segment/UserWords.h"

namespace sowmere::roots {
namespace {

// An empty --dictionary (the option not given) falls back to defaultDictionaryPath().
segment::Dictionary openDictionary(const SegmenterFiles& files) {
    return segment::Dictionary::open(files.dictionary.empty() ? defaultDictionaryPath()
                                                              : files.dictionary);
}

}  // namespace

void addSegmenterOptions(CLI::App& app, SegmenterFiles& files) {
    app.add_option("--dict", files.userWords,
                   "more words, one \"word [frequency] [tag]\" a line (UTF-8)")
        ->type_name("FILE");
    app.add_option("--dictionary", files.dictionary,
                   "the compiled dictionary (default: words.dict beside the program, else the "
                   "installed one)")
        ->type_name("FILE");
}

std::optional<int> parseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    const std::string& command, std::ostream& out,
                                    std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // Help and version requests count as success: their text goes to OUT, anything CLI11 would
        // print as an error is discarded, and the status is 0.
        std::ostringstream unused;
        app.exit(e, out, unused);
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "sowmere-mine " << command << ": " << cli::plainError(e) << " (see --help)\n";
        return 2;
    }
    return std::nullopt;
}

// The segmenter is built over the dictionary member, so the dictionary must be declared first.
// Without user words the constructor ends here.
LoadedSegmenter::LoadedSegmenter(const SegmenterFiles& files)
    : dictionary(openDictionary(files)), segmenter(dictionary) {
    if (files.userWords.empty()) return;
    // A user's dictionary is a word list of some thousands of lines; 64 MiB is far past one.
    const auto text =
        files::readFile(files.userWords, std::size_t{64} << 20, files::Streams::Allowed);
    if (!text) throw segment::DictionaryError{files.userWords, 0, text.error().reason()};
    segment::addUserWords(segmenter, *text, files.userWords);
}

}  // namespace sowmere::roots
