// The command a command line names, and the mode a batch's options ask for.
#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/command/Mine.h"
#include "cli/options/CommandTable.h"

namespace sowmere::cli {
namespace {

const std::vector<std::pair<std::string_view, Mode>> kCommandModes = {
    {"merge", Mode::Merge},     {"enqueue", Mode::Enqueue}, {"work", Mode::Work},
    {"collect", Mode::Collect}, {"roots", Mode::Roots},     {"words", Mode::Words},
};

// The command of a known name; "mine" and any other word a batch.
Mode modeOfCommand(std::string_view name) {
    for (const auto& [word, mode] : kCommandModes) {
        if (word == name) return mode;
    }
    return Mode::Mine;
}

}  // namespace

ChosenCommand chooseCommand(const std::vector<std::string>& arguments) {
    ChosenCommand chosen;
    std::vector<std::string> rest = arguments;
    std::string name = "mine";
    const std::string first = rest.empty() ? std::string() : rest.front();
    if (first == "help") {
        // "help COMMAND" is "COMMAND --help"; "help" alone, "help mine" and "help help" the
        // batch's, which lists every command.
        // "help --help" asks for the help as much as "help" does.
        const std::string asked = rest.size() > 1 && !rest[1].starts_with('-') ? rest[1] : "mine";
        if (rest.size() > 2) {
            chosen.mode = Mode::UsageError;
            chosen.refusal = "help takes one command: sowmere-mine help COMMAND";
            return chosen;
        }
        if (findCommand(asked) == nullptr) {
            const auto near = nearestCommand(asked);
            chosen.mode = Mode::UsageError;
            chosen.refusal = "help: no command '" + asked + "'" +
                             (near ? "; did you mean '" + *near + "'?" : "") +
                             " (the commands: sowmere-mine --help)";
            return chosen;
        }
        name = asked == "help" ? "mine" : asked;
        rest = {"--help"};
    } else if (!first.empty() && first != "mine" && findCommand(first) != nullptr) {
        name = first;
        rest.erase(rest.begin());
    } else if (first == "mine") {
        rest.erase(rest.begin());
    } else if (const auto near = nearestCommand(first)) {
        chosen.mode = Mode::UsageError;
        chosen.refusal = "'" + first + "' is not a command; did you mean '" + *near +
                         "'? (to mine it as a seed: sowmere-mine [OPTIONS] -- " + first + ")";
        return chosen;
    }
    chosen.mode = modeOfCommand(name);
    if (std::string refused = normaliseChoices(*findCommand(name), rest); !refused.empty()) {
        chosen.mode = Mode::UsageError;
        chosen.refusal = std::move(refused);
        return chosen;
    }
    chosen.words = {name == "mine" ? std::string("sowmere-mine") : name};
    chosen.words.insert(chosen.words.end(), rest.begin(), rest.end());
    return chosen;
}

// The order is that of the questions a user needs answered first: --help and --version always
// answer; the built-ins are written whatever the profile file holds (a fresh start for a broken
// file); a refused file is said before a usage error, since an engine name the command line
// could not place may be one of that file's.
Mode chooseMode(const ParsedCommandLine& parsed, bool profileFileRefused) {
    if (!parsed.run && parsed.exitStatus == kExitFinished) return Mode::HelpOrVersion;
    if (parsed.run && parsed.options.dumpProfiles) return Mode::DumpProfiles;
    if (profileFileRefused) return Mode::RefusedProfiles;
    if (!parsed.run) return Mode::UsageError;
    if (!parsed.options.checkProfile.empty()) return Mode::CheckProfile;
    return Mode::Mine;
}

}  // namespace sowmere::cli
