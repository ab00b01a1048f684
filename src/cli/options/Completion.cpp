// The bash completion script, written from the table of commands and options.
#include <string>

#include "cli/options/CommandTable.h"

namespace sowmere::cli {
namespace {

// How the script completes an option's value: its first word says how, the rest are choices.
std::string valueHow(const OptionRow& option) {
    // Only the two choice kinds fall out of the switch to get their choices appended. Every other
    // kind returns a single word.
    std::string how;
    switch (option.completion) {
        case ValueCompletion::Nothing:
            // Free text: "flag" when the option takes no value, "text" when the script should
            // offer nothing.
            return option.value == OptionValue::None ? "flag" : "text";
        case ValueCompletion::Files:
            return "files";
        case ValueCompletion::EngineList:
            return "engines";
        case ValueCompletion::CheckProfile:
            return "check-profile";
        case ValueCompletion::Choices:
            // For an optional value the script offers the choices only when the word typed does
            // not begin an option, since the value may be left out.
            how = option.value == OptionValue::Optional ? "optional" : "choices";
            break;
        case ValueCompletion::ChoiceList:
            how = "list";
            break;
    }
    // The choices follow the kind, separated by spaces. The script reads them with read -ra, so
    // how[0] is the kind and the rest are choices. For example, --unique gives "optional engine
    // all".
    for (std::string_view choice : option.choices) how += " " + std::string(choice);
    return how;
}

// Separated by spaces, as compgen -W takes them.
std::string commandNames() {
    std::string names;
    for (const CommandRow& command : commandTable()) {
        names += (names.empty() ? "" : " ") + std::string(command.name);
    }
    return names;
}

// The case lines the script is made of: each command's options, how each option's value
// completes, and the commands that take file names after their options.
struct OptionCases {
    // One case line per command that has options, listing its long names.
    std::string options;
    // One case line per value-taking option, keyed by "COMMAND OPTION".
    std::string values;
    // One case pattern: the commands whose other words are files, joined by " | ".
    std::string fileCommands;
};

OptionCases optionCases() {
    OptionCases cases;
    for (const CommandRow& command : commandTable()) {
        std::string names;
        for (const OptionRow& option : command.options) {
            // Only long names are offered when the user completes an option.
            names += (names.empty() ? "" : " ") + std::string(option.longName);
            // Flags get no value line. The script's default branch answers "flag" for them.
            if (option.value == OptionValue::None) continue;
            std::string pattern =
                "\"" + std::string(command.name) + " " + std::string(option.longName) + "\"";
            if (!option.shortName.empty()) {
                // The short spelling becomes a second pattern on the same line, for example "merge
                // -o" | "merge --output") echo "files".
                pattern = "\"" + std::string(command.name) + " " + std::string(option.shortName) +
                          "\" | " + pattern;
            }
            cases.values += "    " + pattern + ") echo \"" + valueHow(option) + "\" ;;\n";
        }
        // A command without options gets no line.
        if (!names.empty()) {
            cases.options += "    " + std::string(command.name) + ") echo \"" + names + "\" ;;\n";
        }
        if (command.filesAfterOptions) {
            cases.fileCommands +=
                (cases.fileCommands.empty() ? "" : " | ") + std::string(command.name);
        }
    }
    return cases;
}

// The commands a second word may name, as one case pattern: all but help.
std::string commandsButHelp() {
    // help is left out because the script's help branch returns before this pattern is tried. A
    // second word naming none of these commands leaves the command as mine.
    std::string names;
    for (const CommandRow& command : commandTable()) {
        if (command.name == "help") continue;
        names += (names.empty() ? "" : " | ") + std::string(command.name);
    }
    return names;
}

// The script's opening words and the helpers the completion asks: the engines, a command's
// options, how an option's value completes, the last word of a list.
std::string helpers(const OptionCases& cases) {
    // The engine names are taken at completion time from the installed program's own --help text.
    // They depend on its wording "mined in the order", which the sed expression looks for.
    return "# bash completion for sowmere-mine, written by the program from its table of commands\n"
           "# and options (a test holds this file to that table): each command's own options, the\n"
           "# choices of those that take a fixed set (after a comma for a list), the engines (the\n"
           "# profile file's included, as the command lists them) and file names.\n"
           "\n"
           "_sowmere_mine_engines() {\n"
           "    # The help names the engines in their mining order: \"mined in the order "
           "baidu,haosou,...\".\n"
           "    sowmere-mine --help 2>/dev/null | tr -s ' \\n' '  ' |\n"
           "        sed -n 's/.*mined in the order \\([^ ]*\\) .*/\\1/p' | tr ',' ' '\n"
           "}\n"
           "\n"
           "# COMMAND: its options.\n"
           "_sowmere_mine_options() {\n"
           "    case $1 in\n" +
           cases.options +
           "    esac\n"
           "}\n"
           "\n"
           "# COMMAND OPTION: how the option's value completes (flag: it takes none).\n"
           "_sowmere_mine_value() {\n"
           "    case \"$1 $2\" in\n" +
           cases.values +
           "    *) echo flag ;;\n"
           "    esac\n"
           "}\n"
           "\n"
           "# Completes the last of comma-separated words from the words given.\n"
           "_sowmere_mine_list() {\n"
           "    local done=${cur%\"${cur##*,}\"} word\n"
           "    for word in \"$@\"; do\n"
           "        [[ $word == \"${cur##*,}\"* ]] && COMPREPLY+=(\"$done$word\")\n"
           "    done\n"
           "    compopt -o nospace 2>/dev/null || true\n"
           "}\n"
           "\n";
}

// The completion itself: the command, then an option's value, then options or file names.
std::string completion(const OptionCases& cases) {
    const std::string commands = commandNames();
    // The first word completes as a command, or as a file when no command matches. After help, the
    // second word completes as a command. The value of the previous option is completed before any
    // option list, so a value is never offered an option name. Then comes the page file after
    // --check-profile's engine, then options for a word beginning with "-", and then files for the
    // file commands. An optional value whose word begins with "-" falls through to the option
    // list.
    return "_sowmere_mine() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
           "    local option=${COMP_WORDS[COMP_CWORD - 1]}\n"
           "    local command=mine\n"
           "    COMPREPLY=()\n"
           "    if ((COMP_CWORD == 1)) && [[ $cur != -* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W \"" +
           commands +
           "\" -- \"$cur\")\n"
           "        ((${#COMPREPLY[@]})) && return\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "        return\n"
           "    fi\n"
           "    case ${COMP_WORDS[1]} in\n"
           "    help)\n"
           "        ((COMP_CWORD == 2)) &&\n"
           "            mapfile -t COMPREPLY < <(compgen -W \"" +
           commands +
           "\" -- \"$cur\")\n"
           "        return\n"
           "        ;;\n"
           "    " +
           commandsButHelp() +
           ") command=${COMP_WORDS[1]} ;;\n"
           "    esac\n"
           "    # bash cuts \"--option=value\" at the \"=\".\n"
           "    if [[ $cur == = ]]; then\n"
           "        cur=\n"
           "    elif [[ $option == = ]] && ((COMP_CWORD > 2)); then\n"
           "        option=${COMP_WORDS[COMP_CWORD - 2]}\n"
           "    fi\n"
           "    local how\n"
           "    read -ra how <<<\"$(_sowmere_mine_value \"$command\" \"$option\")\"\n"
           "    case ${how[0]} in\n"
           "    files)\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "        compopt -o filenames 2>/dev/null || true\n"
           "        return\n"
           "        ;;\n"
           "    engines)\n"
           "        # shellcheck disable=SC2046 # one engine name a word\n"
           "        _sowmere_mine_list $(_sowmere_mine_engines)\n"
           "        return\n"
           "        ;;\n"
           "    check-profile)\n"
           "        mapfile -t COMPREPLY < <(compgen -W \"$(_sowmere_mine_engines)\" -- \"$cur\")\n"
           "        return\n"
           "        ;;\n"
           "    list)\n"
           "        _sowmere_mine_list \"${how[@]:1}\"\n"
           "        return\n"
           "        ;;\n"
           "    choices | optional)\n"
           "        # An optional value's choices, unless an option is begun.\n"
           "        if [[ ${how[0]} == choices || $cur != -* ]]; then\n"
           "            mapfile -t COMPREPLY < <(compgen -W \"${how[*]:1}\" -- \"$cur\")\n"
           "            return\n"
           "        fi\n"
           "        ;;\n"
           "    text) return ;;\n"
           "    esac\n"
           "    if ((COMP_CWORD > 2)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --check-profile ]]; "
           "then\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") # the saved page\n"
           "        compopt -o filenames 2>/dev/null || true\n"
           "        return\n"
           "    fi\n"
           "    if [[ $cur == -* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W \"$(_sowmere_mine_options \"$command\")\" "
           "-- "
           "\"$cur\")\n"
           "        return\n"
           "    fi\n"
           "    case $command in\n"
           "    " +
           cases.fileCommands +
           ")\n"
           "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "        compopt -o filenames 2>/dev/null || true\n"
           "        ;;\n"
           "    esac\n"
           "}\n"
           "\n"
           "complete -F _sowmere_mine sowmere-mine\n";
}

}  // namespace

std::string bashCompletion() {
    // The cases are built once and shared by both halves. The helper functions come before the
    // completion function and the closing complete line that registers it.
    const OptionCases cases = optionCases();
    return helpers(cases) + completion(cases);
}

}  // namespace sowmere::cli
