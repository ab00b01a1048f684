// The command line's grammar through the executable: the command named by the first word and
// the near misses refused, one spelling of --unique's scope in every command, the help, manual
// page and bash completion made from (or held to) one table, rows and the progress line on one
// terminal, and --resume from what the state records.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "MineProcess.h"
#include "cli/options/BatchFields.h"
#include "cli/options/CommandTable.h"

namespace sowmere::cli::testing {
namespace {

std::string readSource(const std::string& path) {
    std::ifstream in(std::string(SOWMERE_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct FirstWordCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // a part of standard output; empty: nothing there
    const char* err;  // a part of standard error; empty: nothing there
    friend void PrintTo(const FirstWordCase& c, std::ostream* os) { *os << c.name; }
};

class FirstWordTest : public ::testing::TestWithParam<FirstWordCase> {};

// Seeds the scratch directory with one file, copied from the earlier state's output, so that merge
// has an input to name. After the run, that file must be the only entry in the directory and the
// site must have seen no request. This shows that each refusal and each help text comes before any
// output, failure or state file is opened.
TEST_P(FirstWordTest, CommandLine_AnsweredOrRefusedBeforeAnythingIsFetchedOrWritten) {
    const FirstWordCase& c = GetParam();
    EngineSite site;
    ScratchDir dir;
    // With this file in place, each case's arguments are fully formed, so only the first word
    // decides the outcome.
    dir.write("part-00.tsv", readSource("tests/cli/data/state-v1/cut.tsv"));
    const MineResult result = site.run(c.args, dir);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (*c.out == '\0') {
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_TRUE(has(result.out, c.out)) << result.out;
    }
    if (*c.err == '\0') {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_TRUE(has(result.err, c.err)) << result.err;
    }
    EXPECT_TRUE(site.requests().empty()) << "nothing is fetched";
    // The one entry is the file written above; any file the command made would raise the count to
    // two or more.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1)
        << "nothing is written";
}

// A refusal exits with status 2 and writes only to standard error; help exits with 0 and writes
// only to standard output. Near misses (swapped letters, a dropped letter, a capital letter) are
// met with the closest command, and a mistyped --unique scope is refused in mine and in merge
// alike, whether the scope is given as a separate word or attached with '='.
INSTANTIATE_TEST_SUITE_P(
    Words, FirstWordTest,
    ::testing::Values(
        FirstWordCase{"SwappedLetters",
                      {"mrege", "-o", "part-00.tsv", "part-00.tsv"},
                      2,
                      "",
                      "sowmere-mine: 'mrege' is not a command; did you mean 'merge'? (to mine it "
                      "as a seed: sowmere-mine [OPTIONS] -- mrege)\n"},
        FirstWordCase{"LetterLeftOut", {"colect", "--queue", "redis://x/q"}, 2, "", "'collect'"},
        FirstWordCase{"CapitalLetter", {"Merge"}, 2, "", "did you mean 'merge'?"},
        FirstWordCase{"HelpMistyped", {"hlep"}, 2, "", "did you mean 'help'?"},
        FirstWordCase{"Help", {"help"}, 0, "\nCOMMANDS\n  mine [OPTIONS] [KEYWORD...]\n", ""},
        FirstWordCase{"HelpOfACommand", {"help", "work"}, 0, "--lease", ""},
        FirstWordCase{"HelpOfAMistypedCommand",
                      {"help", "wrok"},
                      2,
                      "",
                      "help: no command 'wrok'; did you mean 'work'?"},
        FirstWordCase{"ScopeMistyped",
                      {"-u", "al", "手机"},
                      2,
                      "",
                      "sowmere-mine: -u al: --unique takes engine or all (a seed or a file so "
                      "named goes after --)\n"},
        FirstWordCase{"ScopeMistypedInMerge",
                      {"merge", "--unique", "engin", "-o", "m.tsv", "part-00.tsv"},
                      2,
                      "",
                      "--unique engin: --unique takes engine or all"},
        FirstWordCase{"ScopeAttachedUnknown",
                      {"merge", "-u=any", "-o", "m.tsv", "part-00.tsv"},
                      2,
                      "",
                      "the scope is engine or all, not 'any'"}),
    [](const auto& info) { return std::string(info.param.name); });

// After "--", a word spelt like a command is not matched against the command table, so the first
// request the site gets must carry it as a seed.
TEST(SeedAfterDoubleDash, WordSpeltLikeACommand_IsMinedAsASeed) {
    EngineSite site;
    ScratchDir dir;
    const MineResult result = site.run({"-q", "-d", "0", "-o", "out.tsv", "--", "mrege"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> requests = site.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(has(requests.front(), "mrege")) << requests.front();
}

// "-u all" was a flag and a seed "all"; "-u=all" in merge was an unknown option "-=all".
TEST(UniqueScope, EverySpelling_SameRowsInMineAndInMerge) {
    EngineSite site;
    ScratchDir dir;
    // Requests are cleared before each run, so each call returns that run's requests alone;
    // --overwrite lets every spelling reuse the same output file.
    auto mine = [&](std::vector<std::string> scope, const std::string& out) {
        // Each spelling writes over the last one's file on purpose.
        std::vector<std::string> args{"-q",         "-d",          "0",  "-e",
                                      "baidu,bing", "--overwrite", "-o", out};
        args.insert(args.end(), scope.begin(), scope.end());
        args.push_back("手机");
        site.clearRequests();
        const MineResult result = site.run(args, dir);
        EXPECT_EQ(result.status, 0) << result.err;
        return site.requests();
    };
    const std::vector<std::string> reference = mine({"--unique=all"}, "reference.csv");
    // These include an attached form, a form with '=', and an upper-case scope. Each must make
    // exactly the reference's requests (a seed "all" would add requests) and write the same bytes.
    const std::vector<std::vector<std::string>> spellings = {
        {"--unique", "all"}, {"-u", "all"}, {"-uall"}, {"-u=all"}, {"-u", "ALL"}};
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.front());
        EXPECT_EQ(mine(spelling, "spelt.csv"), reference) << "no seed \"all\" mined";
        EXPECT_EQ(dir.read("spelt.csv"), dir.read("reference.csv"));
    }
    // A second batch without --unique, so that merge has two inputs whose rows can overlap.
    ASSERT_EQ(site.run({"-q", "-d", "0", "-e", "baidu,bing", "-o", "part.csv", "手机"}, dir).status,
              0);
    // Merges part.csv and reference.csv under the given scope; every spelling must give the same
    // merged bytes as --unique=all.
    auto merge = [&](std::vector<std::string> scope) {
        std::vector<std::string> args{"merge", "-q", "-O", "merged.csv"};
        args.insert(args.end(), scope.begin(), scope.end());
        args.insert(args.end(), {"part.csv", "reference.csv"});
        const MineResult result = site.run(args, dir);
        EXPECT_EQ(result.status, 0) << result.err;
        return dir.read("merged.csv");
    };
    const std::string merged = merge({"--unique=all"});
    ASSERT_FALSE(merged.empty());
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.front());
        EXPECT_EQ(merge(spelling), merged);
    }
}

// The option names a command's --help lists, as "-u" and "--unique".
std::set<std::string> helpOptions(const std::string& help) {
    // Group 1 is a short name and group 2 a long name after it; group 3 is a long name alone and
    // group 4 a second long name. Only lines indented by exactly two spaces match, so description
    // lines indented more deeply are passed over. The \b rejects a single-dash word such as
    // "-foo".
    std::set<std::string> names;
    // "  -u,--unique", "  -O FILE" (a short name alone), "  --plan,--dry-run" (two long names).
    const std::regex line(R"(^  (-[A-Za-z])(?:,(--[a-z-]+))?\b|^  (--[a-z-]+)(?:,(--[a-z-]+))?)");
    std::istringstream lines(help);
    for (std::string text; std::getline(lines, text);) {
        std::smatch found;
        if (!std::regex_search(text, found, line)) continue;
        for (int i : {1, 2, 3, 4}) {
            if (found[i].matched) names.insert(found[i].str());
        }
    }
    return names;
}

// Collects both names of each option row, skipping an empty short or long name, so the result can
// be compared with helpOptions.
std::set<std::string> tableOptions(const CommandRow& command) {
    std::set<std::string> names;
    for (const OptionRow& option : command.options) {
        if (!option.longName.empty()) names.insert(std::string(option.longName));
        if (!option.shortName.empty()) names.insert(std::string(option.shortName));
    }
    return names;
}

// The sets must be equal, so help that omits a table option, or lists one the table lacks, fails.
// The help command is skipped. Mine's help must also list every command, each on a line indented
// by two spaces and followed by a space.
TEST(CommandTable, EachCommandsHelp_OnStandardOutputListsItsOptionsAndNoOther) {
    ScratchDir dir;
    for (const CommandRow& command : commandTable()) {
        if (command.name == "help") continue;
        SCOPED_TRACE(std::string(command.name));
        const MineResult result =
            runMineExecutable({std::string(command.name), "--help"}, dir.path(), {}, "/dev/null");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(helpOptions(result.out), tableOptions(command));
        if (command.name != "mine") continue;
        for (const CommandRow& listed : commandTable()) {
            EXPECT_TRUE(has(result.out, "\n  " + std::string(listed.name) + " "))
                << listed.name << " is in the list of commands";
        }
    }
}

// Every field of a batch is an option the batch takes (and, when every record keeps it, one
// enqueue takes), and no two fields share a key in the state's batch line or in a record, where
// the second would silently stand for the first.
TEST(BatchFields, EachField_IsACommandsOptionWithKeysOfItsOwn) {
    // Both commands are dereferenced without a check; the test relies on the table holding them.
    const CommandRow& mine = *findCommand("mine");
    const CommandRow& enqueue = *findCommand("enqueue");
    std::set<std::string_view> fingerprintKeys;
    std::set<std::string_view> recordKeys;
    // insert().second is false on a repeated key, so any key shared by two fields fails. A field
    // without option names is checked only for its keys.
    for (const BatchField& field : batchFields()) {
        SCOPED_TRACE(std::string(field.names.empty() ? field.fingerprintKey : field.names));
        if (!field.fingerprintKey.empty()) {
            EXPECT_TRUE(fingerprintKeys.insert(field.fingerprintKey).second);
        }
        for (std::string_view key : field.recordKeys) EXPECT_TRUE(recordKeys.insert(key).second);
        if (field.names.empty()) continue;
        // Keeps the text from the first "--", so "-u,--unique" gives "--unique"; each named field
        // is expected to hold a long form.
        const std::string_view longName = field.names.substr(field.names.find("--"));
        EXPECT_NE(findOption(mine, longName), nullptr);
        // A field kept in version-1 records must also be accepted by enqueue.
        if (!field.recordKeys.empty() && field.recordVersion == 1) {
            EXPECT_NE(findOption(enqueue, longName), nullptr);
        }
    }
    // "version" is reserved for the record itself, so no field may use it.
    EXPECT_FALSE(recordKeys.contains("version")) << "the record's own key";
}

// Renders an option name as the manual page writes it: bold, with each '-' escaped, so "--unique"
// becomes "\fB\-\-unique\fR".
std::string troff(std::string_view option) {
    std::string text = "\\fB";
    for (char c : option) text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text + "\\fR";
}

// Every option of the batch has its entry under OPTIONS; every other command's options are in
// its line of the synopsis.
TEST(ManualPage, EveryCommandsOptions_AreDocumentedWhereTheCommandIs) {
    const std::string page = readSource("docs/sowmere-mine.1");
    // The OPTIONS section runs to the next ".SH" heading; if none follows, find gives npos and
    // substr takes the rest of the page.
    const std::size_t from = page.find("\n.SH OPTIONS\n");
    ASSERT_NE(from, std::string::npos);
    const std::string options = page.substr(from, page.find("\n.SH ", from + 1) - from);
    for (const CommandRow& command : commandTable()) {
        SCOPED_TRACE(std::string(command.name));
        std::string where = options;
        // For any command other than mine, the searched text is only the synopsis line that
        // follows ".B sowmere-mine <name>".
        if (command.name != "mine") {
            const std::size_t at = page.find(".B sowmere-mine " + std::string(command.name) + "\n");
            ASSERT_NE(at, std::string::npos);
            const std::size_t line = page.find('\n', at) + 1;
            where = page.substr(line, page.find('\n', line) - line);
        }
        for (const OptionRow& option : command.options) {
            // Other commands' synopsis lines do not need to name --help.
            if (command.name != "mine" && option.longName == "--help") continue;
            // enqueue reads the batch's options, documented under OPTIONS.
            const bool batchOption =
                command.name == "enqueue" && findOption(*findCommand("mine"), option.longName);
            const std::string& text = batchOption ? options : where;
            // Either the long or the short form in troff spelling is enough.
            EXPECT_TRUE(has(text, troff(option.longName)) ||
                        (!option.shortName.empty() && has(text, troff(option.shortName))))
                << option.longName;
        }
    }
}

// If the packaged script differs from the one generated from the table, the generated one is
// written to the temporary directory, and the failure message names that path so the script can be
// copied in.
TEST(BashCompletion, PackagedScript_IsTheOneMadeFromTheTable) {
    const std::string made = bashCompletion();
    const std::string packaged = readSource("packaging/sowmere-mine.bash-completion");
    if (packaged != made) {
        std::ofstream(std::filesystem::temp_directory_path() / "sowmere-mine.bash-completion")
            << made;
    }
    EXPECT_EQ(packaged, made) << "the table changed: the script it makes is in "
                              << std::filesystem::temp_directory_path().string()
                              << "/sowmere-mine.bash-completion";
}

// Each case lists the words after sowmere-mine, with the last one being completed, and the replies
// the completion must offer in any order.
struct CompletionCase {
    const char* name;
    std::vector<std::string> words;  // after sowmere-mine, the last being completed
    std::vector<std::string> offered;
    friend void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }
};

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

// The script puts the executable's directory on PATH, sources the packaged completion and
// single-quotes each word into COMP_WORDS. COMP_CWORD equals the number of words because index 0
// is "sowmere-mine", so it points at the last word. The script then calls _sowmere_mine and prints
// COMPREPLY one entry per line.
TEST_P(CompletionTest, Words_OfferWhatTheCommandTakes) {
    const CompletionCase& c = GetParam();
    ScratchDir dir;
    std::string words = "sowmere-mine";
    for (const std::string& word : c.words) words += " '" + word + "'";
    const std::string exe = SOWMERE_MINE_EXE;
    const std::string script = "PATH='" + exe.substr(0, exe.rfind('/')) + "':$PATH\n. '" +
                               SOWMERE_SOURCE_DIR +
                               "/packaging/sowmere-mine.bash-completion'\n"
                               "COMP_WORDS=(" +
                               words + ")\nCOMP_CWORD=" + std::to_string(c.words.size()) +
                               "\n_sowmere_mine\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    dir.write("complete.sh", script);
    const MineResult result =
        runProgram({"/bin/bash", dir.path("complete.sh")}, dir.path(), {}, "/dev/null", nullptr);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> offered;
    std::istringstream lines(result.out);
    // Empty lines are dropped, and both lists are sorted so that order does not matter.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) offered.push_back(line);
    }
    std::vector<std::string> expected = c.offered;
    std::sort(offered.begin(), offered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected);
}

// Bash's default COMP_WORDBREAKS splits on '=' but not on ',', so '=' is given here as a word of
// its own. After a comma, the offers keep the whole word, as in "letters,digits". Work offers no
// batch options, and each command offers only its own formats.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionTest,
    ::testing::Values(
        CompletionCase{"Commands", {"co"}, {"collect"}},
        CompletionCase{"HelpsCommand", {"help", "w"}, {"work", "words"}},
        CompletionCase{"MergeItsOwnOptions",
                       {"merge", "--"},
                       {"--help", "--unique", "--format", "--output", "--overwrite",
                        "--fold-chinese", "--quiet"}},
        CompletionCase{"EnqueueItsQueue", {"enqueue", "--q"}, {"--queue", "--quiet"}},
        CompletionCase{"WorkNoBatchOptions", {"work", "--e"}, {}},
        CompletionCase{
            "CollectOnlyItsFormats", {"collect", "-f", ""}, {"tsv", "csv", "jsonl", "xlsx"}},
        CompletionCase{"RootsFormats", {"roots", "--format", ""}, {"xlsx", "csv", "jsonl"}},
        CompletionCase{"UniqueAfterEquals", {"--unique", "=", ""}, {"engine", "all"}},
        CompletionCase{"UniqueInMergeAfterEquals", {"merge", "--unique", "=", "a"}, {"all"}},
        CompletionCase{"VariantsAfterAComma",
                       {"--sources", "dropdown", "--variants", "letters,"},
                       {"letters,letters", "letters,digits", "letters,questions"}},
        CompletionCase{"SourcesAfterAComma", {"--sources", "related,d"}, {"related,dropdown"}},
        CompletionCase{
            "EnginesAfterAComma", {"-e", "bing,ba"}, {"bing,baidu", "bing,baidu-mobile"}},
        CompletionCase{"CheckProfileEngine", {"--check-profile", "hao"}, {"haosou"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows to the terminal that shows the progress line: the line is cleared before each row and
// drawn again after it, never left for a row to run on from.
TEST(ProgressAndRows, OneTerminal_LineClearedBeforeEachRowAndDrawnAgain) {
    // Both streams are marked as terminals. The check is made on result.err, which must hold the
    // progress line and, as the cutting below assumes, the rows as well. "\r\x1b[K" returns to the
    // start of the line and erases to its end.
    EngineSite site;
    ScratchDir dir;
    site.stderrOnTerminal(true);
    site.stdoutOnTerminal(true);
    const MineResult result = site.run(
        {"-d", "60", "-e", "baidu,bing", "--depth", "2", "--max-keywords", "2", "手机"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string erase = "\r\x1b[K";
    ASSERT_TRUE(has(result.err, erase + "keywords ")) << result.err;
    // Cut at each erasing: a piece holds a progress line or rows (then the line drawn again),
    // never a progress line that a row follows.
    int redrawn = 0;
    // Each piece runs from one erasure to the next. Text before the piece's last newline is rows
    // and must not contain a progress line. Text after that newline that starts with "keywords "
    // is a redraw. For example, "row\nrow\nkeywords 1" passes and counts one redraw, while
    // "keywords 1\nrow\n" fails.
    for (std::size_t at = 0; at < result.err.size();) {
        const std::size_t next = result.err.find(erase, at);
        const std::string piece =
            result.err.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const std::size_t end = piece.rfind('\n');
        if (end != std::string::npos) {
            EXPECT_FALSE(has(piece.substr(0, end), "keywords ")) << piece;
            if (piece.substr(end + 1).starts_with("keywords ")) ++redrawn;
        }
        // A piece with no erasure after it is the end of the stream.
        if (next == std::string::npos) break;
        at = next + erase.size();
    }
    EXPECT_GT(redrawn, 0) << "the line is drawn again after a row";
    // The closing summary also starts with an erasure, so it replaces the last progress line
    // instead of running on from it.
    EXPECT_TRUE(has(result.err, erase + "sowmere-mine: finished: 2 keywords")) << result.err;
}

class ResumeFromRecordTest : public ::testing::Test {
protected:
    // Index 6 of this list is the value of --depth, which one test below changes.
    std::vector<std::string> batch(const std::string& out) {
        return {"-q", "-d", "0",         "-e", "baidu,bing", "--depth", "2", "-u", "--max-keywords",
                "4",  "-i", "seeds.txt", "-o", out};
    }
    // The batch stopped part-way, as --resume finds it.
    void interrupt() {
        // The uninterrupted run writes whole.tsv for comparison. SIGINT is then sent while the
        // site answers the third request of the second run. Status 130 is 128 plus SIGINT's
        // number, and clearing the requests leaves later checks with only the resume's requests.
        m_dir.write("seeds.txt", "手机\n旅游\n");
        ASSERT_EQ(m_site.run(batch("whole.tsv"), m_dir).status, 0);
        m_site.signalAtRequest(3, SIGINT);
        ASSERT_EQ(m_site.run(batch("cut.tsv"), m_dir).status, 130);
        m_site.clearRequests();
    }
    EngineSite m_site;
    ScratchDir m_dir;
};

TEST_F(ResumeFromRecordTest, OutputAlone_ContinuesWithTheRecordedArgumentsFromAnyDirectory) {
    interrupt();
    // Resumes from a subdirectory, naming the output alone. The environment variable points the
    // executable's HTTP at the site, because this run goes through runMineExecutable rather than
    // m_site.run. The recorded command line holds absolute paths, so the seed file is found from
    // here; once the batch is finished, the state file is gone.
    const std::filesystem::path elsewhere = m_dir.file("elsewhere");
    std::filesystem::create_directory(elsewhere);
    const MineResult resumed =
        runMineExecutable({"--resume", "-o", "../cut.tsv"}, elsewhere.string(),
                          {"http_proxy=" + m_site.origin()}, "/dev/null");
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(m_dir.read("cut.tsv"), m_dir.read("whole.tsv"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("cut.tsv.sowmere-mine-state")));
}

TEST_F(ResumeFromRecordTest, ArgumentsThatDisagree_RefusedWithTheRecordedValuesAndCommandLine) {
    interrupt();
    const std::string before = m_dir.read("cut.tsv");
    std::vector<std::string> other = batch("cut.tsv");
    // Changes the depth from 2 to 1 so the arguments no longer match the record.
    other[6] = "1";  // --depth
    other.push_back("--resume");
    const MineResult refused = m_site.run(other, m_dir);
    EXPECT_EQ(refused.status, 2);
    // The refusal names the field that differs, its recorded value and the recorded command line,
    // with absolute paths.
    EXPECT_TRUE(has(refused.err,
                    "records another batch (depth differ); it recorded depth 2; "
                    "its command line: sowmere-mine -q -d 0 -e baidu,bing --depth 2 "
                    "-u --max-keywords 4 -i " +
                        m_dir.path("seeds.txt") + " -o " + m_dir.path("cut.tsv") +
                        " (--resume -o cut.tsv alone runs it again)"))
        << refused.err;
    // A refused resume makes no request and leaves the cut output byte for byte as it was.
    EXPECT_TRUE(m_site.requests().empty());
    EXPECT_EQ(m_dir.read("cut.tsv"), before);
}

TEST_F(ResumeFromRecordTest, SeedFileChanged_RefusedByItsDigest) {
    interrupt();
    // The seed file now holds one seed where two were recorded, so its count and digest no longer
    // match.
    m_dir.write("seeds.txt", "手机\n");
    const MineResult refused = m_site.run({"--resume", "-o", "cut.tsv"}, m_dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(has(refused.err, "(seeds differ); it recorded seeds 2 ")) << refused.err;
    EXPECT_TRUE(m_site.requests().empty());
}

// Copies a state written in the first format, together with its output and failure files. The
// refusal lists every recorded value, because no command line was recorded, and leaves the output
// as it was in the source data.
TEST(ResumeFromRecord, StateOfAnEarlierVersion_OutputAloneSaysWhatIsMissing) {
    EngineSite site;
    ScratchDir dir;
    const std::string data = std::string(SOWMERE_SOURCE_DIR) + "/tests/cli/data/state-v1/";
    for (const char* name : {"cut.tsv", "cut.failures", "cut.tsv.sowmere-mine-state"}) {
        std::filesystem::copy_file(data + name, dir.file(name));
    }
    const MineResult refused = site.run({"--resume", "-o", "cut.tsv"}, dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "sowmere-mine: cut.tsv.sowmere-mine-state was written by an earlier sowmere-mine, "
              "which did not record the batch's command line: give the batch's arguments again "
              "with --resume (it recorded engines baidu,bing, depth 2, max-keywords 6, unique "
              "yes, long-tail no, format tsv, seeds 3 387b74082e97beb2)\n");
    EXPECT_TRUE(site.requests().empty());
    EXPECT_EQ(dir.read("cut.tsv"), readSource("tests/cli/data/state-v1/cut.tsv"));
}

}  // namespace
}  // namespace sowmere::cli::testing
