// The real sowmere-mine mining related searches and dropdowns with seed variants against the
// development server on loopback, and a saved dropdown answer through --check-profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "MineProcess.h"

namespace sowmere::cli::testing {
namespace {

TEST(MineDropdownTest, RelatedAndDropdownWithVariants_OfFourEnginesOffline) {
    EngineSite site;
    ScratchDir dir;
    const MineResult result =
        site.run({"-q", "-d", "0", "-e", "baidu,haosou,sogou,bing", "--sources", "related,dropdown",
                  "--variants", "letters,questions", "-f", "jsonl", "-o", "out.jsonl", "--failures",
                  "failures.jsonl", "手机"},
                 dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("failures.jsonl"), "");

    std::map<std::string, int> rowsPerSource;
    std::map<std::string, std::set<std::string>> variantsPerEngine;
    std::istringstream in(dir.read("out.jsonl"));
    long long serial = 0;
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json row = nlohmann::json::parse(line);
        EXPECT_EQ(row.at("serial"), ++serial);
        EXPECT_EQ(row.at("seed"), "手机");
        // Every count was looked up on the engine's own result page.
        EXPECT_TRUE(row.at("countNumber").is_number()) << line;
        ++rowsPerSource[row.at("source").get<std::string>()];
        if (!row.at("variant").is_null())
            variantsPerEngine[row.at("engine")].insert(row.at("variant").get<std::string>());
    }
    for (const char* source :
         {"百度相关：手机", "百度下拉：手机", "好搜相关：手机", "好搜下拉：手机", "搜狗相关：手机",
          "搜狗下拉：手机", "必应相关：手机", "必应下拉：手机"}) {
        EXPECT_GT(rowsPerSource[source], 0) << source;
    }
    for (const char* engine : {"baidu", "haosou", "sogou", "bing"}) {
        // 26 letters and 18 question words, each of which the site answers.
        EXPECT_EQ(variantsPerEngine[engine].size(), 44u) << engine;
        EXPECT_TRUE(variantsPerEngine[engine].contains("怎么")) << engine;
    }
    // The related source came first for each engine: Baidu's related rows, then its dropdown's.
    const auto requests = site.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.front().starts_with("www.baidu.com /s?wd=")) << requests.front();
}

// The value of a plan line ("  seed pages:      12"), and its leading figure.
std::string planValue(const std::string& plan, const std::string& name) {
    const std::size_t at = plan.find("  " + name + ":");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << name << " in " << plan;
        return "";
    }
    const std::size_t from = plan.find_first_not_of(' ', at + name.size() + 3);
    return plan.substr(from, plan.find('\n', from) - from);
}
long long planFigure(const std::string& plan, const std::string& name) {
    const std::string value = planValue(plan, name);
    return value.empty() ? -1 : std::stoll(value);
}

// --plan fetches nothing and writes nothing; for a batch without count pages its seed pages and
// dropdown asks are the requests the run then makes, an engine without a dropdown and a seed no
// page mentions among them.
TEST(MineDropdownTest, Plan_NoCountPages_CountsTheRequestsTheRunMakes) {
    EngineSite site;
    ScratchDir dir;
    const std::vector<std::string> batch{"-d",          "250",
                                         "-e",          "baidu,youdao,bing",
                                         "--sources",   "related,dropdown",
                                         "--variants",  "digits",
                                         "--no-counts", "-o",
                                         "out.tsv",     "手机",
                                         "坏<词"};
    std::vector<std::string> planned{"--dry-run"};
    planned.insert(planned.end(), batch.begin(), batch.end());
    const MineResult plan = site.run(planned, dir);
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(plan.err, "");
    EXPECT_TRUE(site.requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.root())) << "a plan wrote a file";
    EXPECT_EQ(planFigure(plan.out, "keywords"), 2);
    EXPECT_EQ(planFigure(plan.out, "seed pages"), 2 * 3);
    EXPECT_EQ(planFigure(plan.out, "dropdown asks"), 2 * 2 * 21);
    EXPECT_EQ(planValue(plan.out, "count pages"), "none (--no-counts)");
    // The waits: one between the seeds, one at least per dropdown ask, ten at most per list.
    EXPECT_TRUE(planValue(plan.out, "time").starts_with("0:22..3:46 at -d 250 over 1 client "))
        << plan.out;
    EXPECT_EQ(plan.out.find("lower bound"), std::string::npos);

    std::vector<std::string> run{"-q"};
    run.insert(run.end(), batch.begin(), batch.end());
    run[2] = "0";
    ASSERT_EQ(site.run(run, dir).status, 0);
    EXPECT_EQ(static_cast<long long>(site.requests().size()),
              planFigure(plan.out, "seed pages") + planFigure(plan.out, "dropdown asks"));
    EXPECT_EQ(planFigure(plan.out, "requests"), static_cast<long long>(site.requests().size()));

    // Deeper keywords are not known before the answers: the plan says it is a lower bound, and
    // its count pages are a range.
    const MineResult deeper = site.run({"--plan", "--depth", "2", "手机"}, dir);
    ASSERT_EQ(deeper.status, 0) << deeper.err;
    EXPECT_TRUE(planValue(deeper.out, "count pages").starts_with("0..10 (")) << deeper.out;
    EXPECT_NE(deeper.out.find("these figures are a lower bound"), std::string::npos);
}

TEST(MineDropdownTest, DefaultSourcesWriteNoVariantAndAskNoDropdown) {
    EngineSite site;
    ScratchDir dir;
    const MineResult result =
        site.run({"-q", "-d", "0", "-f", "csv", "-o", "out.csv", "手机"}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // The variant's column is there, as in every batch, and empty in every row.
    const std::string csv = dir.read("out.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\r')),
              "\xEF\xBB\xBF编号,来源,关键词,收录,违禁,变体,引擎,站内数");
    long emptyEnds = 0;  // rows whose variant, engines and number cells are empty
    for (std::size_t at = 0; (at = csv.find(",,,\r\n", at)) != std::string::npos; ++at) ++emptyEnds;
    EXPECT_GT(emptyEnds, 2);
    EXPECT_EQ(emptyEnds + 1, std::count(csv.begin(), csv.end(), '\n'));
    for (const std::string& request : site.requests())
        EXPECT_TRUE(request.starts_with("www.baidu.com ")) << request;

    const MineResult variantsAlone = site.run({"--variants", "letters", "手机"}, dir);
    EXPECT_EQ(variantsAlone.status, 2);
    EXPECT_NE(variantsAlone.err.find("--sources related,dropdown"), std::string::npos);
    const MineResult unknown =
        site.run({"--sources", "dropdown", "--variants", "colours", "手机"}, dir);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown variants 'colours'"), std::string::npos);
    const MineResult noDropdown = site.run({"-e", "youdao", "--sources", "dropdown", "手机"}, dir);
    EXPECT_EQ(noDropdown.status, 2);
    EXPECT_NE(noDropdown.err.find("has a dropdown source"), std::string::npos);
}

TEST(MineDropdownTest, CheckProfile_ReadsASavedDropdownAnswer) {
    EngineSite site;
    ScratchDir dir;
    dir.write("answer.json", "[\"手机\",[\"手机淘宝\",\"手机银行\"]]");
    const MineResult read = site.run({"--check-profile", "bing", "answer.json"}, dir);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_NE(
        read.out.find("answer read: 2 suggestions from list \"/1\"\n  1. 手机淘宝\n  2. 手机银行"),
        std::string::npos)
        << read.out;
    dir.write("wrong.json", "{\"q\":\"手机\"}");
    const MineResult wrong = site.run({"--check-profile", "bing", "wrong.json"}, dir);
    ASSERT_EQ(wrong.status, 0) << wrong.err;
    EXPECT_NE(wrong.out.find("NOT of the dropdown's shape: no list at /1"), std::string::npos)
        << wrong.out;

    // A source without a result page reads a saved answer, and says it reads no page.
    dir.write("taobao.json", "{\"result\":[[\"手机壳\",\"2380512\"],[\"手机膜\",\"很多\"]]}");
    const MineResult taobao = site.run({"--check-profile", "taobao", "taobao.json"}, dir);
    ASSERT_EQ(taobao.status, 0) << taobao.err;
    EXPECT_NE(taobao.out.find("answer read: 2 suggestions from list \"/result\", item \"/0\", "
                              "number \"/1\"\n"
                              "  1. 手机壳   (number 2380512)\n"
                              "  2. 手机膜   (no number)\n"),
              std::string::npos)
        << taobao.out;
    dir.write("jd.json", "[{\"key\":\"手机壳\"}]");
    const MineResult jd = site.run({"--check-profile", "jd", "jd.json"}, dir);
    ASSERT_EQ(jd.status, 0) << jd.err;
    EXPECT_NE(jd.out.find("asked with the header Referer: https://www.jd.com/\n"),
              std::string::npos)
        << jd.out;
    dir.write("page.html", "<html>手机</html>");
    const MineResult page = site.run({"--check-profile", "taobao", "page.html", "手机"}, dir);
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_NE(page.out.find("taobao has no result page"), std::string::npos) << page.out;
}

// The sources without a result page are mined for their dropdowns alone: rows under their own
// labels, no count and no request but the dropdowns'; a wrong-shaped answer is malformed; their
// related searches are refused before anything is fetched.
TEST(MineDropdownTest, SourcesWithoutAResultPage_GiveDropdownRowsWithoutCounts) {
    EngineSite site;
    ScratchDir dir;
    const std::string bad = std::string("手机") + std::string(devserver::kMalformedDropdownText);
    const MineResult result = site.run(
        {"-q", "-d", "0", "-e", "taobao,jd,bilibili,zhihu,baidu-mobile", "--sources", "dropdown",
         "-f", "jsonl", "-o", "out.jsonl", "--failures", "failures.jsonl", "手机", bad},
        dir);
    ASSERT_EQ(result.status, 0) << result.err;
    std::map<std::string, int> rowsPerSource;
    std::istringstream in(dir.read("out.jsonl"));
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json row = nlohmann::json::parse(line);
        EXPECT_TRUE(row.at("countNumber").is_null()) << line;
        EXPECT_EQ(row.at("count"), "") << line;
        EXPECT_EQ(row.at("suggestion").get<std::string>().find('<'), std::string::npos) << line;
        ++rowsPerSource[row.at("source").get<std::string>()];
    }
    for (const char* source : {"淘宝下拉：手机", "京东下拉：手机", "B站下拉：手机",
                               "知乎下拉：手机", "百度移动下拉：手机"}) {
        EXPECT_GT(rowsPerSource[source], 0) << source;
    }
    for (const std::string& request : site.requests()) {
        EXPECT_TRUE(request.starts_with("suggest.taobao.com /sug?") ||
                    request.starts_with("dd-search.jd.com /?") ||
                    request.starts_with("s.search.bilibili.com /main/suggest?") ||
                    request.starts_with("www.zhihu.com /api/v4/search/suggest?") ||
                    request.starts_with("www.baidu.com /sugrec?"))
            << request;
    }
    std::istringstream failures(dir.read("failures.jsonl"));
    int malformed = 0;
    for (std::string line; std::getline(failures, line);) {
        const nlohmann::json failure = nlohmann::json::parse(line);
        EXPECT_EQ(failure.at("failure"), "dropdown-malformed") << line;
        EXPECT_EQ(failure.at("seed"), bad) << line;
        ++malformed;
    }
    EXPECT_EQ(malformed, 5);

    site.clearRequests();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "taobao", "手机"},
          std::vector<std::string>{"-e", "baidu,jd", "--sources", "related,dropdown", "手机"}}) {
        const MineResult refused = site.run(args, dir);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("has no result page, so no related searches"), std::string::npos)
            << refused.err;
    }
    EXPECT_TRUE(site.requests().empty());
}

// A source without result pages counted on another engine: each suggestion's count comes from
// that engine's result page, one request per row after the dropdown's; an engine that cannot
// count, or a batch with no dropdown to count, is refused before anything is fetched.
TEST(MineDropdownTest, CountEngine_TaobaoSuggestionsCountedOnBaidu) {
    EngineSite site;
    ScratchDir dir;
    const MineResult result = site.run({"-q", "-d", "0", "-e", "taobao", "--sources", "dropdown",
                                        "--count-engine", "Baidu", "-f", "jsonl", "手机"},
                                       dir);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> suggestions;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json row = nlohmann::json::parse(line);
        EXPECT_EQ(row.at("engine"), "taobao") << line;
        EXPECT_EQ(row.at("source"), "淘宝下拉：手机") << line;
        EXPECT_TRUE(row.at("countNumber").is_number()) << line;
        EXPECT_TRUE(row.at("withheld").is_boolean()) << line;
        suggestions.push_back(row.at("suggestion"));
    }
    ASSERT_GT(suggestions.size(), 1u);
    const std::vector<std::string> requests = site.requests();
    ASSERT_EQ(requests.size(), 1 + suggestions.size());
    EXPECT_TRUE(requests[0].starts_with("suggest.taobao.com /sug?")) << requests[0];
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_TRUE(requests[i].starts_with("www.baidu.com /s?")) << requests[i];
    }

    site.clearRequests();
    const std::vector<std::pair<std::vector<std::string>, const char*>> refusals{
        {{"-e", "taobao", "--sources", "dropdown", "--count-engine", "jd"},
         "--count-engine: jd has no result page to count on"},
        {{"-e", "taobao", "--sources", "dropdown", "--count-engine", "nosuch"},
         "--count-engine: unknown engine 'nosuch'"},
        {{"-e", "baidu", "--count-engine", "bing"}, "add --sources dropdown"},
        {{"-e", "taobao", "--sources", "dropdown", "--count-engine", "bing", "--no-counts"},
         "--no-counts and --count-engine: give one"},
    };
    for (const auto& [args, message] : refusals) {
        std::vector<std::string> withSeed = args;
        withSeed.push_back("手机");
        const MineResult refused = site.run(withSeed, dir);
        EXPECT_EQ(refused.status, 2) << message;
        EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(site.requests().empty());
}

// Taobao's own number for each suggestion rides in the row: a CSV column 站内数 and a JSON
// Lines field siteNumber (null on a row of a source without one), only in a batch holding such
// a source; the tab-separated rows stay the window's five cells.
TEST(MineDropdownTest, TaobaosNumber_KeptInItsOwnColumnAndField) {
    EngineSite site;
    ScratchDir dir;
    const std::vector<std::string> batch{"-q",           "-d",        "0",        "-e",
                                         "baidu,taobao", "--sources", "dropdown", "手机"};
    auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), more.begin(), more.end());
        const MineResult result = site.run(args, dir);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    };
    const std::string jsonl = run({"-f", "jsonl"});
    std::vector<std::string> expected;  // the number cell of each row, as the CSV should hold it
    int taobaoRow = 0;
    std::istringstream in(jsonl);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json row = nlohmann::json::parse(line);
        if (row.at("engine") == "taobao") {
            // The development server's number: 1000 + 37 * (the suggestion's bytes + its place).
            const std::string suggestion = row.at("suggestion");
            const long long number =
                1000 + 37 * static_cast<long long>(suggestion.size() + taobaoRow++);
            EXPECT_EQ(row.at("siteNumber"), number) << line;
            expected.push_back(std::to_string(number));
        } else {
            EXPECT_TRUE(row.at("siteNumber").is_null()) << line;
            expected.emplace_back();
        }
    }
    ASSERT_GT(taobaoRow, 2);
    ASSERT_GT(expected.size(), static_cast<std::size_t>(taobaoRow));

    const std::string csv = run({"-f", "csv"});
    std::istringstream rows(csv);
    std::string header;
    std::getline(rows, header);
    EXPECT_EQ(header, "\xEF\xBB\xBF编号,来源,关键词,收录,违禁,变体,引擎,站内数\r");
    std::size_t i = 0;
    for (std::string line; std::getline(rows, line); ++i) {
        ASSERT_LT(i, expected.size());
        line.pop_back();  // CR
        EXPECT_EQ(line.substr(line.rfind(',') + 1), expected[i]) << line;
    }
    EXPECT_EQ(i, expected.size());

    // The window's header (five titles), then five cells a row, each ended by a TAB.
    const std::string tsv = run({"-o", "-"});
    std::size_t lines = 0;
    for (std::size_t at = 0; at < tsv.size(); ++lines) {
        const std::size_t end = tsv.find('\n', at);
        const std::string line = tsv.substr(at, end - at);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), lines == 0 ? 4 : 5) << lines;
        at = end + 1;
    }
    EXPECT_EQ(lines, expected.size() + 1);

    // Without a source of numbers, the column is there and empty, as every column is.
    const MineResult plain = site.run(
        {"-q", "-d", "0", "-e", "baidu", "--sources", "dropdown", "-f", "csv", "手机"}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(
        plain.out.starts_with("\xEF\xBB\xBF编号,来源,关键词,收录,违禁,变体,引擎,站内数\r\n"))
        << plain.out;
    EXPECT_NE(plain.out.find(",否,,,\r\n"), std::string::npos) << plain.out;
}

struct DropdownTroubleCase {
    const char* name;
    int status;  // what the proxy answers every request with; 0: it refuses connections
    const char* body;
    const char* kind;
    const char* detail;  // a part of the failure's detail
    int exitStatus;
};

// A dropdown that did not come (a dead proxy, a proxy asking for its password, an error status)
// is a failed fetch with its reason, and a batch of nothing else exits 3; an answer that came in
// the wrong shape is malformed.
class DropdownTroubleTest : public ::testing::TestWithParam<DropdownTroubleCase> {};

TEST_P(DropdownTroubleTest, ADropdownThatDidNotComeIsAFailedFetchWithItsReason) {
    const DropdownTroubleCase& c = GetParam();
    ScratchDir dir;
    sowmere::testing::HttpTestServer proxy;
    proxy.setDefaultHandler([&c](const sowmere::testing::HttpRequest&) {
        sowmere::testing::HttpResponse response = sowmere::testing::HttpResponse::ok(c.body);
        response.status = c.status;
        return response;
    });
    const std::string address =
        c.status == 0
            ? "http://127.0.0.1:" + std::to_string(sowmere::testing::HttpTestServer::closedPort())
            : proxy.origin();
    const MineResult result =
        runMineExecutable({"-q", "-d", "0", "-e", "baidu", "--sources", "dropdown", "-f", "jsonl",
                           "-o", "out.jsonl", "--failures", "failures.jsonl", "手机"},
                          dir.path(), {"http_proxy=" + address}, "/dev/null");
    EXPECT_EQ(result.status, c.exitStatus) << result.err;
    const std::string failures = dir.read("failures.jsonl");
    ASSERT_EQ(std::count(failures.begin(), failures.end(), '\n'), 1) << failures;
    const nlohmann::json failure = nlohmann::json::parse(failures);
    EXPECT_EQ(failure.at("failure"), c.kind);
    const std::string detail = failure.at("detail");
    EXPECT_TRUE(detail.starts_with("百度下拉：手机 ")) << detail;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropdownTroubleTest,
    ::testing::Values(
        DropdownTroubleCase{"DeadProxy", 0, "", "fetch-failed", "onnect", 3},
        DropdownTroubleCase{"ProxyWantsItsPassword", 407, "<html>Proxy Authentication</html>",
                            "fetch-failed", "HTTP status 407", 3},
        DropdownTroubleCase{"BadGateway", 502, "<html>502</html>", "fetch-failed",
                            "HTTP status 502", 3},
        DropdownTroubleCase{"EmptyAnswer", 200, "", "fetch-failed", "an empty answer", 3},
        DropdownTroubleCase{"AnswerOfTheWrongShape", 200, "<html>busy</html>", "dropdown-malformed",
                            "not JSON", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sowmere::cli::testing
