// The command at its edges, run as a program: failures told by their kind, a stop in the middle
// of a fetch, the files it writes and reads, its messages.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MineProcess.h"
#include "cli/batch/Progress.h"
#include "harvest/EngineProfile.h"
#include "harvest/Engines.h"
#include "httpserver/HttpTestServer.h"
#include "profiles/ProfileFile.h"
#include "support/Gbk.h"
#include "text/CodePage.h"

namespace sowmere::cli::testing {
namespace {

using sowmere::testing::gbk;
using sowmere::testing::HttpRequest;
using sowmere::testing::HttpResponse;
using sowmere::testing::HttpTestServer;
using Json = nlohmann::json;

constexpr const char* kCheckMarker = "请输入验证码";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

const harvest::EngineProfile& baidu() {
    for (const auto& engine : harvest::builtinEngines()) {
        if (engine.name == "baidu") return engine.profile;
    }
    throw std::logic_error("no baidu");
}

// Baidu's pages on loopback, answered by a test's own handler, the server standing in as the
// proxy. The command runs with a profile file that gives Baidu a blocked marker.
class BaiduWeb {
public:
    explicit BaiduWeb(std::function<HttpResponse(const std::string& seed)> answer) {
        m_server.setDefaultHandler([answer](const HttpRequest& request) {
            // The seed from the absolute target: the query after "wd=", GBK and escaped.
            const std::string target = request.target;
            for (const std::string seed : {"手机", "手机壳", "电脑", "坏词"}) {
                if (target == harvest::queryUrl(baidu(), gbk(seed))) return answer(seed);
            }
            return answer("");
        });
    }
    std::string proxy() const { return m_server.origin(); }

private:
    HttpTestServer m_server;
};

std::string seedPage(const std::string& seed) {
    return "<html>" + seed + " 相关搜索</div><a href=x>手机壳</a></table></html>";
}

HttpResponse page(std::string body, int status = 200) {
    HttpResponse response = HttpResponse::ok(std::move(body), "text/html; charset=utf-8");
    response.status = status;
    return response;
}

// Runs the command in `dir` with Baidu's profile holding the blocked marker and http_proxy at
// `proxy`.
MineResult runWithProxy(const ScratchDir& dir, const std::string& proxy,
                        std::vector<std::string> args) {
    harvest::NamedProfile engine;
    for (const auto& e : harvest::builtinEngines()) {
        if (e.name == "baidu") engine = e;
    }
    engine.profile.blockedMarker = gbk(kCheckMarker);
    dir.write(".config/sowmere/engines.toml", profiles::dumpProfiles({engine}));
    return runMineExecutable(args, dir.path(), {"http_proxy=" + proxy}, "/dev/null");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> seeds;
    // The kind and a part of the detail of each failure record, in order.
    std::vector<std::pair<std::string, std::string>> failures;
    int status;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// What each kind of trouble looks like to the command: a proxy that refuses connections, one
// that takes them and never answers, an engine answering with an error status, a check page
// that repeats the keyword, a page without the keyword; and a batch where only some fail.
class MineFailureKindTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MineFailureKindTest, EachTroubleIsItsOwnKindAndABatchWithNothingFetchedExits3) {
    const FailureCase& c = GetParam();
    ScratchDir dir;
    BaiduWeb web([](const std::string& seed) {
        if (seed == "手机" || seed == "手机壳")
            return page(seedPage(seed) + "百度为您找到相关结果约1个");
        if (seed == "电脑") return page(std::string("电脑 ") + kCheckMarker);  // echoes the keyword
        if (seed == "坏词") return page("<html>nothing of the seed</html>");
        return page("<html>busy</html>", 503);
    });
    std::string proxy = web.proxy();
    sowmere::testing::SilentListener silent;
    if (std::string(c.name) == "DeadProxy") {
        proxy = "http://127.0.0.1:" + std::to_string(HttpTestServer::closedPort());
    } else if (std::string(c.name) == "SilentProxy") {
        proxy = silent.origin();
    }
    std::vector<std::string> args{"-d",    "0",          "--timeout",   "1",  "-f",
                                  "jsonl", "--failures", "fails.jsonl", "-o", "rows.jsonl"};
    args.insert(args.end(), c.seeds.begin(), c.seeds.end());
    const MineResult result = runWithProxy(dir, proxy, args);
    EXPECT_EQ(result.status, c.status) << result.err;

    std::vector<std::pair<std::string, std::string>> failures;
    for (const std::string& line : lines(dir.read("fails.jsonl"))) {
        const Json record = Json::parse(line);
        failures.emplace_back(record.at("failure"), record.value("detail", ""));
    }
    ASSERT_EQ(failures.size(), c.failures.size()) << dir.read("fails.jsonl");
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].first, c.failures[i].first);
        EXPECT_NE(failures[i].second.find(c.failures[i].second), std::string::npos)
            << failures[i].second;
    }
    // The summary counts keywords ("1 keyword") and names the kinds; a batch that mined nothing
    // says why.
    EXPECT_NE(result.err.find("sowmere-mine: finished: " + std::to_string(c.seeds.size()) +
                              (c.seeds.size() == 1 ? " keyword, " : " keywords, ")),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("no seed page could be mined") != std::string::npos, c.status == 3)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MineFailureKindTest,
    ::testing::Values(
        FailureCase{"DeadProxy", {"手机"}, {{"fetch-failed", "onnect"}}, 3},
        FailureCase{"SilentProxy", {"手机"}, {{"fetch-failed", "sent nothing for too long"}}, 3},
        FailureCase{"ErrorStatus", {"英语"}, {{"fetch-failed", "HTTP status 503"}}, 3},
        FailureCase{"CheckPageEchoingTheKeyword", {"电脑"}, {{"blocked", ""}}, 3},
        FailureCase{"KeywordMissing", {"坏词"}, {{"keyword-missing", ""}}, 0},
        FailureCase{"SomeFailed",
                    {"手机", "英语", "电脑", "坏词"},
                    {{"fetch-failed", "HTTP status 503"}, {"blocked", ""}, {"keyword-missing", ""}},
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop lands while the server holds a page back for 30 s: the fetch is given up at once, the
// command exits as interrupted, and --resume fetches that page again and ends the files as an
// uninterrupted batch would.
TEST(MineStopTest, StopDuringAStalledFetch_ExitsAtOnceAndResumesByteIdentical) {
    for (const std::string stalled : {"电脑", "手机壳"}) {  // a seed page, a suggestion's page
        SCOPED_TRACE(stalled);
        ScratchDir dir;
        std::atomic<pid_t> child{0};
        std::atomic<bool> stall{false};
        std::mutex mutex;
        std::vector<std::thread> signals;
        BaiduWeb web([&](const std::string& seed) {
            HttpResponse response = page(seedPage(seed) + "百度为您找到相关结果约12个");
            if (seed == stalled && stall.exchange(false)) {
                response.stallFor = std::chrono::seconds(30);
                std::lock_guard lock(mutex);
                signals.emplace_back([&child] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    if (const pid_t pid = child.load(); pid != 0) ::kill(pid, SIGINT);
                });
            }
            return response;
        });
        auto run = [&](const std::string& out, bool resume) {
            std::vector<std::string> args{
                "-q", "-d", "0", "-o", out, "--failures", out + ".failures", "手机", "电脑"};
            if (resume) args.push_back("--resume");
            return runMineExecutable(args, dir.path(), {"http_proxy=" + web.proxy()}, "/dev/null",
                                     &child);
        };
        ASSERT_EQ(run("whole.tsv", false).status, 0);

        stall = true;
        const auto start = std::chrono::steady_clock::now();
        const MineResult stopped = run("parts.tsv", false);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(stopped.status, 130) << stopped.err;
        EXPECT_LT(took, std::chrono::seconds(20)) << "the stop waited for the stalled page";
        EXPECT_TRUE(dir.exists("parts.tsv.sowmere-mine-state"));

        const MineResult resumed = run("parts.tsv", true);
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(dir.read("parts.tsv"), dir.read("whole.tsv"));
        EXPECT_EQ(dir.read("parts.tsv.failures"), dir.read("whole.tsv.failures"));
        for (std::thread& t : signals) t.join();
    }
}

// The progress line in the room the terminal gives: its fullest form that fits, never reaching
// the last column.
TEST(MineProgressTest, Describe_TakesTheFullestFormThatFitsTheWidth) {
    BatchCounts counts;
    counts.seedsDone = 1234;
    counts.seedsTotal = 56789;
    counts.depths = {{1000, 1000}, {234, 50000}, {0, 5789}};
    counts.rows = 987654;
    counts.failures = 321;
    const auto elapsed = std::chrono::seconds(3725);
    struct Case {
        int columns;
        std::string line;
    };
    const Case cases[] = {
        {200,
         "keywords 1234/56789 (depth 1: 1000/1000, depth 2: 234/50000, depth 3: 0/5789), rows "
         "987654, failures 321, elapsed 1:02:05, left ~46:35:00"},
        {120,
         "keywords 1234/56789 (d1 1000/1000, d2 234/50000, d3 0/5789), rows 987654, failures 321, "
         "1:02:05, ~46:35:00 left"},
        {80, "keywords 1234/56789, rows 987654, failures 321, 1:02:05, ~46:35:00 left"},
        {60, "1234/56789 kw, 987654 rows, 321 failed, ~46:35:00"},
        {20, "1234/56789 kw, 9876"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::string line = ProgressLine::describe(counts, elapsed, 1234, c.columns);
        EXPECT_EQ(line, c.line);
        EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns));
    }
}

// The time left from the lists (seed pages and dropdown asks) begun and still known, before
// any keyword is done; the keywords' own estimate where no list is left to begin.
TEST(MineProgressTest, Describe_EstimatesFromTheListsBegunBeforeAnyKeywordIsDone) {
    struct Case {
        const char* name;
        long long listsDone;
        long long listsLeft;
        long long liveSeeds;
        std::chrono::milliseconds elapsed;
        const char* estimate;  // "" for none
    };
    const Case cases[] = {
        {"one list of 179 begun", 1, 178, 0, std::chrono::milliseconds(1500), ", left ~4:27"},
        {"a third done", 50, 100, 0, std::chrono::seconds(90), ", left ~3:00"},
        {"lists outweigh keywords", 50, 100, 1, std::chrono::seconds(90), ", left ~3:00"},
        {"every list begun", 179, 0, 0, std::chrono::seconds(90), ""},
        {"the last list in hand", 179, 0, 1, std::chrono::seconds(90), ", left ~1:30"},
        {"no list counted", 0, 0, 1, std::chrono::seconds(90), ", left ~1:30"},
        {"nothing begun", 0, 179, 0, std::chrono::seconds(1), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchCounts counts;
        counts.seedsTotal = 2;
        counts.seedsDone = 1;
        counts.listsDone = c.listsDone;
        counts.listsLeft = c.listsLeft;
        const std::string line = ProgressLine::describe(counts, c.elapsed, c.liveSeeds, 200);
        EXPECT_TRUE(line.starts_with("keywords 1/2, rows 0, failures 0, elapsed ")) << line;
        const std::size_t at = line.find(", left ~");
        EXPECT_EQ(at == std::string::npos ? "" : line.substr(at), c.estimate) << line;
    }
}

struct TargetCase {
    const char* name;
    std::vector<std::string> args;  // after "-q -d 0 手机"
    int status;
    const char* message = "";  // a part of standard error
    // 0: none; 1: UTF-8 text (LF line ends), as a pipe or terminal gets them; 2: the file's bytes
    int rowsOnStandardOutput = 0;
    const char* rowsFile = "";  // a file that must hold the rows
    friend void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }
};

// Where the rows may go, and what is refused: standard output under its names, devices written
// as they are, files told apart by what they are rather than by how they are spelt, the state
// file never an output, and a format the output's extension contradicts.
class MineOutputTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(MineOutputTargetTest, EachTargetIsWrittenAsItIsOrRefusedBeforeAnyFetch) {
    const TargetCase& c = GetParam();
    EngineSite site;
    ScratchDir dir;
    ASSERT_EQ(site.run({"-q", "-d", "0", "手机", "-o", "reference.tsv"}, dir).status, 0);
    const std::string reference = dir.read("reference.tsv");
    ASSERT_GT(lines(reference).size(), 3u);
    dir.write("o.tsv", "old rows\r\n");
    std::filesystem::create_symlink("o.tsv", dir.file("link.tsv"));
    std::filesystem::create_directory(dir.file("sub"));
    site.clearRequests();

    std::vector<std::string> args{"-q", "-d", "0", "手机"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const MineResult result = site.run(args, dir);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    std::string shown = text::localToUtf8(reference);
    for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
    EXPECT_EQ(result.out, c.rowsOnStandardOutput == 1   ? shown
                          : c.rowsOnStandardOutput == 2 ? reference
                                                        : "");
    if (*c.rowsFile != '\0') {
        EXPECT_EQ(dir.read(c.rowsFile), reference);
    }
    if (c.status == 2) {
        EXPECT_TRUE(site.requests().empty()) << "refused, yet it fetched";
        EXPECT_EQ(dir.read("o.tsv"), "old rows\r\n");
    }
    EXPECT_FALSE(dir.exists("-"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.root())) {
        EXPECT_FALSE(entry.path().string().ends_with(".sowmere-mine-state")) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MineOutputTargetTest,
    ::testing::Values(
        TargetCase{"Dash", {"-o", "-"}, 0, "", 1},
        TargetCase{"DevStdout", {"-o", "/dev/stdout"}, 0, "", 1},
        TargetCase{"StandardOutputAsTheWindowsExport", {"--output-encoding", "gbk"}, 0, "", 2},
        TargetCase{"DevNull", {"-o", "/dev/null"}, 0},
        TargetCase{"ThroughALink", {"-o", "link.tsv", "--overwrite"}, 0, "", 0, "o.tsv"},
        // A finished result, or any file that holds something, is kept unless told.
        TargetCase{"ExistingOutput",
                   {"-o", "o.tsv"},
                   2,
                   "o.tsv already holds 10 bytes: --overwrite (or -O o.tsv) replaces it"},
        TargetCase{"ExistingOutputThroughALink", {"-o", "link.tsv"}, 2, "link.tsv already holds"},
        TargetCase{"ExistingFailures",
                   {"-o", "new.tsv", "--failures", "o.tsv"},
                   2,
                   "o.tsv already holds 10 bytes"},
        TargetCase{"ExistingOutputReplacedByCapitalO", {"-O", "o.tsv"}, 0, "", 0, "o.tsv"},
        TargetCase{"CapitalOAndLowerO", {"-O", "o.tsv", "-o", "new.tsv"}, 2, "give one"},
        TargetCase{"UnknownExtension",
                   {"-o", "a.json"},
                   2,
                   "a.json: the extension .json names no format (.tsv, .csv, .jsonl, .xlsx)"},
        TargetCase{"UnknownExtensionFormatTold", {"-f", "tsv", "-o", "a.json"}, 0, "", 0, "a.json"},
        TargetCase{"NoExtensionIsTsv", {"-o", "rows"}, 0, "", 0, "rows"},
        TargetCase{"OutputEncodingOfAFile",
                   {"--output-encoding", "gbk", "-o", "new.tsv"},
                   2,
                   "--output-encoding is that of rows on standard output"},
        TargetCase{"OutputEncodingOfCsv",
                   {"--output-encoding", "gbk", "-f", "csv"},
                   2,
                   "csv is UTF-8 wherever it goes"},
        // Neither the output nor its state is there: the batch simply starts.
        TargetCase{"ResumeOfNothingStarts", {"-o", "new.tsv", "--resume"}, 0, "", 0, "new.tsv"},
        // The header cannot be written: refused before any fetch, as an output that cannot be.
        TargetCase{"DevFull", {"-o", "/dev/full"}, 2, "cannot write /dev/full: No space left"},
        TargetCase{"ResumeOfADevice", {"-o", "/dev/null", "--resume"}, 2, "is a device or a FIFO"},
        TargetCase{"OutputAsFailuresAnotherSpelling",
                   {"-o", "o.tsv", "--failures", "./o.tsv"},
                   2,
                   "--failures and -o name the same file"},
        TargetCase{"OutputAsFailuresThroughALink",
                   {"-o", "o.tsv", "--failures", "link.tsv"},
                   2,
                   "--failures and -o name the same file"},
        TargetCase{"NewOutputAsFailuresAnotherSpelling",
                   {"-o", "new.tsv", "--failures", "./sub/../new.tsv"},
                   2,
                   "--failures and -o name the same file"},
        TargetCase{"StateFileAsFailures",
                   {"-o", "o.tsv", "--failures", "./o.tsv.sowmere-mine-state"},
                   2,
                   "named as a state file"},
        TargetCase{
            "StateFileAsOutput", {"-o", "o.tsv.sowmere-mine-state"}, 2, "named as a state file"},
        TargetCase{"FormatContradictsTheExtension",
                   {"-f", "csv", "-o", "rows.jsonl"},
                   2,
                   "-f csv contradicts rows.jsonl"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MineOutputTargets, FormatFollowsTheExtensionUnlessToldAndAFifoIsWrittenAsItIs) {
    EngineSite site;
    ScratchDir dir;
    ASSERT_EQ(site.run({"-q", "-d", "0", "手机", "-o", "rows.JSONL"}, dir).status, 0);
    const std::vector<std::string> objects = lines(dir.read("rows.JSONL"));
    ASSERT_GT(objects.size(), 2u);
    EXPECT_EQ(Json::parse(objects[0]).at("seed"), "手机");
    ASSERT_EQ(site.run({"-q", "-d", "0", "手机", "-f", "jsonl", "-o", "told.jsonl"}, dir).status,
              0);
    EXPECT_EQ(dir.read("told.jsonl"), dir.read("rows.JSONL"));

    // A FIFO nobody reads is refused at once; one that is read gets the rows.
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    const MineResult unread = site.run({"-q", "-d", "0", "手机", "-o", "fifo"}, dir);
    EXPECT_EQ(unread.status, 2);
    EXPECT_NE(unread.err.find("no process reads this FIFO"), std::string::npos) << unread.err;
    std::string fromFifo;
    std::thread reader([&] {
        std::ifstream in(dir.path("fifo"), std::ios::binary);
        fromFifo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    MineResult read;
    for (int attempt = 0; attempt < 100; ++attempt) {  // until the reader has opened its end
        read = site.run({"-q", "-d", "0", "手机", "-f", "jsonl", "-o", "fifo"}, dir);
        if (read.status != 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(fromFifo, dir.read("rows.JSONL"));
    EXPECT_FALSE(dir.exists("fifo.sowmere-mine-state"));
}

// Two processes on one output: the second is refused at once and the first goes on undisturbed;
// an interrupted batch's output is not started over without being told to.
TEST(MineOutputTargets, SecondProcessOnTheSameOutputIsRefusedAndAnInterruptedOneKeptUnlessTold) {
    ScratchDir dir;
    std::atomic<pid_t> first{0};
    std::atomic<bool> stall{false};
    std::atomic<bool> stalling{false};
    BaiduWeb web([&](const std::string& seed) {
        HttpResponse response = page(seedPage(seed) + "百度为您找到相关结果约12个");
        if (seed == "电脑" && stall.exchange(false)) {
            response.stallFor = std::chrono::seconds(30);
            stalling = true;
        }
        return response;
    });
    const std::vector<std::string> environment{"http_proxy=" + web.proxy()};
    auto args = [](const std::string& out, std::vector<std::string> more = {}) {
        std::vector<std::string> a{"-q", "-d", "0", "-o", out, "手机", "电脑"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    ASSERT_EQ(runMineExecutable(args("whole.tsv"), dir.path(), environment, "/dev/null").status, 0);
    stall = true;

    MineResult firstResult;
    std::thread running([&] {
        firstResult =
            runMineExecutable(args("o.tsv"), dir.path(), environment, "/dev/null", &first);
    });
    while (!stalling) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string before = dir.read("o.tsv");
    const std::string stateBefore = dir.read("o.tsv.sowmere-mine-state");
    for (const std::string spelling : {"o.tsv", "./o.tsv"}) {
        const MineResult second =
            runMineExecutable(args(spelling), dir.path(), environment, "/dev/null");
        EXPECT_EQ(second.status, 2);
        EXPECT_NE(second.err.find("is in use by another sowmere-mine"), std::string::npos)
            << second.err;
    }
    EXPECT_EQ(dir.read("o.tsv"), before);
    EXPECT_EQ(dir.read("o.tsv.sowmere-mine-state"), stateBefore);
    ::kill(first.load(), SIGINT);
    running.join();
    EXPECT_EQ(firstResult.status, 130) << firstResult.err;

    // Interrupted: started over only with --overwrite; --resume ends it as if never stopped.
    const MineResult again = runMineExecutable(args("o.tsv"), dir.path(), environment, "/dev/null");
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("o.tsv holds an interrupted batch"), std::string::npos) << again.err;
    EXPECT_TRUE(dir.exists("o.tsv.sowmere-mine-state"));
    const MineResult resumed =
        runMineExecutable(args("o.tsv", {"--resume"}), dir.path(), environment, "/dev/null");
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(dir.read("o.tsv"), dir.read("whole.tsv"));

    stall = true;
    stalling = false;
    std::thread interrupted([&] {
        firstResult =
            runMineExecutable(args("p.tsv"), dir.path(), environment, "/dev/null", &first);
    });
    while (!stalling) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(first.load(), SIGINT);
    interrupted.join();
    ASSERT_EQ(firstResult.status, 130);
    const MineResult overwritten =
        runMineExecutable(args("p.tsv", {"--overwrite"}), dir.path(), environment, "/dev/null");
    EXPECT_EQ(overwritten.status, 0) << overwritten.err;
    EXPECT_EQ(dir.read("p.tsv"), dir.read("whole.tsv"));
    EXPECT_FALSE(dir.exists("p.tsv.sowmere-mine-state"));
}

// A seed GBK cannot hold would be mined as something else ("?" in its place): the batch is
// refused with its place before anything is fetched, unless told to skip such seeds, each said.
// CR alone ends a line as LF does, and blanks around a seed are not part of it.
TEST(MineSeeds, SeedsGbkCannotHold_AreRefusedWithTheirPlaceOrSkippedWhenTold) {
    EngineSite site;
    ScratchDir dir;
    dir.write("seeds.txt", " 手机\t\r한국어\r\n旅游\xF0\x9F\x98\x80\r  旅游 \r");
    const std::vector<std::string> common{"-q", "-d",        "0",  "-f",        "jsonl",
                                          "-i", "seeds.txt", "-o", "rows.jsonl"};

    const MineResult refused = site.run(common, dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "sowmere-mine: seeds.txt line 2: holds U+D55C '한', which GBK cannot hold (it would "
              "be mined as '?') (1 more); --skip-unencodable skips such seeds\n");
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(dir.exists("rows.jsonl"));

    const MineResult argument = site.run({"-q", "-d", "0", "手机", "\xF0\x9F\x98\x80"}, dir);
    EXPECT_EQ(argument.status, 2);
    EXPECT_NE(argument.err.find("keyword argument 2: holds U+1F600"), std::string::npos)
        << argument.err;

    std::vector<std::string> skipping = common;
    skipping.push_back("--skip-unencodable");
    const MineResult skipped = site.run(skipping, dir);
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(lines(skipped.err),
              (std::vector<std::string>{
                  "sowmere-mine: skipped seeds.txt line 2: holds U+D55C '한', which GBK cannot "
                  "hold (it would be mined as '?')",
                  "sowmere-mine: skipped seeds.txt line 3: holds U+1F600 '\xF0\x9F\x98\x80', which "
                  "GBK cannot hold (it would be mined as '?')"}));
    std::vector<std::string> seeds;
    for (const std::string& line : lines(dir.read("rows.jsonl"))) {
        const std::string seed = Json::parse(line).at("seed");
        if (seeds.empty() || seeds.back() != seed) seeds.push_back(seed);
    }
    EXPECT_EQ(seeds, (std::vector<std::string>{"手机", "旅游"}));
}

// The queue waits on disk once it outgrows a megabyte: where the temporary directory cannot take
// it, the batch says so and ends before anything is fetched or created.
TEST(MineSeeds, QueueTheTemporaryDirectoryCannotTake_EndsTheBatchBeforeAnyFetch) {
    EngineSite site;
    ScratchDir dir;
    std::string seeds;
    for (int i = 0; i < 150'000; ++i) seeds += "seed" + std::to_string(i) + "\n";
    dir.write("seeds.txt", seeds);
    const MineResult result = runMineExecutable(
        {"-q", "-d", "0", "-i", "seeds.txt", "-o", "rows.tsv"}, dir.path(),
        {"http_proxy=" + site.origin(), "TMPDIR=" + dir.path("no-such-directory")}, "/dev/null");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sowmere-mine: cannot keep the queue of keywords in " +
                              dir.path("no-such-directory") +
                              ": No such file or directory (TMPDIR names where it goes, else "
                              "/var/tmp)\n");
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(dir.exists("rows.tsv"));
}

// The manual page and the bash completion know every option the help lists, and the completion
// completes options and engine names (the engines as the command lists them).
TEST(MineDocs, EveryOptionOfTheHelp_IsInTheManualPageAndTheCompletion) {
    ScratchDir dir;
    const MineResult help = runMineExecutable({"--help"}, dir.path(), {}, "/dev/null");
    ASSERT_EQ(help.status, 0);
    auto source = [](const char* path) {
        std::ifstream in(std::string(SOWMERE_SOURCE_DIR) + "/" + path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string manual = source("docs/sowmere-mine.1");
    const std::string completionFile = "packaging/sowmere-mine.bash-completion";
    const std::string completion = source(completionFile.c_str());
    std::vector<std::string> options;
    for (const std::string& line : lines(help.out)) {
        if (!line.starts_with("  -")) continue;
        const std::size_t at = line.find("--");
        if (at == std::string::npos) continue;
        options.push_back(line.substr(at, line.find_first_of(" ,", at) - at));
    }
    ASSERT_GT(options.size(), 20u) << help.out;
    for (const std::string& option : options) {
        std::string escaped;
        for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manual.find("\\fB" + escaped + "\\fR"), std::string::npos) << option;
        bool listed = false;
        for (std::size_t at = completion.find(option); at != std::string::npos && !listed;
             at = completion.find(option, at + 1)) {
            listed = at + option.size() < completion.size() &&
                     std::string_view(" \n\"").find(completion[at + option.size()]) !=
                         std::string_view::npos;
        }
        EXPECT_TRUE(listed) << option;
    }
    for (const char* section :
         {".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES", "XDG_CONFIG_HOME", "http_proxy",
          "engines.toml", ".sowmere\\-mine\\-state"}) {
        EXPECT_NE(manual.find(section), std::string::npos) << section;
    }

    const std::string exeDir = std::filesystem::path(SOWMERE_MINE_EXE).parent_path().string();
    const MineResult completed = runShell(
        "exec bash -c 'source \"$0\"; "
        "COMP_WORDS=(sowmere-mine --for) COMP_CWORD=1 && _sowmere_mine && echo "
        "\"${COMPREPLY[*]}\"; "
        "COMP_WORDS=(sowmere-mine -e baidu,so) COMP_CWORD=2 && _sowmere_mine && "
        "echo \"${COMPREPLY[*]}\"; "
        "COMP_WORDS=(sowmere-mine -f j) COMP_CWORD=2 && _sowmere_mine && echo "
        "\"${COMPREPLY[*]}\"' " +
            std::string(SOWMERE_SOURCE_DIR) + "/" + completionFile,
        dir.path(), {"PATH=" + exeDir + ":" + std::getenv("PATH")});
    EXPECT_EQ(completed.out, "--format\nbaidu,sogou\njsonl\n") << completed.err;
}

// A state file whose row count was tampered with no longer matches its output: --resume refuses
// it instead of dropping rows; as the batch wrote it, it resumes.
TEST(MineResumeChecks, TamperedRowCount_IsRefusedAgainstTheOutput) {
    EngineSite site;
    ScratchDir dir;
    const std::vector<std::string> args{"-q", "-d", "0", "-o", "cut.tsv", "手机", "旅游"};
    site.signalAtRequest(14, SIGINT);
    ASSERT_EQ(site.run(args, dir).status, 130);
    const std::string state = dir.read("cut.tsv.sowmere-mine-state");
    const std::size_t at = state.rfind("\"serial\":");
    ASSERT_NE(at, std::string::npos) << state;
    const std::size_t digits = at + 9;
    const long long serial = std::stoll(state.substr(digits));
    ASSERT_GT(serial, 1);
    std::string tampered = state;
    tampered.replace(digits, std::to_string(serial).size(), std::to_string(serial - 1));
    dir.write("cut.tsv.sowmere-mine-state", tampered);

    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    const MineResult refused = site.run(resume, dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("cut.tsv does not hold row " + std::to_string(serial - 1)),
              std::string::npos)
        << refused.err;

    dir.write("cut.tsv.sowmere-mine-state", state);
    EXPECT_EQ(site.run(resume, dir).status, 0);
}

// A FIFO in the state file's place would keep --resume waiting for a writer: it is refused
// without being read.
TEST(MineResumeChecks, StateFileThatIsNoRegularFile_IsRefusedAtOnce) {
    EngineSite site;
    ScratchDir dir;
    dir.write("out.tsv", "");
    ASSERT_EQ(::mkfifo(dir.path("out.tsv.sowmere-mine-state").c_str(), 0600), 0);
    const MineResult refused = site.run({"-q", "-o", "out.tsv", "--resume", "手机"}, dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "sowmere-mine: cannot read out.tsv.sowmere-mine-state: not a regular file\n");
    EXPECT_TRUE(site.requests().empty());
}

// With --unique=all an entry's rows and records are written together, after all its engines: a
// state that records the entry on some engines only was cut, and --resume refuses it.
TEST(MineResumeChecks, EntryRecordedOnSomeEnginesOnly_IsRefused) {
    EngineSite site;
    ScratchDir dir;
    const std::vector<std::string> args{"-q",           "-d", "0",       "-e",   "baidu,bing",
                                        "--unique=all", "-o", "cut.csv", "手机", "旅游"};
    site.signalAtRequest(30, SIGINT);  // within the second entry (of 33 requests)
    ASSERT_EQ(site.run(args, dir).status, 130);
    std::string state = dir.read("cut.csv.sowmere-mine-state");
    ASSERT_EQ(lines(state).size(), 3u) << state;  // the batch line, then entry 0 on both engines
    state.erase(state.rfind('\n', state.size() - 2) + 1);
    dir.write("cut.csv.sowmere-mine-state", state);

    std::vector<std::string> resume = args;
    resume.push_back("--resume");
    const MineResult refused = site.run(resume, dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("(entry 0 is recorded for some of its engines only)"),
              std::string::npos)
        << refused.err;
}

// A batch interrupted by the version whose state file was JSON throughout (tests/cli/data/
// state-v1: its output, failures and state as it left them, two engines, depth 2, --unique, a
// unit interrupted after some rows) resumes to what an uninterrupted batch writes.
TEST(MineResumeChecks, StateFileOfTheEarlierForm_StillResumes) {
    EngineSite site;
    ScratchDir dir;
    const std::string data = std::string(SOWMERE_SOURCE_DIR) + "/tests/cli/data/state-v1/";
    for (const char* name : {"cut.tsv", "cut.failures", "cut.tsv.sowmere-mine-state"}) {
        std::filesystem::copy_file(data + name, dir.file(name));
    }
    ASSERT_TRUE(dir.read("cut.tsv.sowmere-mine-state").starts_with("{\"sowmere-mine-state\":1,"));
    auto args = [](const std::string& out) {
        return std::vector<std::string>{"-q",         "-d",         "0",          "-e",
                                        "baidu,bing", "--depth",    "2",          "--max-keywords",
                                        "6",          "-u",         "--failures", out + ".failures",
                                        "-o",         out + ".tsv", "手机",       "坏<词",
                                        "旅游"};
    };
    ASSERT_EQ(site.run(args("whole"), dir).status, 0);
    site.clearRequests();
    std::vector<std::string> resume = args("cut");
    resume.push_back("--resume");
    const MineResult resumed = site.run(resume, dir);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(dir.read("cut.tsv"), dir.read("whole.tsv"));
    EXPECT_EQ(dir.read("cut.failures"), dir.read("whole.failures"));
    EXPECT_FALSE(dir.exists("cut.tsv.sowmere-mine-state"));
}

}  // namespace
}  // namespace sowmere::cli::testing

namespace sowmere::cli::testing {
namespace {

// What --retry-failed refuses before anything is fetched, leaving every file as it was: no
// batch to retry, failure lines that are not there, a workbook, rows to standard output, and an
// interrupted batch without --resume.
TEST(MineRetryChecks, NothingToRetryOrNoPlaceToAddTo_IsRefusedBeforeAnyFetch) {
    struct Case {
        std::vector<std::string> args;  // after "-q -d 0 --retry-failed 手机"
        const char* message;
    };
    const Case cases[] = {
        {{"-o", "none.tsv"}, "nothing to retry: none.tsv was not there"},
        {{"-o", "rows.tsv"}, "nothing to retry: rows.tsv.failures was not there"},
        {{"-o", "rows.tsv", "--failures", "/dev/null"}, "both must be regular files"},
        {{"-o", "rows.xlsx"}, "a finished workbook cannot take"},
        {{"-o", "-"}, "--retry-failed needs the output file of the batch"},
        {{"-o", "cut.tsv"}, "holds an interrupted batch"},
    };
    EngineSite site;
    ScratchDir dir;
    dir.write("rows.tsv", "rows\r\n");
    dir.write("cut.tsv", "rows\r\n");
    dir.write("cut.tsv.sowmere-mine-state", "state\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"-q", "-d", "0", "--retry-failed", "手机"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const MineResult result = site.run(args, dir);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(site.requests().empty());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.root()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"cut.tsv", "cut.tsv.sowmere-mine-state", "rows.tsv"}));
    EXPECT_EQ(dir.read("rows.tsv"), "rows\r\n");
}

}  // namespace
}  // namespace sowmere::cli::testing
