// What the command does for a command line, chosen once before anything is read or written.
#include <gtest/gtest.h>

#include "cli/command/Mine.h"
#include "harvest/Engines.h"

namespace sowmere::cli {
namespace {

struct ModeCase {
    const char* name;
    std::vector<const char*> args;
    bool fileRefused;
    Mode mode;
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, ChooseMode_ParsedCommandLine_GivesOneModeWhateverTheOrderOfItsOptions) {
    const ModeCase& c = GetParam();
    std::vector<const char*> argv{"sowmere-mine"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ParsedCommandLine parsed =
        parseCommandLine(static_cast<int>(argv.size()), argv.data(), harvest::builtinEngines());
    EXPECT_EQ(chooseMode(parsed, c.fileRefused), c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeTest,
    ::testing::Values(
        ModeCase{"VersionEvenWithARefusedFile", {"x", "--version"}, true, Mode::HelpOrVersion},
        ModeCase{
            "HelpBeforeAnUnknownEngine", {"-e", "nosuch", "--help"}, false, Mode::HelpOrVersion},
        ModeCase{"DumpEvenWithARefusedFile", {"--dump-profiles"}, true, Mode::DumpProfiles},
        ModeCase{"DumpBeforeCheck",
                 {"--check-profile", "baidu", "p.html", "--dump-profiles"},
                 false,
                 Mode::DumpProfiles},
        ModeCase{"DumpNotWithAnOptionTheParserRefuses",
                 {"--dump-profiles", "--depth", "0"},
                 false,
                 Mode::UsageError},
        ModeCase{
            "RefusedFileBeforeAnUnknownEngine", {"-e", "extra", "x"}, true, Mode::RefusedProfiles},
        ModeCase{"RefusedFileBeforeCheck",
                 {"--check-profile", "baidu", "p.html"},
                 true,
                 Mode::RefusedProfiles},
        ModeCase{"UnknownEngine", {"-e", "extra", "x"}, false, Mode::UsageError},
        ModeCase{"ResumeWithoutOutput", {"--resume", "x"}, false, Mode::UsageError},
        ModeCase{"Check", {"--check-profile", "bing", "p.html", "手机"}, false, Mode::CheckProfile},
        ModeCase{"Mine", {"-d", "0", "x"}, false, Mode::Mine},
        ModeCase{"Resume", {"--resume", "-o", "out.tsv"}, false, Mode::Mine}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sowmere::cli
