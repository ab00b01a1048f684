#include "roots/Words.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "files/ReadFile.h"
#include "roots/LineReader.h"
#include "roots/SegmenterSetup.h"
#include "segment/Segmenter.h"

namespace sowmere::roots {

std::string defaultDictionaryPath() {
    // Found from the program's own place, so that a package (/usr/bin and /usr/share), an
    // installation under another prefix and a build tree all find theirs.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "/usr/share/sowmere/words.dict";
    const std::filesystem::path beside = self.parent_path() / "words.dict";
    if (std::filesystem::exists(beside, error)) return beside.string();
    return (self.parent_path().parent_path() / "share" / "sowmere" / "words.dict").string();
}

int runWordsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app("cut each line of UTF-8 text into words, as the roots command cuts keywords",
                 "sowmere-mine words");
    std::string input = "-";
    std::string delimiter = " / ";
    SegmenterFiles files;
    app.add_option("-i,--input", input,
                   "the text, one line after another (default: standard input)")
        ->type_name("FILE|-");
    app.add_option("-d,--delimiter", delimiter, "put between the words (default \" / \")")
        ->type_name("DELIM");
    addSegmenterOptions(app, files);
    auto usage = [&](const std::string& message) {
        err << "sowmere-mine words: " << message << "\n";
        return 2;
    };
    if (const auto ended = parseCommandLine(app, argc, argv, "words", out, err)) return *ended;

    std::optional<LoadedSegmenter> loaded;
    try {
        loaded.emplace(files);
    } catch (const segment::DictionaryError& e) {
        return usage(e.describe());
    }
    const bool fromStdin = input == "-";
    // A pipe or FIFO is read as it comes, like standard input.
    files::Result<files::FileReader> file = files::FileReader::open(input, files::Streams::Allowed);
    if (!file) return usage("cannot open " + input + ": " + std::strerror(file.error().error));
    const std::string name = fromStdin ? "standard input" : input;
    // Standard input ends lines at LF only; a file also at a lone CR, as text files from
    // elsewhere end them. Either way CRs and LFs at a line's end are not part of it.
    LineReader lines(*file, fromStdin ? LineEnds::Lf : LineEnds::Any);
    std::string buffer;
    std::vector<std::string_view> words;
    std::string_view line;
    long long number = 0;
    int status = 0;
    auto flush = [&] {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
        return static_cast<bool>(out);
    };
    try {
        while (lines.next(line)) {
            ++number;
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
                line.remove_suffix(1);
            }
            words.clear();
            if (!loaded->segmenter.cut(line, words)) {
                flush();
                status = usage(name + ", line " + std::to_string(number) + ": not UTF-8");
                break;
            }
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (i > 0) buffer += delimiter;
                buffer += words[i];
            }
            buffer += '\n';
            if (buffer.size() >= (1u << 16) && !flush()) break;
        }
    } catch (const LineReader::Failed& e) {
        flush();
        status = usage("cannot read " + name + ": " + e.what);
    }
    if (!flush() || !out.flush()) {
        err << "sowmere-mine words: cannot write standard output\n";
        return 1;
    }
    return status;
}

}  // namespace sowmere::roots
