// sowmere-mine's command line: the options, checked and resolved.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/options/Filters.h"
#include "cli/options/OutputFormat.h"
#include "harvest/Engines.h"

namespace sowmere::cli {

enum class InputEncoding { Utf8, Gbk };
// How rows on standard output are encoded: UTF-8 text, as every tool on a pipe expects, or the
// format's own file bytes (the window's GBK export for tsv).
enum class OutputEncoding { Utf8, Gbk };

// What one invocation of the batch miner asks for, checked and resolved.
struct Options {
    // Indexes into the engine list the options were read against, in the window's slot order
    // whatever order they were given in.
    std::vector<std::size_t> engines;
    int delayMs = 1000;  // the window's delay box as it opens
    bool longTail = false;
    int depth = 1;
    long long maxKeywords = 0;  // 0: no cap
    bool unique = false;
    // --unique=all: a suggestion written for any engine is a repeat (implies `unique`).
    bool uniqueAll = false;
    // --include, --include-all and --exclude, the words read and normalised.
    KeywordFilters filters;
    bool filtersIncludeAll = false;  // as given, before the words are read
    // --fold-chinese: the filters and --unique compare traditional characters folded to
    // simplified (the filters' form does it once the words are read).
    bool foldChinese = false;
    std::vector<std::string> wordFiles;       // the files those words were read from
    OutputFormat format = OutputFormat::Tsv;  // -f, else the output's extension, else tsv
    // A workbook without the sheets of root words and groups (词根, 分组).
    bool noRoots = false;
    InputEncoding inputEncoding = InputEncoding::Utf8;
    OutputEncoding outputEncoding = OutputEncoding::Utf8;
    bool outputEncodingGiven = false;  // --output-encoding was given
    // Set once the output is known: the rows are shown as UTF-8 text with LF line ends
    // (standard output, a terminal) rather than written as the format's file bytes.
    bool rowsAsText = false;
    // Set on --resume of a csv or jsonl batch begun by an earlier version, whose columns came
    // and went with the options: its rows go on in the columns it began with.
    bool earlierColumns = false;
    std::vector<std::string> inputFiles;  // "-" is standard input
    std::vector<std::string> keywords;    // seeds given as arguments, in the locale's UTF-8
    std::string outputPath;               // empty: standard output
    std::string failuresPath;             // empty: standard error
    bool resume = false;
    // Mine again the units of a finished batch (or, with --resume, of the batch once resumed)
    // whose seed page or dropdown answer did not come or was a check page.
    bool retryFailed = false;
    // Start afresh over the output of an interrupted batch (its state file is there).
    bool overwrite = false;
    bool quiet = false;
    // A fetch is given up when the server sends nothing for this long.
    int timeoutSeconds = 60;
    // Seeds GBK cannot hold (and lines that are no text) are skipped with a warning each
    // rather than refused.
    bool skipUnencodable = false;
    // Stop the batch, as an interruption that --resume continues, at the first seed page that
    // asks for a human check.
    bool stopWhenBlocked = false;
    // The engine profiles: the built-in ones whatever file there is.
    bool builtinProfiles = false;
    // Not a batch: write the built-in profiles as a profile file (to -o, else standard output).
    bool dumpProfiles = false;
    // Not a batch run: the batch's requests and time counted and printed, nothing fetched or
    // written (--plan, --dry-run).
    bool plan = false;
    // Not a batch: ENGINE PAGE [KEYWORD], one engine's profile over a saved page.
    std::vector<std::string> checkProfile;
    // The sources mined (--sources): the result pages' related searches, the engines' search-box
    // dropdowns, or both.
    bool related = true;
    bool dropdown = false;
    // --variants as given: "letters", "digits", "questions" or "@FILE", in order.
    std::vector<std::string> variantNames;
    // What they expand to (GBK), filled once the files are read; asked of the dropdown after
    // each seed.
    std::vector<text::Text> variants;
    // No result page is fetched for a row's count; its count and withheld cells stay empty.
    bool noCounts = false;
    // --count-engine: the engine (an index into the engine list) whose result page counts the
    // dropdown's suggestions; none: each source's own where it has result pages.
    std::optional<std::size_t> countEngine;

    // The proxy pool: each proxy one client of the batch (none: the system's proxy, one client).
    std::vector<std::string> proxies;  // --proxy URL, in the order given
    std::string proxiesPath;           // --proxies FILE, one URL a line
    int maxTries = 4;                  // tries of a unit on blocked proxies
    int retireAfter = 3;               // fetches without answer in a row that retire a proxy
    std::chrono::milliseconds cooldownMin{60'000};
    std::chrono::milliseconds cooldownMax{1'800'000};
    std::string statsPath;  // --stats FILE: the pool's statistics as JSON

    // The command line a new batch records in its state, for --resume alone to run again.
    std::vector<std::string> recordedCommand;
};

// The result of reading the command line: either options to run with, or an exit status with
// what to print (the help or the version on standard output, a usage error on standard error).
struct ParsedCommandLine {
    bool run = false;
    // enqueue's own options: the shared batch's address and the patience with its server.
    std::string queueUrl;
    std::string waitForServer;
    int exitStatus = 0;
    std::string out;
    std::string err;
    Options options;
};

inline constexpr int kExitFinished = 0;
inline constexpr int kExitFailed = 1;  // the output could not be written part-way
inline constexpr int kExitUsage = 2;
// The batch finished, but not one seed page this run asked for could be mined: each failed to
// come (no connection, a dead or silent proxy, a time limit, an HTTP error) or was a check page.
inline constexpr int kExitNothingFetched = 3;
// The proxy pool stopped the batch: every proxy retired, or every one cooling down with
// --stop-when-blocked. --resume continues it, with these proxies or others.
inline constexpr int kExitProxiesExhausted = 5;
inline constexpr int kExitInterrupted = 130;

// The two commands that read a batch's options: mine it here, or record it on a Redis server for
// workers to share (with its own help, and the options a shared batch records).
enum class BatchCommand { Mine, Enqueue };

ParsedCommandLine parseCommandLine(int argc, const char* const* argv,
                                   const std::vector<harvest::NamedProfile>& engines,
                                   BatchCommand command = BatchCommand::Mine);

// "1 keyword", "2 keywords": a count and its noun, plural (`plural`, else noun + "s") unless one.
std::string counted(long long n, const std::string& noun, const std::string& plural = {});

// --unique's value: "engine" (also the flag given bare) or "all"; otherwise what is wrong.
std::string checkUniqueScope(std::string& value);

// Where an engine comes in the batch: by its window slot, and the engines a profile file adds
// (no slot) after the window's, in the order of the list.
bool minedBefore(const std::vector<harvest::NamedProfile>& engines, std::size_t a, std::size_t b);

}  // namespace sowmere::cli
