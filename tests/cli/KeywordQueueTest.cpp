// The batch's keyword queue on its own: what is queued, at which depth, on which engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "cli/batch/KeywordQueue.h"
#include "harvest/Engines.h"

namespace sowmere::cli {
namespace {

constexpr std::size_t kBaidu = 0;
constexpr std::size_t kSogou = 2;
constexpr std::size_t kBing = 4;

// A row written: its engine, its suggestion and the depth of the keyword that suggested it.
struct Written {
    std::size_t engine;
    const char* suggestion;
    int depth;
};

struct QueueCase {
    const char* name;
    KeywordQueue::Limits limits;
    std::vector<const char*> seeds;
    std::vector<std::size_t> seedEngines;
    std::vector<Written> rows;
    std::vector<std::string> entries;  // "keyword@depth engine,engine", in queue order
    friend void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }
};

// Every entry, taken in order.
std::vector<std::string> describe(KeywordQueue& queue) {
    const auto& engines = harvest::builtinEngines();
    std::vector<std::string> out;
    while (const auto entry = queue.take()) {
        EXPECT_EQ(entry->number, out.size());
        std::string line = entry->keyword + "@" + std::to_string(entry->depth) + " ";
        for (std::size_t e = 0; e < entry->engines.size(); ++e) {
            line += (e > 0 ? "," : "") + engines[entry->engines[e]].name;
        }
        out.push_back(line);
    }
    return out;
}

class KeywordQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(KeywordQueueTest, RowsWritten_QueueTheirSuggestionsBreadthFirstOncePerEngine) {
    const QueueCase& c = GetParam();
    KeywordQueue queue(harvest::builtinEngines(), c.limits);
    for (const char* seed : c.seeds) queue.addSeed(seed, c.seedEngines);
    for (const Written& row : c.rows) queue.rowWritten(row.engine, row.suggestion, row.depth);
    EXPECT_EQ(describe(queue), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordQueueTest,
    ::testing::Values(
        QueueCase{"SeedsOnEveryEngineInSlotOrder",
                  {},
                  {"a", "b", "a"},
                  {kBaidu, kSogou, kBing},
                  {},
                  {"a@1 baidu,sogou,bing", "b@1 baidu,sogou,bing"}},
        QueueCase{"EachDepthOneFurtherDownToTheLimit",
                  {.depth = 3},
                  {"a"},
                  {kBaidu},
                  {{kBaidu, "b", 1}, {kBaidu, "c", 2}, {kBaidu, "d", 3}},
                  {"a@1 baidu", "b@2 baidu", "c@3 baidu"}},
        QueueCase{
            "DepthOneQueuesNoSuggestion", {}, {"a"}, {kBaidu}, {{kBaidu, "b", 1}}, {"a@1 baidu"}},
        // Bing suggests it first; the entry is still mined on Baidu first.
        QueueCase{"SameKeywordFromTwoEnginesIsOneEntryInSlotOrder",
                  {.depth = 2},
                  {"a"},
                  {kBaidu, kBing},
                  {{kBing, "x", 1}, {kSogou, "x", 1}, {kBaidu, "x", 1}},
                  {"a@1 baidu,bing", "x@2 baidu,sogou,bing"}},
        QueueCase{"OncePerEngineAnotherEngineAtAnotherDepthIsAnotherEntry",
                  {.depth = 3},
                  {"a"},
                  {kBaidu, kBing},
                  {{kBaidu, "b", 1},
                   {kBaidu, "a", 1},
                   {kBing, "c", 1},
                   {kBaidu, "b", 2},
                   {kBing, "b", 2}},
                  {"a@1 baidu,bing", "b@2 baidu", "c@2 bing", "b@3 bing"}},
        // An entry already queued still takes another engine beyond the cap.
        QueueCase{"CapKeepsNoEntryBeyondIt",
                  {.depth = 2, .maxKeywords = 3},
                  {"a", "b"},
                  {kBaidu},
                  {{kBaidu, "c", 1}, {kBaidu, "d", 1}, {kBing, "c", 1}, {kBing, "d", 1}},
                  {"a@1 baidu", "b@1 baidu", "c@2 baidu,bing"}},
        QueueCase{"CapCutsTheSeedsToo",
                  {.maxKeywords = 2},
                  {"a", "b", "c"},
                  {kBaidu},
                  {},
                  {"a@1 baidu", "b@1 baidu"}},
        QueueCase{"BlankKeywordsAreNotQueued",
                  {.depth = 2},
                  {" \t", "a"},
                  {kBaidu},
                  {{kBaidu, "", 1}, {kBaidu, " \t ", 1}, {kBaidu, " x", 1}},
                  {"a@1 baidu", " x@2 baidu"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeywordQueueUniqueTest, IsRepeat_OnlyWithUniqueAndOnlyOnTheEngineThatWroteIt) {
    for (const bool unique : {false, true}) {
        SCOPED_TRACE(unique ? "unique" : "not unique");
        KeywordQueue queue(harvest::builtinEngines(), {.depth = 1, .unique = unique});
        queue.addSeed("a", {kBaidu, kBing});
        EXPECT_FALSE(queue.isRepeat(kBaidu, "x"));
        queue.rowWritten(kBaidu, "x", 1);
        EXPECT_EQ(queue.isRepeat(kBaidu, "x"), unique);
        EXPECT_FALSE(queue.isRepeat(kBing, "x"));
        EXPECT_FALSE(queue.isRepeat(kBaidu, "y"));
        EXPECT_EQ(queue.size(), 1u) << "written rows are kept apart from the queue";
    }
}

TEST(KeywordQueueUniqueTest, DepthCounts_QueuedAndMinedPerDepth) {
    KeywordQueue queue(harvest::builtinEngines(), {.depth = 2});
    queue.addSeed("a", {kBaidu});
    queue.addSeed("b", {kBaidu});
    queue.markMined(*queue.take());
    queue.rowWritten(kBaidu, "c", 1);
    queue.markMined(*queue.take());
    EXPECT_EQ(queue.mined(), 2);
    using Counts = std::vector<std::pair<long long, long long>>;
    EXPECT_EQ(queue.depthCounts(), (Counts{{2, 2}, {0, 1}}));
    queue.markMined(*queue.take());
    EXPECT_EQ(queue.depthCounts(), (Counts{{2, 2}, {1, 1}}));
    EXPECT_FALSE(queue.take());
}

// Enough keywords that most wait in the spool's file and the table grows many times: each is
// still queued once per engine, an engine joins an entry long written out, and the entries
// come back in order, looked ahead of and taken alike.
// With a table small enough, the index moves out of memory a dozen times: the same again.
class KeywordQueueSpoolTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KeywordQueueSpoolTest, ManyKeywords_QueuedOncePerEngineAndTakenInOrder) {
    constexpr int kSeeds = 150'000;  // some 3 MB of records
    auto keyword = [](int i) { return "keyword " + std::to_string(i); };
    KeywordQueue queue(harvest::builtinEngines(), {.depth = 2}, GetParam());
    for (int i = 0; i < kSeeds; ++i) queue.addSeed(keyword(i), {kBaidu});
    for (int i = 0; i < kSeeds; i += 7) queue.addSeed(keyword(i), {kBaidu});  // repeats
    queue.addSeed(keyword(3), {kBing});  // joins an entry written out long ago
    ASSERT_EQ(queue.size(), static_cast<std::size_t>(kSeeds));

    const auto first = queue.take();
    ASSERT_TRUE(first);
    queue.rowWritten(kBaidu, keyword(5), 1);  // queued on Baidu already
    queue.rowWritten(kSogou, keyword(5), 1);  // not on Sogou: an entry of depth 2
    queue.rowWritten(kBaidu, "new", 1);
    queue.rowWritten(kBing, "new", 1);
    queue.rowWritten(kSogou, "new", 1);
    ASSERT_EQ(queue.size(), static_cast<std::size_t>(kSeeds) + 2);

    std::vector<std::string> ahead;
    queue.eachFromTaken([&](const KeywordQueue::Entry& entry) {
        ahead.push_back(entry.keyword);
        return ahead.size() < 3;
    });
    EXPECT_EQ(ahead, (std::vector<std::string>{keyword(0), keyword(1), keyword(2)}));

    std::size_t taken = 1;
    while (const auto entry = queue.take()) {
        ASSERT_EQ(entry->number, taken);
        if (taken < static_cast<std::size_t>(kSeeds)) {
            ASSERT_EQ(entry->keyword, keyword(static_cast<int>(taken)));
            ASSERT_EQ(entry->depth, 1);
            ASSERT_EQ(entry->engines, taken == 3 ? (std::vector<std::size_t>{kBaidu, kBing})
                                                 : std::vector<std::size_t>{kBaidu});
        }
        if (taken == static_cast<std::size_t>(kSeeds)) {
            EXPECT_EQ(entry->keyword, keyword(5));
            EXPECT_EQ(entry->depth, 2);
            EXPECT_EQ(entry->engines, std::vector<std::size_t>{kSogou});
        }
        if (taken == static_cast<std::size_t>(kSeeds) + 1) {
            EXPECT_EQ(entry->keyword, "new");
            EXPECT_EQ(entry->engines, (std::vector<std::size_t>{kBaidu, kSogou, kBing}));
        }
        ++taken;
    }
    EXPECT_EQ(taken, static_cast<std::size_t>(kSeeds) + 2);
}

INSTANTIATE_TEST_SUITE_P(Slots, KeywordQueueSpoolTest,
                         ::testing::Values(KeywordQueue::kSlotsInMemory, std::size_t{1} << 14),
                         [](const auto& info) { return "Slots" + std::to_string(info.param); });

// Pairs of one hash run over several blocks of the file, and the pairs held merge with those
// added: every offset of a hash is found, and none of another.
TEST(SortedPairsTest, OffsetsOf_EveryPairOfTheHashAcrossBlocksAndMerges) {
    SortedPairs pairs;
    std::vector<SortedPairs::Pair> first;
    std::vector<SortedPairs::Pair> second;
    for (std::uint64_t i = 0; i < 3000; ++i) {
        // Hash 7 twelve hundred times from the middle of the first block of 128 into the
        // eleventh; the others once or twice.
        const std::uint64_t hash = i < 60 ? 5 : i < 1260 ? 7 : i;
        (i % 2 == 0 ? first : second).emplace_back(hash, i);
    }
    second.emplace_back(2999, 5000);
    std::sort(second.begin(), second.end());
    pairs.merge(first);
    EXPECT_EQ(pairs.size(), first.size());
    pairs.merge(second);
    EXPECT_EQ(pairs.size(), 3001u);

    auto offsets = [&](std::uint64_t hash) {
        std::vector<std::uint64_t> found;
        pairs.offsetsOf(hash, found);
        std::sort(found.begin(), found.end());
        return found;
    };
    std::vector<std::uint64_t> sevens(1200);
    std::iota(sevens.begin(), sevens.end(), 60);
    EXPECT_EQ(offsets(7), sevens);
    EXPECT_EQ(offsets(5).size(), 60u);
    EXPECT_EQ(offsets(1260), std::vector<std::uint64_t>{1260});
    EXPECT_EQ(offsets(2999), (std::vector<std::uint64_t>{2999, 5000}));
    EXPECT_EQ(offsets(1280), std::vector<std::uint64_t>{1280});  // a block's first
    EXPECT_TRUE(offsets(0).empty());
    EXPECT_TRUE(offsets(8).empty());
    EXPECT_TRUE(offsets(1'000'000).empty());
}

}  // namespace
}  // namespace sowmere::cli
