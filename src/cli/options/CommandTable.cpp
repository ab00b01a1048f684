/*
 * Holds the commands and their options as data, built once on first use and shared read-only by
 * command and option lookup, the help's command list, the guess at a mistyped command and the bash
 * completion. Rows that several commands share come from small helper functions, so each is spelt
 * once; mine and enqueue both start from recordedBatchOptions. normaliseChoices rewrites the words
 * after the command word in place, looking each one up with findOption in that command's rows.
 */
#include "cli/options/CommandTable.h"

#include <algorithm>

namespace sowmere::cli {
namespace {

using V = OptionValue;
using C = ValueCompletion;

// The choices of --unique. They are views of string literals, which last as long as the program,
// so the rows can keep them.
const std::vector<std::string_view> kUniqueScopes{"engine", "all"};

OptionRow help() { return {"-h", "--help"}; }
OptionRow quiet() { return {"-q", "--quiet"}; }
OptionRow builtinProfiles() { return {"", "--builtin-profiles"}; }
// The one option in the table whose value is optional, and so the only one normaliseChoices
// rewrites.
OptionRow unique() { return {"-u", "--unique", V::Optional, C::Choices, kUniqueScopes}; }
OptionRow queue() { return {"", "--queue", V::Required}; }
OptionRow waitForServer() { return {"", "--wait-for-server", V::Required}; }
OptionRow output() { return {"-o", "--output", V::Required, C::Files}; }
OptionRow failures() { return {"", "--failures", V::Required, C::Files}; }
// Only a short name. findOption refuses an empty name, so the empty long name never matches a
// word.
OptionRow overwriteOutput() { return {"-O", "", V::Required, C::Files}; }
OptionRow overwrite() { return {"", "--overwrite"}; }
OptionRow outputEncoding() {
    return {"", "--output-encoding", V::Required, C::Choices, {"utf-8", "gbk"}};
}
// The accepted formats are passed in because roots takes fewer than mine, merge and collect.
OptionRow format(std::vector<std::string_view> accepted) {
    return {"-f", "--format", V::Required, C::Choices, std::move(accepted)};
}
OptionRow file(std::string_view shortName, std::string_view longName) {
    return {shortName, longName, V::Required, C::Files};
}
OptionRow text(std::string_view shortName, std::string_view longName) {
    return {shortName, longName, V::Required};
}

// A list of choices separated by commas: the completion offers the next choice after each comma.
OptionRow sources() {
    return {"", "--sources", V::Required, C::ChoiceList, {"related", "dropdown"}};
}
OptionRow variants() {
    return {"", "--variants", V::Required, C::ChoiceList, {"letters", "digits", "questions"}};
}

// What a batch records, shared by mine and enqueue.
std::vector<OptionRow> recordedBatchOptions() {
    // A fresh vector on each call, so that mine and enqueue can each put their own rows before and
    // after it.
    return {
        {"-e", "--engines", V::Required, C::EngineList},
        text("-d", "--delay"),
        {"-l", "--long-tail"},
        text("", "--depth"),
        text("", "--max-keywords"),
        unique(),
        text("", "--include"),
        {"", "--include-all"},
        text("", "--exclude"),
        {"", "--input-encoding", V::Required, C::Choices, {"utf-8", "gbk"}},
        file("-i", "--input"),
        {"", "--no-counts"},
        quiet(),
        {"", "--skip-unencodable"},
        builtinProfiles(),
    };
}

std::vector<CommandRow> makeTable() {
    std::vector<OptionRow> mine = recordedBatchOptions();
    // Help and version come first in mine's rows, and so first in its completion.
    mine.insert(mine.begin(), {help(), {"-V", "--version"}});
    const std::vector<OptionRow> more = {
        format({"tsv", "csv", "jsonl", "xlsx"}),
        output(),
        overwriteOutput(),
        outputEncoding(),
        failures(),
        {"-r", "--resume"},
        overwrite(),
        {"", "--retry-failed"},
        {"", "--fold-chinese"},
        {"", "--no-roots"},
        {"", "--count-engine", V::Required, C::EngineList},
        {"", "--plan"},
        {"", "--dry-run"},
        text("", "--timeout"),
        {"", "--stop-when-blocked"},
        {"", "--dump-profiles"},
        {"", "--check-profile", V::Required, C::CheckProfile},
        sources(),
        variants(),
        text("", "--proxy"),
        file("", "--proxies"),
        text("", "--cooldown"),
        text("", "--max-tries"),
        text("", "--retire-after"),
        file("", "--stats"),
    };
    // The options only a single mine run has, after the recorded ones.
    mine.insert(mine.end(), more.begin(), more.end());

    // A shared batch mines the dropdown and its variants as one process does.
    std::vector<OptionRow> enqueue = recordedBatchOptions();
    enqueue.insert(enqueue.begin(), {help(), queue(), waitForServer()});
    // Sources and variants are appended so that an enqueued batch records them as mine would.
    enqueue.insert(enqueue.end(), {sources(), variants()});

    // The order here is the order of the command list and the completion. merge and roots pass
    // true, so their other words complete as files. help has no rows, so it gets no options line
    // in the script.
    return {
        {"mine", "[OPTIONS] [KEYWORD...]",
         "mine the seeds (the default: a first word that is no command is a seed)", mine},
        {"merge",
         "[OPTIONS] -o OUTPUT PART...",
         "the outputs of several runs as one file, duplicates dropped",
         {help(),
          unique(),
          format({"tsv", "csv", "jsonl", "xlsx"}),
          output(),
          overwriteOutput(),
          overwrite(),
          {"", "--fold-chinese"},
          quiet()},
         true},
        {"enqueue", "--queue URL [OPTIONS] [KEYWORD...]",
         "record a batch on a Redis server for workers to share", enqueue},
        {"work",
         "--queue URL [OPTIONS]",
         "mine units of a shared batch until it is done",
         {help(), queue(), text("", "--lease"), waitForServer(), text("", "--proxy"), quiet(),
          builtinProfiles()}},
        {"collect",
         "--queue URL -o OUTPUT [OPTIONS]",
         "write the rows of a shared batch once it is done",
         {help(), queue(), output(), overwriteOutput(), overwrite(),
          format({"tsv", "csv", "jsonl", "xlsx"}), outputEncoding(), failures(), quiet(),
          waitForServer(), builtinProfiles()}},
        {"roots",
         "[OPTIONS] -o OUTPUT PART...",
         "the root words of mined keywords, the keywords grouped under them",
         {help(),
          format({"xlsx", "csv", "jsonl"}),
          output(),
          text("", "--min-keywords"),
          file("", "--stop"),
          {"", "--fold-chinese"},
          file("", "--dict"),
          file("", "--dictionary"),
          quiet()},
         true},
        {"words",
         "[OPTIONS]",
         "cut lines of text into words, as roots cuts keywords",
         {help(), file("-i", "--input"), text("-d", "--delimiter"), file("", "--dict"),
          file("", "--dictionary")}},
        {"help", "[COMMAND]", "the help of sowmere-mine, or of one command", {}},
    };
}

// Folds ASCII capitals only. Every other byte, GBK ones included, passes through unchanged.
std::string lower(std::string_view word) {
    std::string text(word);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one word to another.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // The optimal string alignment distance: d[i][j] is the cost of turning the first i bytes of a
    // into the first j bytes of b. The first row and column count pure insertions and deletions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two swapped neighbours cost one edit. For "mrege" to "merge", at i=j=3 "re" matches
            // "er", so d[3][3] = d[1][1] + 1 = 1, and the shared "ge" keeps the total at 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// A near miss: one edit for a short name, two for a long one, so that few real seeds are one.
bool nearMiss(std::string_view word, std::string_view name) {
    // Longer words are never near misses, which also keeps the table small.
    if (word.size() > 16) return false;
    // The word is lowered but the name is not, so "Help" is 0 edits from "help". "mine" (4 bytes)
    // allows 1 edit and "enqueue" (7 bytes) allows 2.
    return editDistance(lower(word), name) <= (name.size() <= 5 ? 1U : 2U);
}

}  // namespace

const std::vector<CommandRow>& commandTable() {
    // A function-local static is built on the first call only, and C++ makes that first build
    // happen once even across threads.
    static const std::vector<CommandRow> table = makeTable();
    return table;
}

const CommandRow* findCommand(std::string_view name) {
    for (const CommandRow& command : commandTable()) {
        // An exact, case-sensitive match of the command name.
        if (command.name == name) return &command;
    }
    return nullptr;
}

const OptionRow* findOption(const CommandRow& command, std::string_view name) {
    for (const OptionRow& option : command.options) {
        // The empty check keeps an empty name from matching a row whose short or long name is
        // empty.
        if (!name.empty() && (option.shortName == name || option.longName == name)) return &option;
    }
    return nullptr;
}

std::string commandListText() {
    std::string text = "COMMANDS\n";
    for (const CommandRow& command : commandTable()) {
        std::string head = "  " + std::string(command.name) + " " + std::string(command.synopsis);
        text += head + "\n      " + std::string(command.summary) + "\n";
    }
    // --dump-profiles and --check-profile are options of mine, but they are listed here beside the
    // commands.
    text +=
        "  --dump-profiles [-o FILE]\n      write the built-in engine profiles as an engines.toml\n"
        "  --check-profile ENGINE PAGE [KEYWORD]\n"
        "      what one engine's profile finds in a saved page\n"
        "  Each command's own options: sowmere-mine COMMAND --help, or sowmere-mine help "
        "COMMAND.\n"
        "  A seed spelt like a command goes after --: sowmere-mine [OPTIONS] -- merge\n\n";
    return text;
}

std::optional<std::string> nearestCommand(std::string_view word) {
    if (word.empty()) return std::nullopt;
    for (char c : word) {
        // Only letters and "-" are allowed, so a word with digits, punctuation or non-ASCII bytes
        // is taken as a seed, never as a typo.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!letter) return std::nullopt;
    }
    for (const CommandRow& command : commandTable()) {
        // The first command within reach in table order wins, not the one with the fewest edits.
        if (nearMiss(word, command.name)) return std::string(command.name);
    }
    return std::nullopt;
}

// Returns an empty string on success. On a refusal it returns the reason and leaves `arguments`
// untouched, because the rewritten list only replaces them at the end.
std::string normaliseChoices(const CommandRow& command, std::vector<std::string>& arguments) {
    auto choiceOf = [](const OptionRow& option,
                       std::string_view word) -> std::optional<std::string> {
        // The asked word is lowered and the table's spelling is returned, so "ALL" comes back as
        // "all".
        const std::string asked = lower(word);
        for (std::string_view choice : option.choices) {
            if (asked == choice) return std::string(choice);
        }
        return std::nullopt;
    };
    std::vector<std::string> out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") {
            // "--" and every word after it are copied as they stand.
            out.insert(out.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i),
                       arguments.end());
            break;
        }
        // The name is the part before the first "=", or the whole word when it has none.
        const std::string name = word.substr(0, word.find('='));
        const OptionRow* option = findOption(command, name);
        // A single-dash word that is not itself an option, such as "-uall". It is tried as a short
        // name with a value attached.
        if (option == nullptr && word.size() > 2 && word[0] == '-' && word[1] != '-') {
            // "-uall": the short name with one of its choices attached.
            const OptionRow* attached = findOption(command, word.substr(0, 2));
            // Only the optional-value option is split this way. A required one such as "-d5" is
            // left for the parser.
            if (attached != nullptr && attached->value == OptionValue::Optional) {
                if (const auto choice = choiceOf(*attached, word.substr(2))) {
                    out.push_back(std::string(attached->longName) + "=" + *choice);
                    continue;
                }
            }
        }
        // The word carried "=" and its name part is an option. Example: "-u=ALL" becomes
        // "--unique=all", and "--output=x.tsv" is kept as "--output=x.tsv" because its value is no
        // choice.
        if (option != nullptr && name != word) {
            // "-u=all" as "--unique=all": the short name takes "=" as the long one does.
            const std::string value = word.substr(name.size() + 1);
            const auto choice = choiceOf(*option, value);
            out.push_back(std::string(option->longName) + "=" + (choice ? *choice : value));
            continue;
        }
        out.push_back(word);
        // An unknown word, a seed or a part file, is passed on as it is.
        if (option == nullptr) continue;
        // The value of an option that takes one is never read as an option itself.
        if (option->value == OptionValue::Required && i + 1 < arguments.size()) {
            // The next word is copied without being looked at, so in "-o -u" the "-u" is a file
            // name, not --unique.
            out.push_back(arguments[++i]);
        } else if (option->value == OptionValue::Optional && i + 1 < arguments.size()) {
            const std::string& next = arguments[i + 1];
            // "-u all" or "--unique ALL" becomes one word, "--unique=all", and the value word is
            // consumed.
            if (const auto choice = choiceOf(*option, next)) {
                out.back() = std::string(option->longName) + "=" + *choice;
                ++i;
                continue;
            }
            for (std::string_view choice : option->choices) {
                // A near miss of a choice is refused rather than mined as a seed. For "-u al",
                // "al" is one edit from "all", so the message reads "-u al: --unique takes engine
                // or all (...)". Any other next word is left for the next pass of the loop.
                if (!next.starts_with('-') && next.size() > 1 &&
                    editDistance(lower(next), choice) <= 1) {
                    std::string known;
                    for (std::string_view each : option->choices) {
                        known += (known.empty() ? "" : " or ") + std::string(each);
                    }
                    return word + " " + next + ": " + std::string(option->longName) + " takes " +
                           known + " (a seed or a file so named goes after --)";
                }
            }
        }
    }
    // Reached only when nothing was refused.
    arguments = std::move(out);
    return {};
}

}  // namespace sowmere::cli
