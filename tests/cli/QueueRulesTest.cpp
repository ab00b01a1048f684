// The queue's rules written twice, in C++ for one process and as the shared batch's scripts on
// a Redis server: told the same seeds and rows, both queue the same entries in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/batch/KeywordQueue.h"
#include "cli/options/Normalise.h"
#include "cli/options/Options.h"
#include "harvest/Engines.h"
#include "redis/RedisClient.h"
#include "redis/SharedBatch.h"
#include "support/RedisServer.h"

namespace sowmere::cli {
namespace {

struct QueueCase {
    const char* name;
    KeywordQueue::Limits limits;
    friend void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }
};

// A keyword's rows on an engine: fixed by the keyword, with repeats within and across engines and
// a suggestion that differs from another only in letter case or width, so that --unique has work.
std::vector<std::string> rowsOf(const std::string& keyword, int engine) {
    std::vector<std::string> rows = {keyword + "a", keyword + "b", "Same", "same"};
    if (engine == 1) rows.insert(rows.begin(), {keyword + "b", "ＳＡＭＥ", keyword + "c"});
    if (keyword.size() > 3) rows.push_back(keyword.substr(0, 1));  // back up the tree
    return rows;
}

// "keyword depth engines" of every entry, in queue order.
using Entries = std::vector<std::string>;

std::string entryText(const std::string& keyword, int depth, const std::vector<int>& engines) {
    std::string text = keyword + " " + std::to_string(depth);
    for (int e : engines) text += " " + std::to_string(e);
    return text;
}

Entries mineInOneProcess(const KeywordQueue::Limits& limits,
                         const std::vector<harvest::NamedProfile>& engines,
                         const std::vector<std::size_t>& used) {
    KeywordQueue queue(engines, limits);
    for (const char* seed : {"x", "y", "x"}) queue.addSeed(seed, used);
    Entries entries;
    while (const auto entry = queue.take()) {
        std::vector<int> numbers;
        for (std::size_t e : entry->engines) {
            const int number =
                static_cast<int>(std::find(used.begin(), used.end(), e) - used.begin());
            numbers.push_back(number);
            for (const std::string& row : rowsOf(entry->keyword, number)) {
                if (!queue.isRepeat(e, row)) queue.rowWritten(e, row, entry->depth);
            }
        }
        entries.push_back(entryText(entry->keyword, entry->depth, numbers));
        queue.markMined(*entry);
    }
    return entries;
}

Entries mineShared(const KeywordQueue::Limits& limits) {
    sowmere::testing::RedisServer server;
    auto client = redis::RedisClient::connect(server.address(), std::chrono::seconds(2));
    redis::SharedBatch batch(*client, "rules");
    redis::SharedLimits shared;
    shared.depth = limits.depth;
    shared.maxKeywords = limits.maxKeywords;
    shared.unique = limits.unique;
    shared.uniqueAll = limits.uniqueAll;
    shared.engines = 2;
    EXPECT_TRUE(batch.create("{}", shared, {{"x", {0, 1}}, {"y", {0, 1}}, {"x", {0, 1}}}));
    while (const auto unit = batch.take("w", 60'000)) {
        std::vector<redis::SharedSuggestion> rows;
        for (const std::string& row : rowsOf(unit->keyword, unit->engine))
            rows.push_back({row, normaliseKeyword(row)});
        batch.finish("w", *unit, "", rows);
    }
    Entries entries;
    for (long long i = 0; const auto entry = batch.entry(i); ++i)
        entries.push_back(entryText(entry->keyword, entry->depth, entry->engines));
    return entries;
}

class QueueRulesTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueRulesTest, SameSeedsAndRows_OneProcessAndSharedBatchQueueTheSameEntries) {
    const auto& engines = harvest::builtinEngines();
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < engines.size(); ++i) {
        if (engines[i].name == "baidu" || engines[i].name == "bing") used.push_back(i);
    }
    ASSERT_EQ(used.size(), 2u);
    std::sort(used.begin(), used.end(),
              [&](std::size_t a, std::size_t b) { return minedBefore(engines, a, b); });
    const Entries one = mineInOneProcess(GetParam().limits, engines, used);
    ASSERT_GT(one.size(), 2u);
    EXPECT_EQ(mineShared(GetParam().limits), one);
}

INSTANTIATE_TEST_SUITE_P(Limits, QueueRulesTest,
                         ::testing::Values(QueueCase{"DepthThree", {3, 0, false, false}},
                                           QueueCase{"CappedAtSeven", {4, 7, false, false}},
                                           QueueCase{"UniquePerEngine", {3, 0, true, false}},
                                           QueueCase{"UniqueForAll", {3, 0, true, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sowmere::cli
