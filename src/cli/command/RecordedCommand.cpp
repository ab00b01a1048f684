/*
 * Records a new batch's command line and restores it for a later bare --resume -o OUTPUT.
 * wordsToRecord prepares the words that are stored and makes file values absolute. resumesAlone
 * tells whether a command line names only the output. recordedCommandLine rebuilds the full
 * command from the batch line of OUTPUT's state file.
 */
#include "cli/command/RecordedCommand.h"

#include <filesystem>

#include "cli/io/OutputTargets.h"
#include "cli/options/CommandTable.h"
#include "cli/resume/ResumeCheck.h"
#include "cli/resume/ResumeState.h"

namespace sowmere::cli {

// Example: --resume -o out.tsv -q is alone, and so is -o out.tsv without --resume; a trailing -o
// with no value, or any other word, is not.
bool resumesAlone(const std::vector<std::string>& words) {
    bool output = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--resume" || word == "-r" || word == "-q" || word == "--quiet") continue;
        if ((word == "-o" || word == "--output") && i + 1 < words.size()) {
            output = true;
            ++i;
        } else if (word.starts_with("--output=") || (word.starts_with("-o") && word.size() > 2)) {
            output = true;
        } else {
            return false;
        }
    }
    // False when no output was named, as with --resume alone.
    return output;
}

std::vector<std::string> wordsToRecord(const std::vector<std::string>& words) {
    const CommandRow& mine = *findCommand("mine");
    // Empty and '-' stay as given, and so does a path that absolute cannot resolve; otherwise
    // out/../b.tsv run in /work becomes /work/b.tsv.
    auto absolute = [](const std::string& path) {
        if (path.empty() || path == "-") return path;
        std::error_code error;
        const std::filesystem::path made = std::filesystem::absolute(path, error);
        return error ? path : made.lexically_normal().string();
    };
    std::vector<std::string> recorded;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            // Everything from -- on, the -- included, is kept word for word and never made
            // absolute.
            recorded.insert(recorded.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                            words.end());
            break;
        }
        if (word == "--resume" || word == "-r" || word == "--overwrite") continue;
        const std::size_t equals = word.find('=');
        // Looked up by the part before '=', so OPT=FILE and OPT FILE find the same option.
        const OptionRow* option = findOption(mine, word.substr(0, equals));
        const bool file = option != nullptr && option->completion == ValueCompletion::Files;
        if (file && equals != std::string::npos) {
            recorded.push_back(word.substr(0, equals + 1) + absolute(word.substr(equals + 1)));
        } else if (file && i + 1 < words.size()) {
            recorded.push_back(word);
            recorded.push_back(absolute(words[++i]));
        } else {
            recorded.push_back(word);
        }
    }
    return recorded;
}

RecordedLine recordedCommandLine(const Options& options, const std::vector<std::string>& given) {
    const std::string statePath = options.outputPath + kStateSuffix;
    StateContents head;
    try {
        StateFileReader file(statePath, kMaxStateLineBytes);
        if (!file.opened()) return {};  // nothing to resume: said as before
        file.reader().readBatchLine(head);
    } catch (const StateDamaged&) {
        return {};  // said, with its line, as the batch takes its state up
    }
    // The batch line has no command: the refusal lists the pairs it kept, as "name value, name
    // value".
    if (head.command.empty()) {
        std::string values;
        for (const auto& [name, value] : head.batch) {
            values += (values.empty() ? "" : ", ") + name + " " + value;
        }
        RecordedLine refused;
        refused.refusal =
            statePath +
            " was written by an earlier sowmere-mine, which did not record the batch's "
            "command line: give the batch's arguments again with --resume (it recorded " +
            values + ")";
        return refused;
    }
    // The program name comes first; of the words given now, only -q and --quiet are kept, after
    // --resume.
    std::vector<std::string> words{"sowmere-mine"};
    words.insert(words.end(), head.command.begin(), head.command.end());
    words.push_back("--resume");
    for (const std::string& word : given) {
        if (word == "-q" || word == "--quiet") words.push_back(word);
    }
    return {std::move(words), {}};
}

}  // namespace sowmere::cli
