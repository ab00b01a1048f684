/*
 * Declares the command line of the batch, or of its enqueue command, with CLI11 and turns it into
 * Options. parseCommandLine declares three groups of options, which write either straight into
 * Options or into an AskedOptions record of raw values, then parses and runs four resolve steps in
 * a fixed order: engines, sources and filters, files, pool. Each step reads what the steps before
 * it filled, and the first refusal ends with the usage status and one message. Help and version
 * requests come back as text with CLI11's exit status instead of a run.
 */
#include "cli/options/Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_set>

#include "cli/options/BatchFields.h"
#include "cli/options/CommandTable.h"
#include "cli/options/OptionChecks.h"
#include "cli/options/ProxyList.h"
#include "segment/Dictionary.h"

namespace sowmere::cli {
namespace {

constexpr const char* kName = "sowmere-mine";

// Help that reads like a manual page: synopsis first, then what the command does, the options
// as the parser knows them (so they cannot drift from it), and the exit statuses.
class ManualFormatter final : public CLI::Formatter {
public:
    // The command picks the synopsis make_usage prints.
    explicit ManualFormatter(BatchCommand command) : m_command(command) {}
    // Ignores the app and name CLI11 passes: enqueue gets its own two forms, every other command
    // the batch's four forms followed by the command list.
    std::string make_usage(const CLI::App*, std::string) const override {
        if (m_command == BatchCommand::Enqueue) {
            return std::string("SYNOPSIS\n  ") + kName +
                   " enqueue --queue URL [OPTIONS] [KEYWORD...]\n  " + kName +
                   " enqueue --queue URL [OPTIONS] -i FILE [-i FILE...]\n\n";
        }
        return std::string("SYNOPSIS\n  ") + kName + " [OPTIONS] [KEYWORD...]\n  " + kName +
               " [OPTIONS] -i FILE [-i FILE...] [-o OUTPUT]\n  " + kName +
               " --resume -o OUTPUT [OPTIONS] [-i FILE...]\n  " + kName +
               " COMMAND [OPTIONS] ...\n\n" + commandListText();
    }
    // Puts the app's name and description under a NAME heading, as a manual page's first section.
    std::string make_description(const CLI::App* app) const override {
        return std::string("NAME\n  ") + app->get_name() + " - " + app->get_description() + "\n\n";
    }

private:
    BatchCommand m_command;
};

const char* kEnqueueDescription = "record a batch on a Redis server for workers to share";

const char* kEnqueueFooter =
    "DESCRIPTION\n"
    "  Records the batch's options and seeds (read as sowmere-mine reads them) on the Redis\n"
    "  server of URL, redis://HOST[:PORT][/DB]/NAME, for sowmere-mine work to mine on any\n"
    "  machine and sowmere-mine collect to write once it is done. A shared batch mines the\n"
    "  related searches; a batch of the same name is never replaced.\n"
    "\n"
    "SEE ALSO\n"
    "  sowmere-mine work --help, sowmere-mine collect --help, sowmere-mine(1)\n";

const char* kDescription = "mine search keywords from Chinese web-search engines in batches";

// The batch help's footer, printed after the options. The parser checks none of its text, so it
// has to be edited by hand when a rule it states (formats, filters, the pool, exit statuses)
// changes.
const char* kFooter =
    "DESCRIPTION\n"
    "  Mines every seed keyword on every chosen engine, as the window's mining run does, and\n"
    "  streams one row per suggestion to OUTPUT (standard output without -o). Seeds come from\n"
    "  the KEYWORD arguments and from each -i FILE (\"-\" is standard input), one per line\n"
    "  (LF, CR LF or CR), blanks around a seed trimmed, blank lines skipped; with neither,\n"
    "  from standard input. A seed GBK cannot hold is refused with its line, nothing fetched,\n"
    "  unless --skip-unencodable. A keyword is mined at most once per engine in one batch.\n"
    "\n"
    "  OUTPUT's extension picks the format: .tsv the window's export (GBK, CR LF), .csv\n"
    "  UTF-8 with a byte-order mark, .jsonl JSON Lines, .xlsx a workbook. -f may only agree\n"
    "  with it, and names the format of an OUTPUT without an extension (default tsv); any\n"
    "  other extension is refused. An OUTPUT that holds something is never written over:\n"
    "  --overwrite (or -O OUTPUT) replaces it, --resume continues an interrupted batch. A\n"
    "  regular file is locked for the batch and resumable: its state is kept in\n"
    "  OUTPUT.sowmere-mine-state until the batch finishes. A device (/dev/null) or a FIFO is\n"
    "  written as it is, never truncated, and cannot be resumed. Rows on standard output, a\n"
    "  terminal or a pipe, are UTF-8 text (tsv with LF line ends) unless --output-encoding\n"
    "  gbk; the window's GBK export is a .tsv file named with -o.\n"
    "\n"
    "  Failure lines go to standard error, or to --failures FILE, each with its kind:\n"
    "  keyword-missing (the page did not mention the seed), fetch-failed and why (connection,\n"
    "  proxy, time-out, HTTP error), blocked (a check page), pattern-failed. On a terminal a\n"
    "  progress line is kept up to date on standard error. SIGINT or SIGTERM stops at once,\n"
    "  giving up the fetch in progress; --resume with the same arguments continues the batch.\n"
    "\n"
    "FILTERS AND DUPLICATES\n"
    "  --include and --exclude test each suggestion before its count is fetched; words and\n"
    "  suggestions are compared normalised: full-width letters, digits and signs as ASCII, A-Z\n"
    "  as a-z, runs of blanks as one, none at the ends. --unique drops repeats so compared.\n"
    "  With --fold-chinese both also compare traditional characters folded to simplified.\n"
    "\n"

    "PROXY POOL\n"
    "  With --proxies FILE or --proxy URL each proxy is one client of the batch, fetching at\n"
    "  most one page of an engine per delay; the output is the one a single client writes. A\n"
    "  blocked page (the engine's marker, HTTP 403/429/503, a redirect to its check page) cools\n"
    "  that proxy down for the engine and the keyword is tried on another. A proxy's own\n"
    "  error (HTTP 407/502/504) counts as no answer; --retire-after K such in a row retire it.\n"
    "  Keep passwords out of the command line, where any user sees them in ps: write\n"
    "  user:password@ in the --proxies FILE (readable by you alone), or give --proxy\n"
    "  http://user@host:port and the password in SOWMERE_PROXY_PASSWORD. Messages and the\n"
    "  statistics show every proxy without its password.\n"
    "\n"
    "ENGINE PROFILES\n"
    "  What sets each engine apart is read from engines.toml beside the program, else from\n"
    "  $XDG_CONFIG_HOME/sowmere/engines.toml (~/.config/sowmere/), else built in. A file may\n"
    "  replace some engines and add new ones (mined by name). A file with a fault is an error\n"
    "  (status 2) naming its line and field, unless --builtin-profiles. --dump-profiles writes\n"
    "  the built-ins to start from; --check-profile shows what a profile finds in a saved page.\n"
    "\n"
    "EXIT STATUS\n"
    "  0 the batch finished (failure lines included), 1 the output could not be written\n"
    "  part-way, 2 bad usage (nothing written), 3 the batch finished but no seed page could\n"
    "  be mined (every one failed to come or was a check page), 5 the proxy pool stopped it\n"
    "  (every proxy retired, or cooling with --stop-when-blocked), 130 interrupted.\n"
    "\n"
    "ENVIRONMENT\n"
    "  http_proxy, https_proxy, all_proxy, no_proxy: the proxy for the engines' pages.\n"
    "  SOWMERE_PROXY_PASSWORD: the password of a --proxy URL that names a user without one.\n"
    "  XDG_CONFIG_HOME: where sowmere/engines.toml is looked for. COLUMNS: the progress line's\n"
    "  width when the terminal does not tell it. TMPDIR: where the queue of keywords waits\n"
    "  (/var/tmp, else /tmp, when unset).\n"
    "\n"
    "SEE ALSO\n"
    "  sowmere-mine(1)\n";

// The options as given, before they are checked and resolved into Options.
struct AskedOptions {
    // Holds "baidu" unless --engines is given; resolveEngines looks each name up in any letter
    // case.
    std::vector<std::string> engineNames{"baidu"};
    // Empty when --unique is absent; checkUniqueScope turns the bare flag into "engine", so only
    // "", "engine" or "all" reach resolveSourcesAndFilters.
    std::string uniqueScope;
    // Raw --include arguments; one that starts with '@' also has its path recorded in
    // Options::wordFiles.
    std::vector<std::string> includeWords;
    std::vector<std::string> excludeWords;
    // Holds "related" unless --sources is given; resolveSourcesAndFilters turns the list into
    // Options::related and Options::dropdown.
    std::vector<std::string> sources{"related"};
    // Empty when --count-engine is not given, which leaves Options::countEngine unset.
    std::string countEngine;
    // Raw MIN[,MAX] text, parsed by resolvePool; when it is empty, Options' cool-down values stay
    // as they are.
    std::string cooldown;
    // Non-empty only when -O was given; resolveFiles moves it into outputPath and sets overwrite.
    std::string overwriteOutput;  // -O OUTPUT: -o OUTPUT --overwrite
    // Kept so resolveFiles can ask whether -f was given at all (count() > 0), since
    // Options::format holds a value either way.
    CLI::Option* formatOption = nullptr;
    // Kept for the same reason: --output-encoding given, even as utf-8, is refused for any format
    // but tsv.
    CLI::Option* outputEncodingOption = nullptr;
};

// An option of the batch's field table (BatchFields.h): its names and help, and its value held
// to the field's range.
template <typename T>
CLI::Option* addField(CLI::App& app, std::string_view longName, T& into) {
    // Names and help come from the field table, so the option's spellings follow the table; a
    // field with a range also gets the wholeNumber check, so an out-of-range value fails the parse
    // itself.
    const BatchField& field = batchField(longName);
    CLI::Option* option = app.add_option(std::string(field.names), into, std::string(field.help));
    if (field.range) option->check(inRange(*field.range));
    return option;
}

// The flag form of addField: names and help from the table, with no range check.
template <typename T>
CLI::Option* addFlag(CLI::App& app, std::string_view longName, T& into) {
    const BatchField& field = batchField(longName);
    return app.add_flag(std::string(field.names), into, std::string(field.help));
}

// What is mined and how: the engines, pacing, depth, cap, repeats, filters and formats. The
// options are declared in the order the help lists them.
void declareMiningOptions(CLI::App& app, Options& o, AskedOptions& asked,
                          const std::string& engineList) {
    // Fills the table's "{engines}" placeholder (9 characters) with the known engines' names,
    // joined by commas.
    std::string enginesHelp(batchField("--engines").help);
    enginesHelp.replace(enginesHelp.find("{engines}"), 9, engineList);
    // Comma-split, and allow_extra_args(false) so "--engines a,b word" leaves word as a seed
    // rather than a third engine name.
    app.add_option(std::string(batchField("--engines").names), asked.engineNames, enginesHelp)
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("NAMES");
    addField(app, "--delay", o.delayMs)->option_text("MS");
    addFlag(app, "--long-tail", o.longTail);
    addField(app, "--depth", o.depth)->option_text("N");
    addField(app, "--max-keywords", o.maxKeywords)->option_text("K");
    // Given bare, the flag's value reaches checkUniqueScope as "true" and becomes "engine";
    // "--unique=all" widens the scope.
    addFlag(app, "--unique", asked.uniqueScope)
        ->transform(CLI::Validator(checkUniqueScope, "", ""))
        ->option_text("[=engine|all]");
    // One WORDS value per --include, so the words that follow it stay seeds.
    addField(app, "--include", asked.includeWords)->allow_extra_args(false)->type_name("WORDS");
    addFlag(app, "--include-all", o.filtersIncludeAll);
    addField(app, "--exclude", asked.excludeWords)->allow_extra_args(false)->type_name("WORDS");
    addFlag(app, "--fold-chinese", o.foldChinese);
    // formatChoice rewrites the format's name into its enumeration's number before CLI11 stores it
    // in o.format.
    asked.formatOption =
        addField(app, "--format", o.format)->transform(formatChoice())->option_text("FORMAT");
    app.add_flag("--no-roots", o.noRoots,
                 "a workbook (xlsx) without its sheets of root words (词根) and groups (分组)");
    // oneOf turns "utf-8", "utf8" or "gbk", in any letter case, into InputEncoding's number, which
    // CLI11 then stores.
    app.add_option("--input-encoding", o.inputEncoding, "seed files in utf-8 (default) or gbk")
        ->transform(oneOf<InputEncoding>({{"utf-8", InputEncoding::Utf8},
                                          {"utf8", InputEncoding::Utf8},
                                          {"gbk", InputEncoding::Gbk}}))
        ->option_text("ENC");
    asked.outputEncodingOption =
        app.add_option("--output-encoding", o.outputEncoding,
                       "tsv rows on standard output in utf-8 (default, on a terminal or a pipe) "
                       "or gbk (the window's export bytes); a file named with -o keeps its "
                       "format's encoding")
            ->transform(oneOf<OutputEncoding>({{"utf-8", OutputEncoding::Utf8},
                                               {"utf8", OutputEncoding::Utf8},
                                               {"gbk", OutputEncoding::Gbk}}))
            ->option_text("ENC");
}

// The files read and written, and the modes that are not a batch.
void declareFileOptions(CLI::App& app, Options& o, AskedOptions& asked) {
    // One FILE per -i (allow_extra_args(false)); repeated -i options add to the list.
    app.add_option("-i,--input", o.inputFiles, "read seeds from FILE, one per line (- for stdin)")
        ->type_name("FILE")
        ->allow_extra_args(false);
    app.add_option("-o,--output", o.outputPath,
                   "write the rows to OUTPUT instead of stdout (\"-\": stdout; a device or a FIFO "
                   "is written as it is, with no --resume)")
        ->type_name("OUTPUT");
    // Held apart from -o so resolveFiles can refuse -O together with -o.
    app.add_option("-O", asked.overwriteOutput, "the same as -o OUTPUT --overwrite")
        ->type_name("OUTPUT");
    app.add_option("--failures", o.failuresPath, "write the failure lines to FILE, not stderr")
        ->type_name("FILE");
    // resolveFiles refuses --resume without -o, and together with --overwrite.
    app.add_flag("-r,--resume", o.resume, "continue the interrupted batch of OUTPUT");
    app.add_flag("--retry-failed", o.retryFailed,
                 "mine again the units of OUTPUT's batch whose page did not come or was a check "
                 "page (fetch-failed, blocked), adding their rows to OUTPUT; then count again "
                 "its rows whose count failed (through the proxies in turn when given), "
                 "mending them in place");
    app.add_flag("--overwrite", o.overwrite,
                 "replace an output that holds something: a finished result, or an interrupted "
                 "batch's (its state dropped)");
    // --dry-run is a second name for --plan; both set the same field.
    app.add_flag("--plan,--dry-run", o.plan,
                 "print what the batch would ask (seed pages, dropdown asks, count pages) and "
                 "how long its waits take; fetch nothing, write nothing");
    app.add_flag("-q,--quiet", o.quiet, "no progress line and no summary line");
    addField(app, "--timeout", o.timeoutSeconds)->option_text("S");
    app.add_flag("--skip-unencodable", o.skipUnencodable,
                 "skip seeds GBK cannot hold, with a warning each, instead of refusing the batch");
    app.add_flag("--stop-when-blocked", o.stopWhenBlocked,
                 "stop the batch, as an interruption --resume continues, at the first seed page "
                 "with an engine's blocked marker");
    app.add_flag("--builtin-profiles", o.builtinProfiles,
                 "mine with the built-in engine profiles, ignoring any engines.toml");
    app.add_flag("--dump-profiles", o.dumpProfiles,
                 "write the built-in engine profiles as an engines.toml (to -o, else stdout) and "
                 "exit");
    // Takes two or three values, ENGINE and PAGE with KEYWORD optional; a non-empty checkProfile
    // also makes resolveFiles skip choosing the output format.
    app.add_option("--check-profile", o.checkProfile,
                   "run one engine's profile over a saved result page (UTF-8) and print what the "
                   "harvest sees: keyword, blocks, suggestions, count and notice (a saved "
                   "dropdown answer, not markup: its suggestions); fetches nothing")
        ->expected(2, 3)
        ->allow_extra_args(false)
        ->option_text("ENGINE PAGE [KEYWORD]");
}

// The sources, the variants, the counts and the proxy pool; then the seeds.
void declareSourceAndPoolOptions(CLI::App& app, Options& o, AskedOptions& asked) {
    // Each comma-split name must be related or dropdown, else the parse itself refuses it.
    addField(app, "--sources", asked.sources)
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::IsMember({"related", "dropdown"}))
        ->type_name("LIST");
    // Resolved later: any --variants need the dropdown source.
    addField(app, "--variants", o.variantNames)
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("LIST");
    addFlag(app, "--no-counts", o.noCounts);
    addField(app, "--count-engine", asked.countEngine)->type_name("ENGINE");
    // Repeatable; resolvePool checks each URL after the parse.
    app.add_option("--proxy", o.proxies,
                   "mine through this proxy as one client of a pool (repeatable): http://, "
                   "https:// or socks5h://, with user@ if need be (the password from "
                   "SOWMERE_PROXY_PASSWORD, kept out of ps)")
        ->type_name("URL")
        ->allow_extra_args(false);
    app.add_option("--proxies", o.proxiesPath,
                   "a pool of proxies, one URL a line (# comments); each paces itself")
        ->type_name("FILE");
    // Kept as text, since MIN may carry a fraction and MAX is optional.
    app.add_option("--cooldown", asked.cooldown,
                   "a blocked proxy rests MIN seconds from that engine, doubling to MAX (default "
                   "60,1800)")
        ->option_text("MIN[,MAX]");
    addField(app, "--max-tries", o.maxTries)->option_text("N");
    addField(app, "--retire-after", o.retireAfter)->option_text("K");
    app.add_option("--stats", o.statsPath,
                   "write the pool's statistics per proxy as JSON when the batch ends, over "
                   "all its runs (- for standard output); never one of the batch's own files")
        ->type_name("FILE");
    // The positional seeds: whatever no option takes.
    app.add_option("keywords", o.keywords, "seed keywords")->type_name("KEYWORD");
}

// The engine a name means, in any letter case ("Baidu" and "BAIDU" name baidu); none when no
// engine has it.
std::optional<std::size_t> findEngine(const std::vector<harvest::NamedProfile>& engines,
                                      std::string name) {
    // Folds only A-Z, so names are matched case-blind in ASCII alone.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto found =
        std::find_if(engines.begin(), engines.end(), [&](const auto& e) { return e.name == name; });
    if (found == engines.end()) return std::nullopt;
    // The engine's index in `engines`, which is what Options::engines and Options::countEngine
    // hold.
    return static_cast<std::size_t>(found - engines.begin());
}

// The engines named, in the window's slot order, each once; refused, saying why, when they
// cannot be.
Refusal resolveEngines(Options& o, const AskedOptions& asked,
                       const std::vector<harvest::NamedProfile>& engines,
                       const std::string& engineList) {
    // The first unknown name refuses the whole list, and the message lists every known name.
    for (const std::string& name : asked.engineNames) {
        const std::optional<std::size_t> found = findEngine(engines, name);
        if (!found) return "unknown engine '" + name + "' (known: " + engineList + ")";
        o.engines.push_back(*found);
    }
    // The window's order: by slot, each engine once.
    std::sort(o.engines.begin(), o.engines.end(),
              [&](std::size_t a, std::size_t b) { return minedBefore(engines, a, b); });
    o.engines.erase(std::unique(o.engines.begin(), o.engines.end()), o.engines.end());
    // Reached when the parsed name list holds no name.
    if (o.engines.empty()) return "no engine given";
    return {};
}

// The sources, the --unique scope and the filters' words; refused, saying why, when they cannot be.
Refusal resolveSourcesAndFilters(Options& o, const AskedOptions& asked,
                                 const std::vector<harvest::NamedProfile>& engines) {
    // Either source may be on, or both; --sources' IsMember check leaves no other names.
    o.related =
        std::find(asked.sources.begin(), asked.sources.end(), "related") != asked.sources.end();
    o.dropdown =
        std::find(asked.sources.begin(), asked.sources.end(), "dropdown") != asked.sources.end();
    // Related searches come from a result page, so every engine given must have one, not just one
    // of them.
    if (o.related) {
        for (std::size_t e : o.engines) {
            if (!engines[e].profile.hasResultPage()) {
                return engines[e].name +
                       " has no result page, so no related searches: ask its dropdown alone "
                       "(--sources dropdown)";
            }
        }
    }
    // --variants are asked of the dropdown alone, so without that source they would do nothing.
    if (!o.dropdown && !o.variantNames.empty()) {
        return "--variants are asked of the dropdown: add --sources related,dropdown";
    }
    if (o.dropdown) {
        // One engine with a dropdown is enough; the others mine related searches only.
        const bool any = std::any_of(o.engines.begin(), o.engines.end(),
                                     [&](std::size_t e) { return engines[e].profile.dropdown; });
        if (!any) return "none of the engines given has a dropdown source";
    }
    // Checked in this order: a known engine, one with a result page, the dropdown source on,
    // --no-counts absent; only then is its index stored.
    if (!asked.countEngine.empty()) {
        const std::optional<std::size_t> counting = findEngine(engines, asked.countEngine);
        if (!counting) return "--count-engine: unknown engine '" + asked.countEngine + "'";
        if (!engines[*counting].profile.hasResultPage()) {
            return "--count-engine: " + engines[*counting].name +
                   " has no result page to count on; name an engine with one";
        }
        if (!o.dropdown) {
            return "--count-engine counts the dropdown's suggestions: add --sources dropdown";
        }
        if (o.noCounts) return "--no-counts and --count-engine: give one";
        o.countEngine = counting;
    }

    // uniqueAll implies unique; an empty scope leaves both false.
    o.unique = !asked.uniqueScope.empty();
    o.uniqueAll = asked.uniqueScope == "all";
    // Default-constructed, the form only normalises; with --fold-chinese it loads the conversion,
    // whose DictionaryError becomes a refusal here instead of escaping the parse.
    KeywordForm form;
    if (o.foldChinese) {
        try {
            form = KeywordForm::foldingChinese();
        } catch (const segment::DictionaryError& e) {
            return "--fold-chinese: " + e.describe();
        }
    }
    // Index 0 holds the --include words, index 1 the --exclude words, each read through the same
    // form the filters later compare with.
    std::vector<text::Text> words[2];
    for (int list = 0; list < 2; ++list) {
        // One set per list, so a word given to both --include and --exclude is kept in each.
        std::unordered_set<text::Text> seen;  // each word once, however long the lists
        for (const std::string& argument : list == 0 ? asked.includeWords : asked.excludeWords) {
            // The path is recorded without its '@', while readFilterWords gets the whole argument.
            if (argument.starts_with('@')) o.wordFiles.push_back(argument.substr(1));
            auto read = readFilterWords(argument, o.inputEncoding == InputEncoding::Gbk, form);
            if (!read) return "cannot read the words of " + argument + ": " + read.refusal().why();
            for (text::Text& word : *read) {
                // Keeps the first copy of each word as readFilterWords returned it, in the order
                // given.
                if (seen.insert(word).second) words[list].push_back(std::move(word));
            }
        }
    }
    // --include-all with no words to include has nothing to require.
    if (o.filtersIncludeAll && words[0].empty()) {
        return "--include-all needs the words of --include";
    }
    // The form moves into the filters, so their comparisons use the same conversion the words were
    // read with.
    o.filters = KeywordFilters(std::move(words[0]), o.filtersIncludeAll, std::move(words[1]),
                               std::move(form));
    return {};
}

// The output, its format and the failures' file; refused, saying why, when they do not fit
// together.
Refusal resolveFiles(Options& o, const AskedOptions& asked) {
    // -O is -o plus --overwrite, so both naming the output is refused, even when they agree.
    if (!asked.overwriteOutput.empty()) {
        if (!o.outputPath.empty()) return "-O names the output and so does -o: give one";
        o.outputPath = asked.overwriteOutput;
        o.overwrite = true;
    }
    // "-o -" is standard output, as everywhere on the command line.
    if (o.outputPath == "-") o.outputPath.clear();
    if (o.resume && o.outputPath.empty()) {
        return "--resume needs the output file of the batch (-o OUTPUT)";
    }
    if (o.resume && o.overwrite) {
        return "--resume continues a batch and --overwrite starts it afresh: give one";
    }
    // The output's extension names its format; -f may say the same, not otherwise. The profile
    // commands write no rows, and a state file's name is refused as such further on.
    if (o.checkProfile.empty() && !o.dumpProfiles &&
        !std::string_view(o.outputPath).ends_with(".sowmere-mine-state")) {
        // -f is passed only when given, so the extension alone decides otherwise; outputFormatOf
        // refuses a disagreement or an extension outside the four formats listed.
        const auto chosen = outputFormatOf(
            o.outputPath,
            asked.formatOption->count() > 0 ? std::optional<OutputFormat>(o.format) : std::nullopt,
            {OutputFormat::Tsv, OutputFormat::Csv, OutputFormat::Jsonl, OutputFormat::Xlsx});
        if (!chosen) return chosen.refusal();
        // Empty when neither the extension nor -f names a format, as with standard output: tsv
        // then.
        o.format = chosen->value_or(OutputFormat::Tsv);
    }
    o.outputEncodingGiven = asked.outputEncodingOption->count() > 0;
    // Only tsv rows can change encoding; csv, jsonl and xlsx are refused even with
    // --output-encoding utf-8.
    if (o.outputEncodingGiven && o.format != OutputFormat::Tsv) {
        return std::string("--output-encoding is that of tsv rows; ") + formatName(o.format) +
               " is UTF-8 wherever it goes";
    }
    // A workbook needs a file; the profile commands are let through because they write no rows.
    if (o.format == OutputFormat::Xlsx && o.outputPath.empty() && o.checkProfile.empty() &&
        !o.dumpProfiles) {
        return "-f xlsx writes a workbook file: give it with -o FILE (a workbook is "
               "not written to standard output)";
    }
    // The two paths are compared as written.
    if (!o.outputPath.empty() && o.outputPath == o.failuresPath) {
        return "--failures and -o name the same file";
    }
    // --retry-failed works on an existing batch's output, so like --resume it needs -o and cannot
    // go with --overwrite.
    if (o.retryFailed && o.outputPath.empty()) {
        return "--retry-failed needs the output file of the batch (-o OUTPUT)";
    }
    if (o.retryFailed && o.overwrite) {
        return "--retry-failed adds to a batch and --overwrite starts it afresh: give one";
    }
    // A finished workbook cannot take more rows, so the refusal points to jsonl and a later merge.
    if (o.retryFailed && o.format == OutputFormat::Xlsx) {
        return "--retry-failed adds rows to the batch's output, which a finished workbook "
               "cannot take: mine the batch with -f jsonl and retry that (sowmere-mine merge -f "
               "xlsx then makes the workbook)";
    }
    return {};
}

// The pool's proxies, cool-down and statistics; refused, saying why, when they cannot be had.
Refusal resolvePool(Options& o, const AskedOptions& asked) {
    // The first faulty URL refuses the batch; the message names the proxy through proxyLabel
    // instead of the raw URL.
    for (const std::string& proxy : o.proxies) {
        if (const Refusal problem = proxyUrlProblem(proxy)) {
            return "--proxy " + proxyLabel(proxy) + ": " + problem.why();
        }
    }
    if (!asked.cooldown.empty()) {
        // Seconds, with a fraction if need be: MIN, or MIN,MAX with MAX no less than MIN.
        auto seconds = [](const std::string& text, std::chrono::milliseconds& into) {
            std::size_t used = 0;
            double value = 0;
            try {
                value = std::stod(text, &used);
            } catch (const std::exception&) {
                return false;
            }
            if (used != text.size() || !std::isfinite(value) || value < 0.001 || value > 86400) {
                return false;
            }
            into = std::chrono::milliseconds(std::llround(value * 1000));
            return true;
        };
        const auto comma = asked.cooldown.find(',');
        // With MIN alone, MAX is raised to MIN when smaller and otherwise kept: if MAX holds 1800
        // s, "120" keeps it and "3600" makes MAX 3600 s. With a comma both halves are parsed and
        // MIN must not exceed MAX, so "60,30" is refused.
        const bool ok = seconds(asked.cooldown.substr(0, comma), o.cooldownMin) &&
                        (comma == std::string::npos
                             ? (o.cooldownMax = std::max(o.cooldownMax, o.cooldownMin), true)
                             : seconds(asked.cooldown.substr(comma + 1), o.cooldownMax)) &&
                        o.cooldownMin <= o.cooldownMax;
        if (!ok) {
            return "--cooldown " + asked.cooldown +
                   ": seconds MIN or MIN,MAX (0.001 to 86400, MIN no more than MAX)";
        }
    }
    // The statistics are per proxy, so without a pool there is nothing to write.
    if (!o.statsPath.empty() && o.proxies.empty() && o.proxiesPath.empty()) {
        return "--stats tells of a proxy pool: give --proxies FILE or --proxy URL";
    }
    return {};
}

}  // namespace

// counted(1, "seed") is "1 seed", counted(3, "seed") is "3 seeds", counted(2, "proxy", "proxies")
// is "2 proxies".
std::string counted(long long n, const std::string& noun, const std::string& plural) {
    return std::to_string(n) + " " + (n == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

// Used as a transform, so rewriting `value` changes what CLI11 stores: a bare --unique reaches
// here as "true" and is stored as "engine".
std::string checkUniqueScope(std::string& value) {
    if (value == "true") value = "engine";  // the flag given bare
    if (value == "engine" || value == "all") return {};
    return "the scope is engine or all, not '" + value + "'";
}

bool minedBefore(const std::vector<harvest::NamedProfile>& engines, std::size_t a, std::size_t b) {
    // A negative slot places the engine after every engine with a slot.
    auto place = [&](std::size_t e) { return engines[e].slot < 0 ? 1 << 30 : engines[e].slot; };
    // Equal places fall back to the index, keeping the order strict. Slots {2, -1, 0} for indices
    // 0, 1, 2 give the order 2, 0, 1.
    return place(a) != place(b) ? place(a) < place(b) : a < b;
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv,
                                   const std::vector<harvest::NamedProfile>& engines,
                                   BatchCommand command) {
    ParsedCommandLine parsed;
    Options& o = parsed.options;

    // The known engines' names, comma-joined, for --engines' help and the unknown-engine message.
    std::string engineList;
    for (const auto& engine : engines) {
        engineList += (engineList.empty() ? "" : ",") + engine.name;
    }

    const bool enqueue = command == BatchCommand::Enqueue;
    CLI::App app(enqueue ? kEnqueueDescription : kDescription,
                 enqueue ? std::string(kName) + " enqueue" : std::string(kName));
    app.formatter(std::make_shared<ManualFormatter>(command));
    app.footer(enqueue ? kEnqueueFooter : kFooter);
    // Widens the option column to 26 characters.
    app.get_formatter()->column_width(26);
    // The enqueue command adds its server options and has no --version; the batch alone gets -V.
    if (enqueue) {
        app.add_option("--queue", parsed.queueUrl, "the batch, redis://HOST[:PORT][/DB]/NAME")
            ->type_name("URL");
        app.add_option("--wait-for-server", parsed.waitForServer,
                       "seconds to wait for a server that is away, restarting or busy (default "
                       "60)")
            ->type_name("S");
    } else {
        app.set_version_flag("-V,--version", std::string(kName) + " " + SOWMERE_VERSION);
    }

    AskedOptions asked;
    declareMiningOptions(app, o, asked, engineList);
    declareFileOptions(app, o, asked);
    declareSourceAndPoolOptions(app, o, asked);
    if (enqueue) {
        // Read as a batch's, so that those a shared batch does not take are refused by name;
        // its help lists those it records.
        const CommandRow& row = *findCommand("enqueue");
        // An option stays in the help when any of its long names is in the enqueue row; the rest
        // go to the empty group, which CLI11 leaves out of the help but still parses.
        for (CLI::Option* option : app.get_options()) {
            if (option->get_positional()) continue;
            bool listed = false;
            for (const std::string& each : option->get_lnames()) {
                listed = listed || findOption(row, "--" + each) != nullptr;
            }
            if (!listed) option->group("");
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        std::ostringstream out;
        std::ostringstream err;
        // CLI11 throws Success for --help and --version; app.exit writes their text to `out` and
        // gives the exit status, and no run follows.
        parsed.exitStatus = app.exit(e, out, err);
        parsed.out = out.str();
        return parsed;
    } catch (const CLI::ParseError& e) {
        // Any other parse error is bad usage, worded through plainError.
        parsed.exitStatus = kExitUsage;
        parsed.err = std::string(kName) + ": " + plainError(e) + " (see --help)\n";
        return parsed;
    }

    // Returns a copy of parsed, with the usage status and the message set.
    auto usageError = [&](const std::string& message) {
        parsed.exitStatus = kExitUsage;
        parsed.err = std::string(kName) + ": " + message + "\n";
        return parsed;
    };

    // In order, each step only once those before it have passed.
    Refusal refused = resolveEngines(o, asked, engines, engineList);
    // resolveSourcesAndFilters reads the engines the first step chose, and resolveFiles reads
    // inputEncoding-independent fields only after the filters are built; a refusal skips every
    // step after it.
    if (!refused) refused = resolveSourcesAndFilters(o, asked, engines);
    if (!refused) refused = resolveFiles(o, asked);
    if (!refused) refused = resolvePool(o, asked);
    if (refused) return usageError(refused.why());
    // Reached only when all four steps returned no refusal.
    parsed.run = true;
    return parsed;
}

}  // namespace sowmere::cli
