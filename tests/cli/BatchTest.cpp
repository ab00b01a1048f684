// The batch in process: over the development server's pages without a socket, paced by a
// script that asks for a stop at a chosen moment, writing to files in a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "cli/batch/Batch.h"
#include "harvest/Engines.h"
#include "support/DevSitePages.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

using sowmere::testing::gbk;

// Where a run asks for its stop, counted within that run from 1.
struct StopPoint {
    enum Kind {
        AtStart,    // asked before the batch begins
        Fetch,      // while the nth page is fetched
        Wait,       // during the nth wait, a match's delay or a seed's pause
        SeedPause,  // during the nth pause after a seed
        // The first page after the nth pause after a seed (n = 0: the run's first page), a seed
        // page, answers as a check page with the engines' blocked marker: --stop-when-blocked
        // stops there without recording the unit, so its seed page is fetched again.
        BlockedSeedPage,
    } kind;
    int n = 0;
};

// What the state file's last line tells once a run stopped: where the stop landed.
enum class Recorded { NoUnit, Finished, PartialAtSeedPage, PartialWithRows };

// One run's pages and pacing, with its record of what was fetched. A pause after a seed is told
// apart from a match's delay by the state file: a unit's record is written between its last
// match and the pause, and a unit starts with a fetch of its seed page, not with a wait.
class Script final : public net::PageSource, public Pacing {
public:
    Script(const OutputFile& state, std::optional<StopPoint> stop)
        : m_state(state), m_stop(stop), m_stateBytes(state.bytesWritten()) {
        m_stopNow = stop && stop->kind == StopPoint::AtStart;
    }

    net::Text fetchText(std::string_view url) override {
        fetches.emplace_back(url);
        m_stateBytes = m_state.bytesWritten();
        stopAt(StopPoint::Fetch, static_cast<int>(fetches.size()));
        if (m_stop && m_stop->kind == StopPoint::BlockedSeedPage && m_stop->n == m_pauses &&
            blocked.empty()) {
            blocked.emplace_back(url);
            return std::string("<html>") + kBlockedMarker + "</html>";
        }
        return m_site.fetchText(url);
    }
    net::Text fetchPage(std::string_view url) override { return text::utf8ToLocal(fetchText(url)); }

    bool stopRequested() override { return m_stopNow; }
    void wait(int ms) override {
        EXPECT_EQ(ms, 0);
        stopAt(StopPoint::Wait, ++m_waits);
        if (m_state.bytesWritten() != m_stateBytes) stopAt(StopPoint::SeedPause, ++m_pauses);
        m_stateBytes = m_state.bytesWritten();
    }

    static constexpr const char* kBlockedMarker = "请输入验证码";
    std::vector<std::string> fetches;
    std::vector<std::string> blocked;  // the page answered as a check page

private:
    void stopAt(StopPoint::Kind kind, int n) {
        if (m_stop && m_stop->kind == kind && m_stop->n == n) m_stopNow = true;
    }

    sowmere::testing::DevSitePages m_site;
    const OutputFile& m_state;
    std::optional<StopPoint> m_stop;
    bool m_stopNow = false;
    long long m_stateBytes = 0;
    int m_waits = 0;
    int m_pauses = 0;
};

// The batch of the command's resume tests: two engines, depth 2, --unique, a cap, a seed that
// no page mentions, failures to a file.
Options batchOptions() {
    Options o;
    o.engines = {0, 4};  // baidu, bing
    o.delayMs = 0;
    o.depth = 2;
    o.unique = true;
    o.maxKeywords = 8;
    o.stopWhenBlocked = true;
    return o;
}

// The built-in engines, each knowing a check page by its marker; no page of the site holds it.
const std::vector<harvest::NamedProfile>& engines() {
    static const std::vector<harvest::NamedProfile> engines = [] {
        std::vector<harvest::NamedProfile> all = harvest::builtinEngines();
        for (auto& engine : all) engine.profile.blockedMarker = gbk(Script::kBlockedMarker);
        return all;
    }();
    return engines;
}

const std::vector<text::Text> kSeeds = {gbk("手机"), gbk("坏<词"), gbk("旅游")};

struct RunResult {
    BatchOutcome outcome;
    std::vector<std::string> fetches;
    std::vector<std::string> blocked;
};

// Runs the batch into `dir` as the command does: fresh, or resumed from the state file there.
RunResult runBatch(const sowmere::testing::TempDir& dir, bool resume,
                   std::optional<StopPoint> stop) {
    const Options options = batchOptions();
    const std::string out = dir.path("out.tsv");
    const std::string failures = dir.path("out.failures");
    const std::string state = dir.path("out.state");
    OutputFile output;
    OutputFile failureFile;
    OutputFile stateFile;
    std::optional<StateContents> resumed;
    if (resume) {
        const std::string bytes = dir.read("out.state");
        auto reading = readState(bytes);
        EXPECT_TRUE(reading) << reading.refusal().why();
        EXPECT_TRUE(stateFile.reopenAt(state, static_cast<long long>(bytes.rfind('\n') + 1)));
        output.setName(out);
        failureFile.setName(failures);
        if (reading) resumed = std::move(*reading);
    } else {
        bool made = false;
        EXPECT_TRUE(output.create(out, made));
        EXPECT_TRUE(failureFile.create(failures, made));
        EXPECT_TRUE(stateFile.create(state, made));
        EXPECT_TRUE(output.write(makeRowFormat(options.format)->header()));
        EXPECT_TRUE(stateFile.write(stateBatchLine({{"batch", "test"}}, output.bytesWritten(), 0)));
    }
    Script script(stateFile, stop);
    OutputFile terminal;
    ProgressLine progress(terminal, false);
    Batch batch(options, engines(), script, script,
                BatchFiles{output, failureFile, false, &stateFile}, progress);
    RunResult result;
    result.outcome = batch.run(kSeeds, resumed ? &*resumed : nullptr);
    result.fetches = std::move(script.fetches);
    result.blocked = std::move(script.blocked);
    return result;
}

Recorded lastRecord(const sowmere::testing::TempDir& dir) {
    const auto reading = readState(dir.read("out.state"));
    EXPECT_TRUE(reading) << reading.refusal().why();
    if (!reading || reading->units.empty()) return Recorded::NoUnit;
    const UnitRecord& last = reading->units.back();
    if (!last.partial) return Recorded::Finished;
    EXPECT_TRUE(last.hasSeedPage);
    return last.harvestedRows > 0 ? Recorded::PartialWithRows : Recorded::PartialAtSeedPage;
}

struct StopCase {
    const char* name;
    // One interrupted run per stop, each after the first resuming the one before; then a last
    // run resumes to the end.
    std::vector<std::pair<StopPoint, Recorded>> stops;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class BatchResumeTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(BatchResumeTest, StoppedAndResumed_WritesTheUninterruptedBatchFetchingNothingTwice) {
    const StopCase& c = GetParam();
    sowmere::testing::TempDir whole;
    const RunResult uninterrupted = runBatch(whole, false, std::nullopt);
    ASSERT_FALSE(uninterrupted.outcome.interrupted);

    sowmere::testing::TempDir parts;
    std::vector<std::string> fetches;
    std::vector<std::string> wholeFetches = uninterrupted.fetches;
    for (std::size_t k = 0; k < c.stops.size(); ++k) {
        SCOPED_TRACE("stop " + std::to_string(k + 1));
        const RunResult stopped = runBatch(parts, k > 0, c.stops[k].first);
        EXPECT_TRUE(stopped.outcome.interrupted);
        EXPECT_EQ(lastRecord(parts), c.stops[k].second);
        fetches.insert(fetches.end(), stopped.fetches.begin(), stopped.fetches.end());
        // A unit stopped at a check page is not recorded: its seed page is fetched again.
        wholeFetches.insert(wholeFetches.end(), stopped.blocked.begin(), stopped.blocked.end());
        EXPECT_EQ(stopped.outcome.blockedEngine.empty(), stopped.blocked.empty());
    }
    const RunResult resumed = runBatch(parts, true, std::nullopt);
    ASSERT_FALSE(resumed.outcome.interrupted);
    fetches.insert(fetches.end(), resumed.fetches.begin(), resumed.fetches.end());

    EXPECT_EQ(parts.read("out.tsv"), whole.read("out.tsv"));
    EXPECT_EQ(parts.read("out.failures"), whole.read("out.failures"));
    EXPECT_EQ(resumed.outcome.counts.rows, uninterrupted.outcome.counts.rows);
    EXPECT_EQ(resumed.outcome.counts.failures, uninterrupted.outcome.counts.failures);
    EXPECT_EQ(resumed.outcome.counts.seedsDone, uninterrupted.outcome.counts.seedsDone);
    // Each interrupted unit recorded its seed page, so no other page is fetched twice.
    std::sort(wholeFetches.begin(), wholeFetches.end());
    std::sort(fetches.begin(), fetches.end());
    EXPECT_EQ(fetches, wholeFetches) << "a page was fetched twice, or one was left out";
}

using K = StopPoint::Kind;
using R = Recorded;

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchResumeTest,
    ::testing::Values(
        StopCase{"BeforeTheFirstUnit", {{{K::AtStart}, R::NoUnit}}},
        StopCase{"AtTheFirstSeedPage", {{{K::Fetch, 1}, R::PartialAtSeedPage}}},
        StopCase{"AfterARowInsideAUnit", {{{K::Fetch, 3}, R::PartialWithRows}}},
        StopCase{"InAMatchDelay", {{{K::Wait, 2}, R::PartialWithRows}}},
        StopCase{"BetweenUnitsAtTheFirstSeedPause", {{{K::SeedPause, 1}, R::Finished}}},
        StopCase{"AtASeedPauseAmongTheDeeperKeywords", {{{K::SeedPause, 5}, R::Finished}}},
        StopCase{"TwiceDeeper",
                 {{{K::Fetch, 30}, R::PartialWithRows}, {{K::Wait, 9}, R::PartialWithRows}}},
        // The second run stops before it mines anything; the third inside the unit it resumed.
        StopCase{"RightAfterResuming",
                 {{{K::Fetch, 3}, R::PartialWithRows},
                  {{K::AtStart}, R::PartialWithRows},
                  {{K::Wait, 1}, R::PartialWithRows}}},
        StopCase{"AtEverySeedPauseInTurn",
                 {{{K::SeedPause, 1}, R::Finished},
                  {{K::SeedPause, 1}, R::Finished},
                  {{K::SeedPause, 1}, R::Finished},
                  {{K::SeedPause, 1}, R::Finished},
                  {{K::SeedPause, 1}, R::Finished},
                  {{K::SeedPause, 1}, R::Finished},
                  {{K::SeedPause, 1}, R::Finished}}},
        StopCase{"AtACheckPageFirst", {{{K::BlockedSeedPage, 0}, R::NoUnit}}},
        StopCase{"AtACheckPageAfterAResumedUnit",
                 {{{K::Fetch, 3}, R::PartialWithRows}, {{K::BlockedSeedPage, 2}, R::Finished}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sowmere::cli
