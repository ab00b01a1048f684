// The commands of sowmere-mine and each one's options as data: what the help's command list, the
// bash completion, the reading of "-u all" and the check against each parser's help are made of.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sowmere::cli {

// Whether an option is followed by a value.
enum class OptionValue {
    None,      // a flag
    Optional,  // a flag that may take one of its choices, "--unique" or "--unique=all"
    Required,  // "-o FILE"
};

// What the completion offers for an option's value.
enum class ValueCompletion {
    Nothing,      // free text: a number, a URL, a delimiter
    Files,        // a file name
    Choices,      // one of the choices
    ChoiceList,   // comma-separated choices, each offered after a comma
    EngineList,   // comma-separated engine names, each offered after a comma
    CheckProfile  // ENGINE PAGE [KEYWORD]
};

struct OptionRow {
    OptionRow(std::string_view shortName, std::string_view longName,
              OptionValue value = OptionValue::None,
              ValueCompletion completion = ValueCompletion::Nothing,
              std::vector<std::string_view> choices = {})
        : shortName(shortName),
          longName(longName),
          value(value),
          completion(completion),
          choices(std::move(choices)) {}
    std::string_view shortName;  // "-u", or empty
    std::string_view longName;   // "--unique"
    OptionValue value = OptionValue::None;
    ValueCompletion completion = ValueCompletion::Nothing;
    std::vector<std::string_view> choices;
};

struct CommandRow {
    CommandRow(std::string_view name, std::string_view synopsis, std::string_view summary,
               std::vector<OptionRow> options, bool filesAfterOptions = false)
        : name(name),
          synopsis(synopsis),
          summary(summary),
          options(std::move(options)),
          filesAfterOptions(filesAfterOptions) {}
    std::string_view name;      // the first word; "mine" is also the default
    std::string_view synopsis;  // what follows "sowmere-mine NAME" in the command list
    std::string_view summary;   // one line for the command list
    std::vector<OptionRow> options;
    bool filesAfterOptions = false;  // its other words are files (parts), not seeds
};

// Every command, mine first, in the order the help lists them.
const std::vector<CommandRow>& commandTable();

// The command of that name; none when there is none.
const CommandRow* findCommand(std::string_view name);

// The option of a command by either of its names ("-u", "--unique"); none when it has none.
const OptionRow* findOption(const CommandRow& command, std::string_view name);

// The help's list of commands.
std::string commandListText();

// The command a mistyped first word was most likely meant to be ("mrege": "merge", "Help":
// "help"); none when the word is no near miss of any command name.
std::optional<std::string> nearestCommand(std::string_view word);

// The arguments after the command word with each optional-value option spelt one way:
// "-u all", "--unique all", "-uall" and "-u=all" become "--unique=all". A word after such an
// option that is a near miss of one of its choices ("-u al") is refused, never taken as a seed;
// why, when it is.
std::string normaliseChoices(const CommandRow& command, std::vector<std::string>& arguments);

// The bash completion script, made from the table (packaging/sowmere-mine.bash-completion).
std::string bashCompletion();

}  // namespace sowmere::cli
