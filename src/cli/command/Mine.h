// sowmere-mine's entry: the command line read, its mode chosen once and run.
#pragma once

#include <string>
#include <vector>

#include "cli/options/Options.h"
#include "harvest/Engines.h"
#include "profiles/EngineSet.h"

namespace sowmere::cli {

// What one invocation does, chosen once from its command line.
enum class Mode {
    HelpOrVersion,    // the parser's text on standard output
    DumpProfiles,     // the built-in profiles as a profile file
    RefusedProfiles,  // the profile file is refused and the built-ins were not asked for
    UsageError,       // the command line is refused
    CheckProfile,     // one engine's profile over a saved page
    Mine,             // a batch, new or resumed
    // Commands named by the first word, each reading its own options.
    Merge,
    Enqueue,
    Work,
    Collect,
    Roots,
    Words,
};

// The command the first word names, with the words that command reads (its own name first, as
// a program's name) and, for Mode::UsageError, why the command line is refused. Mode::Mine here
// stands for any batch mode, told apart once its options are read (chooseMode).
struct ChosenCommand {
    Mode mode = Mode::Mine;
    std::vector<std::string> words;
    std::string refusal;
};

// "help [COMMAND]" is the command's --help; a first word that is a near miss of a command name
// is refused, "did you mean ...", rather than mined as a seed; "-u all" and its other spellings
// are read as one.
ChosenCommand chooseCommand(const std::vector<std::string>& arguments);

// The mode of a command line as read, with whether the profile file in force is refused (a
// refused file does not count with --builtin-profiles).
Mode chooseMode(const ParsedCommandLine& parsed, bool profileFileRefused);

// The whole command: reads the command line and mines the batch it describes. Returns the exit
// status.
int runMine(int argc, const char* const* argv);

// The same with the engines to mine with given: the names of --engines are theirs.
int runMine(int argc, const char* const* argv, const std::vector<harvest::NamedProfile>& engines);

// The same with the engines as the profile file gave them: a refused file is an error unless
// --builtin-profiles, which also sets an accepted file aside.
int runMine(int argc, const char* const* argv, const profiles::EngineSet& loaded);

}  // namespace sowmere::cli
