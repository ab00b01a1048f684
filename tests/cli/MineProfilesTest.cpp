// The headless command with profile files: run as a program, against fixture pages served by the
// loopback server acting as the engines' proxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "MineProcess.h"
#include "harvest/EngineHarvester.h"
#include "harvest/EngineProfile.h"
#include "harvest/Engines.h"
#include "httpserver/HttpTestServer.h"
#include "profiles/ProfileFile.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace sowmere::profiles {
namespace {

using harvest::NamedProfile;
using sowmere::testing::gbk;
using sowmere::testing::HttpRequest;
using sowmere::testing::HttpResponse;
using sowmere::testing::HttpTestServer;

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent directories and replaces any existing content.
void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fixture(const std::string& name) {
    return readFile(std::string(SOWMERE_HARVEST_DATA) + "/" + name);
}

// Splits on newlines without a trailing empty entry: "h\nr1\nr2\n" gives 3 lines, which the row
// counts below rely on.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A scratch directory that also serves as the user's configuration home.
class Scratch : public sowmere::testing::TempDir {
public:
    std::filesystem::path operator/(std::string_view name) const { return file(name); }
    // The profile file the command finds in the user's configuration directory.
    void profiles(std::string_view bytes) const { write("sowmere/engines.toml", bytes); }
};

using Result = cli::testing::MineResult;

// Runs sowmere-mine with its configuration home in `scratch` and http_proxy at `proxy` (when
// given); standard input is empty.
Result runMine(const Scratch& scratch, const std::vector<std::string>& args,
               const std::string& proxy = {}) {
    // Naming the configuration home keeps runProgram from pointing it at an empty .config, so the
    // profile file written through Scratch::profiles is the one the command reads; the scratch
    // directory is also the working directory.
    std::vector<std::string> environment{"XDG_CONFIG_HOME=" + scratch.path()};
    // With no proxy given the child has no http_proxy at all, because runProgram drops the
    // caller's proxy variables.
    if (!proxy.empty()) environment.push_back("http_proxy=" + proxy);
    return cli::testing::runMineExecutable(args, scratch.path(), environment, "/dev/null");
}

// Linear search by name; a name that is not built in throws logic_error rather than returning
// nothing.
const NamedProfile& builtin(const std::string& name) {
    for (const NamedProfile& engine : harvest::builtinEngines()) {
        if (engine.name == name) return engine;
    }
    throw std::logic_error("no built-in engine " + name);
}

// The suggestions the harvester itself takes from a seed page, through a profile.
std::vector<std::string> harvestedSuggestions(const harvest::EngineProfile& profile,
                                              const std::string& utf8Page,
                                              const std::string& keyword) {
    class OnePage final : public net::PageSource {
    public:
        explicit OnePage(std::string page) : m_page(std::move(page)) {}
        text::Text fetchText(std::string_view) override { return {}; }
        text::Text fetchPage(std::string_view) override {
            return std::exchange(m_page, std::string());  // the seed page, then nothing
        }

    private:
        std::string m_page;
    };
    class Rows final : public harvest::HarvestHost {
    public:
        bool longTailTicked() override { return false; }
        int readDelayBox() override { return 0; }
        void processPendingEvents() override {}
        void delayWithEvents(int) override {}
        void appendRow() override {}
        int rowCount() override { return 1; }
        void setCell(int, int column, std::string_view text) override {
            if (column == 2) suggestions.push_back(text::localToUtf8(text));
        }
        std::vector<std::string> suggestions;
    };
    // The page goes in converted to the local code page, mirroring the localToUtf8 applied to each
    // cell.
    OnePage pages(text::utf8ToLocal(utf8Page));
    Rows host;
    harvest::RunState state;
    state.stopRequested = 0;
    state.currentKeyword = gbk(keyword);
    harvest::EngineHarvester(profile, pages, state, host).harvest();
    return host.suggestions;
}

// Each fixture is checked in its own child run; the listed suggestions must equal
// harvestedSuggestions in content and order, and standard error stays empty.
TEST(MineCheckProfile, OverTheHarvestFixtures_ShowsWhatTheHarvesterTakes) {
    Scratch scratch;
    struct Case {
        const char* engine;
        const char* page;
        const char* keyword = "手机";
    };
    const std::vector<Case> cases = {
        {"baidu", "baidu-seed.html"},
        {"haosou", "haosou-seed.html"},
        {"sogou", "sogou-seed.html"},
        {"youdao", "youdao-seed.html"},
        {"bing", "bing-seed.html"},
        {"baidu", "baidu-seed-no-related.html"},
        {"baidu", "baidu-seed-ipad.html", "ipad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + " " + c.page);
        const std::string page = std::string(SOWMERE_HARVEST_DATA) + "/" + c.page;
        const Result result = runMine(scratch, {"--check-profile", c.engine, page, c.keyword});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");

        std::vector<std::string> shown;
        for (const std::string& line : lines(result.out)) {
            // "  N. suggestion", with a note after three blanks for a long-tail suggestion.
            if (!line.starts_with("  ")) continue;
            // For "  3. 手机壳   (long tail...)", dot is 3 and the text runs from index 5 up to the
            // note, giving "手机壳"; without a note find returns npos, the count wraps to a huge
            // value and substr takes the rest of the line.
            const auto dot = line.find(". ");
            shown.push_back(line.substr(dot + 2, line.find("   (long tail") - dot - 2));
        }
        EXPECT_EQ(shown,
                  harvestedSuggestions(builtin(c.engine).profile, fixture(c.page), c.keyword));
        // Guards against both sides being empty and so trivially equal.
        EXPECT_FALSE(shown.empty());
        EXPECT_NE(result.out.find("keyword \"" + std::string(c.keyword) + "\": on the page"),
                  std::string::npos);
    }
}

// Each expected line must appear somewhere in the output as a whole line; order and other lines
// are not checked.
TEST(MineCheckProfile, PagesOfEveryKind_AreDescribedLineByLine) {
    Scratch scratch;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;  // lines the output holds
    };
    const std::string data = std::string(SOWMERE_HARVEST_DATA) + "/";
    const std::vector<Case> cases = {
        {{"sogou", data + "sogou-suggest-count.html"},
         {"keyword: none given; the harvest first needs the page to mention the seed",
          "block 1 \"搜狗相关：\": NOT found: no start marker \"<caption>相关搜索</caption>\"",
          "as a suggestion page: count \"1,230,000\" (between \"找到约<resnum id=\"scd_num\">\" "
          "and \"</resnum>条结果\")",
          "notice of withheld results: not on the page \"否\""}},
        {{"sogou", data + "sogou-suggest-probe-only.html"},
         {"as a suggestion page: count \"\" (between \"找到约<resnum id=\"scd_num\">\" and "
          "\"</resnum>条结果\")",
          "notice of withheld results: on the page \"是\""}},
        {{"baidu", data + "no-keyword.html", "手机"},
         {"keyword \"手机\": NOT on the page; the harvest stops here with a failure line",
          "as a suggestion page: count \"查询失败\" (no \"百度为您找到相关结果约\" on the page)"}},
        {{"haosou", data + "haosou-seed.html", "手机"},
         {"block 1 \"好搜相关：\": found, 127 characters, 3 suggestions from pattern "
          "\"<th><a href=(.*?)>(.*?)</a>\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args{"--check-profile"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result result = runMine(scratch, args);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> out = lines(result.out);
        for (const std::string& line : c.expected)
            EXPECT_NE(std::find(out.begin(), out.end(), line), out.end()) << line << "\n"
                                                                          << result.out;
    }
}

// Every case is a usage error: exit status 2, nothing on standard output and the message on
// standard error; the last case lacks the page argument, so only the option's name is looked for.
TEST(MineCheckProfile, BadArguments_AreUsageErrors) {
    Scratch scratch;
    const std::string page = std::string(SOWMERE_HARVEST_DATA) + "/baidu-seed.html";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--check-profile", "google", page}, "unknown engine 'google'"},
        {{"--check-profile", "baidu", (scratch / "missing.html").string()}, "cannot be opened"},
        {{"--check-profile", "baidu", scratch.path()}, "is not a regular file"},
        {{"--check-profile", "baidu"}, "--check-profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const Result result = runMine(scratch, c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
}

TEST(MineDumpProfiles, WritesTheBuiltins_AndNeverOverAnExistingFile) {
    Scratch scratch;
    scratch.profiles("[baidu\n");  // a broken file of the user's own changes nothing here
    // The dump must parse back to exactly the built-in engines, so dumping and parsing agree.
    const Result toStdout = runMine(scratch, {"--dump-profiles"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(parseProfiles(toStdout.out, "-").engines, harvest::builtinEngines());

    const std::string path = (scratch / "engines.toml").string();
    // With -o the same bytes go to the named file.
    ASSERT_EQ(runMine(scratch, {"--dump-profiles", "-o", path}).status, 0);
    EXPECT_EQ(readFile(path), toStdout.out);

    // A second dump over an existing file must fail with status 2, report the EEXIST text and
    // leave the file as it was.
    writeFile(path, "# my repaired profile\n");
    const Result again = runMine(scratch, {"--dump-profiles", "-o", path});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("File exists"), std::string::npos) << again.err;
    EXPECT_EQ(readFile(path), "# my repaired profile\n");
}

// The engines' web on loopback: absolute request URL to UTF-8 body; a URL it does not know gets
// nothing. Records the user agent of every request.
class Web {
public:
    // The handler and the test's methods share both maps, so every access holds m_mutex.
    Web() {
        m_server.setDefaultHandler([this](const HttpRequest& request) {
            std::lock_guard lock(m_mutex);
            // Keyed by the request target, the absolute URL a client sends to a proxy, which is
            // the key route and agentFor build with queryUrl.
            m_agents[request.target] = request.header("User-Agent");
            HttpResponse response;
            const auto found = m_pages.find(request.target);
            // A URL with no page gets its connection closed with no answer at all.
            response.closeWithoutAnswer = found == m_pages.end();
            if (found != m_pages.end()) response.body = found->second;
            return response;
        });
    }
    void route(const harvest::EngineProfile& profile, const std::string& query,
               std::string utf8Body) {
        std::lock_guard lock(m_mutex);
        m_pages[harvest::queryUrl(profile, gbk(query))] = std::move(utf8Body);
    }
    std::string agentFor(const harvest::EngineProfile& profile, const std::string& query) {
        std::lock_guard lock(m_mutex);
        // operator[] yields an empty string for a URL never requested.
        return m_agents[harvest::queryUrl(profile, gbk(query))];
    }
    std::string proxy() const { return m_server.origin(); }

private:
    HttpTestServer m_server;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_pages;
    std::map<std::string, std::string> m_agents;
};

// An engine the profile file adds: Youdao's pages under another host, with a user agent of its
// own and a blocked marker.
NamedProfile addedEngine() {
    NamedProfile engine = builtin("youdao");
    engine.name = "extra";
    engine.slot = -1;
    engine.profile.host = "search.extra.test";
    engine.profile.failureLabel = gbk("额外：");
    engine.profile.userAgent = "Mozilla/5.0 (X11; Linux x86_64) Extra/1.0";
    engine.profile.blockedMarker = gbk("请输入验证码");
    return engine;
}

// Contains the text of the added engine's blocked marker, so serving it makes that engine look
// blocked.
const std::string kCheckPage = "<html><body><p>请输入验证码</p></body></html>";

// The order asked for is extra,sogou, yet the rows come from sogou first; each engine gives two
// rows.
TEST(MineProfiles, AddedEngine_IsMinedByNameAfterTheWindowsEngines_WithItsUserAgent) {
    Scratch scratch;
    const NamedProfile extra = addedEngine();
    scratch.profiles(dumpProfiles({extra}));
    Web web;
    web.route(extra.profile, "手机", fixture("youdao-seed.html"));
    web.route(extra.profile, "手机壳", fixture("youdao-suggest.html"));
    web.route(builtin("sogou").profile, "手机", fixture("sogou-seed.html"));
    web.route(builtin("sogou").profile, "手机壳", fixture("sogou-suggest-count.html"));

    const Result result = runMine(
        scratch, {"-q", "-d", "0", "-e", "extra,sogou", "-f", "jsonl", "手机"}, web.proxy());

    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> engines;
    for (const std::string& line : lines(result.out)) {
        const auto at = line.find("\"engine\":\"");
        ASSERT_NE(at, std::string::npos) << line;
        // 10 is the length of "engine":" so the substring runs from the value's first character to
        // its closing quote.
        engines.push_back(line.substr(at + 10, line.find('"', at + 10) - at - 10));
    }
    EXPECT_EQ(engines, (std::vector<std::string>{"sogou", "sogou", "extra", "extra"}));
    EXPECT_NE(
        result.out.find("\"source\":\"有道相关：手机\",\"engine\":\"extra\",\"seed\":\"手机\","
                        "\"suggestion\":\"手机壳\",\"count\":\"3,450,000\""),
        std::string::npos)
        << result.out;
    EXPECT_EQ(web.agentFor(extra.profile, "手机"), extra.profile.userAgent);
    EXPECT_EQ(web.agentFor(extra.profile, "手机壳"), extra.profile.userAgent);
    // The built-in engine keeps its own user agent, not the added one's.
    EXPECT_EQ(web.agentFor(builtin("sogou").profile, "手机"),
              "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
}

// The pattern has an unbalanced parenthesis, so the whole file is refused, even when only the
// intact added engine is chosen.
TEST(MineProfiles, RefusedProfileFile_IsAnErrorUnlessBuiltinProfiles) {
    Scratch scratch;
    NamedProfile baidu = builtin("baidu");
    baidu.profile.blocks[0].pattern = "<a href=(.*?>(.*?)</a>";
    const std::string file = dumpProfiles({baidu, addedEngine()});
    scratch.profiles(file);
    const std::string output = (scratch / "rows.tsv").string();
    Web web;
    web.route(builtin("baidu").profile, "手机", fixture("baidu-seed.html"));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "-o", output, "手机"},
          std::vector<std::string>{"-q", "-o", output, "-e", "extra", "手机"}}) {
        const Result refused = runMine(scratch, args, web.proxy());
        EXPECT_EQ(refused.status, 2);
        // The expected line number counts the lines of the text before the broken pattern, whose
        // last partial line is the pattern's own: a prefix "a\nb\n...<a href=" gives 3.
        EXPECT_NE(
            refused.err.find((scratch / "sowmere/engines.toml").string() + ":" +
                             std::to_string(lines(file.substr(0, file.find("(.*?>"))).size()) +
                             ": baidu.blocks[0].pattern: does not compile"),
            std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("--builtin-profiles"), std::string::npos);
        // Refusal comes before the output file is created.
        EXPECT_FALSE(std::filesystem::exists(output)) << "nothing written";
    }

    // --builtin-profiles ignores the file: the run succeeds with Baidu's rows and the file stays
    // byte for byte.
    const Result builtins = runMine(
        scratch, {"-q", "-d", "0", "--builtin-profiles", "-o", output, "手机"}, web.proxy());
    EXPECT_EQ(builtins.status, 0) << builtins.err;
    EXPECT_EQ(lines(readFile(output)).size(), 1u + 5u) << "the header and Baidu's five rows";
    EXPECT_EQ(readFile(scratch / "sowmere/engines.toml"), file) << "the refused file is unchanged";

    // The added engine exists only in the file, so with the built-ins it is unknown.
    const Result noAddedEngine =
        runMine(scratch, {"-q", "--builtin-profiles", "-e", "extra", "手机"}, web.proxy());
    EXPECT_EQ(noAddedEngine.status, 2);
    EXPECT_NE(noAddedEngine.err.find("unknown engine 'extra'"), std::string::npos);
}

TEST(MineProfiles, BlockedSeedPage_IsReported_AndWithStopWhenBlockedResumeContinues) {
    Scratch scratch;
    const NamedProfile extra = addedEngine();
    scratch.profiles(dumpProfiles({extra}));
    Web web;
    // Two seeds the engine answers (its page mentions both) around one it asks a check for.
    for (const char* seed : {"手机", "华为手机"})
        web.route(extra.profile, seed, fixture("youdao-seed.html"));
    web.route(extra.profile, "手机壳", fixture("youdao-suggest.html"));
    web.route(extra.profile, "电脑", kCheckPage);
    const std::vector<std::string> batch = {"-q",    "-d",   "0",    "-e",
                                            "extra", "手机", "电脑", "华为手机"};
    // Puts the batch first and the run's own options after it.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), batch.begin(), batch.end());
        return more;
    };

    // Without the stop: the batch goes on and the failure says blocked, in every format.
    const Result jsonl = runMine(
        scratch, with({"-f", "jsonl", "--failures", (scratch / "f.jsonl").string()}), web.proxy());
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    // One failure line for the blocked seed only; the two other seeds succeed.
    EXPECT_EQ(readFile(scratch / "f.jsonl"),
              "{\"failure\":\"blocked\",\"line\":\"额外：电脑\",\"engine\":\"extra\",\"seed\":"
              "\"电脑\",\"depth\":1}\n");
    const Result tsv = runMine(scratch, with({}), web.proxy());
    EXPECT_EQ(tsv.status, 0);
    // In TSV the failure goes to standard error as failure label plus seed, a tab, then the kind.
    EXPECT_EQ(tsv.err, "额外：电脑\tblocked\n");

    // With it: the batch stops at the check page as an interruption; once the engine answers
    // again, --resume ends the file as a batch that never stopped.
    const std::string output = (scratch / "rows.tsv").string();
    // With the stop, the run ends with status 130, as for an interruption, and the output keeps
    // only the rows written before the blocked seed.
    const Result stopped =
        runMine(scratch, with({"--stop-when-blocked", "-o", output}), web.proxy());
    EXPECT_EQ(stopped.status, 130);
    EXPECT_NE(stopped.err.find("extra asks for a human check at '电脑'"), std::string::npos)
        << stopped.err;
    EXPECT_EQ(lines(readFile(output)).size(), 1u + 2u) << "the header and the first seed's rows";

    // Inserts the seed before </body> so the page mentions 电脑 and counts as answered; the position
    // comes from a second read of the same fixture.
    const std::string answered =
        fixture("youdao-seed.html").replace(fixture("youdao-seed.html").find("</body>"), 0, "电脑");
    web.route(extra.profile, "电脑", answered);
    const Result resumed =
        runMine(scratch, with({"--stop-when-blocked", "-o", output, "--resume"}), web.proxy());
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.err, "");
    const std::string fresh = (scratch / "fresh.tsv").string();
    ASSERT_EQ(runMine(scratch, with({"-o", fresh}), web.proxy()).status, 0);
    // Resuming must give the same file as one uninterrupted run: the header plus two rows for each
    // of three seeds.
    EXPECT_EQ(readFile(output), readFile(fresh));
    EXPECT_EQ(lines(readFile(output)).size(), 1u + 3u * 2u);
}

}  // namespace
}  // namespace sowmere::profiles

namespace sowmere::profiles {
namespace {

// A block whose matching stops on the matcher's limit is a failure of its own kind, after the
// rows found before the stop, in every failure format; the other seeds go on.
TEST(MineProfiles, BlockWhoseMatchingStopsEarly_IsAPatternFailure) {
    // The first alternative finds the 手机壳 link; the second, (a+)+b, meets forty a's with no b and
    // backtracks exponentially until the matcher's limit stops it.
    Scratch scratch;
    NamedProfile extra = addedEngine();
    extra.profile.blocks[0].pattern = gbk("href=(.*?)>(手机壳)</a>|(?:(a+)+b)");
    scratch.profiles(dumpProfiles({extra}));
    Web web;
    // The page ends with the seed, so the keyword check passes and the block is reached.
    web.route(extra.profile, "手机",
              std::string("<caption>相关搜索：</caption><a href=1>手机壳</a>") +
                  std::string(40, 'a') + "</tbody> 手机");
    web.route(extra.profile, "手机壳", fixture("youdao-suggest.html"));

    const Result jsonl = runMine(scratch,
                                 {"-q", "-d", "0", "-e", "extra", "-f", "jsonl", "--failures",
                                  (scratch / "f.jsonl").string(), "手机"},
                                 web.proxy());
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    // One row, the link found before the matching stopped.
    EXPECT_EQ(lines(jsonl.out).size(), 1u) << jsonl.out;
    const std::string failures = readFile(scratch / "f.jsonl");
    EXPECT_NE(failures.find("{\"failure\":\"pattern-failed\",\"line\":\"额外：手机\""),
              std::string::npos)
        << failures;
    EXPECT_NE(failures.find("\"detail\":\"有道相关： the pattern backtracks more than the "
                            "matcher allows (match limit)\""),
              std::string::npos)
        << failures;

    // TSV puts the failure on standard error: the line, the kind, then the detail, tab-separated.
    const Result tsv = runMine(scratch, {"-q", "-d", "0", "-e", "extra", "手机"}, web.proxy());
    EXPECT_EQ(tsv.err,
              "额外：手机\tpattern-failed\t有道相关： the pattern backtracks more than the matcher "
              "allows (match limit)\n");
}

}  // namespace
}  // namespace sowmere::profiles
