// A unit's harvest recorded, sent as bytes and told again gives the sink what the harvest did.
#include <gtest/gtest.h>

#include "HarvestFakes.h"
#include "harvest/EngineHarvester.h"
#include "harvest/HarvestRecording.h"

namespace sowmere::harvest::testing {
namespace {

// Writes down every event a harvest reports.
class Transcript final : public HarvestSink {
public:
    // The host-side questions get fixed answers, with no pacing and never a stop, so a direct run
    // and a replay face the same inputs; only the long-tail box differs from case to case.
    bool longTailTicked() override { return longTail; }
    int delayMs() override { return 0; }
    void processPendingEvents() override {}
    void delayWithEvents(int) override {}
    bool stopRequested() override { return false; }
    void seedPageFetched(const Text& page) override {
        // The log records only whether a page arrived. The bytes go to lastPage, which is compared
        // on its own once the recorder keeps seed pages.
        log.push_back(page.empty() ? "fetched nothing" : "fetched a page");
        lastPage = page;
    }
    void seedPageBlocked() override { log.push_back("blocked"); }
    void seedFailed(SeedFailure why) override {
        // The reason is logged as its enum's integer, so the direct and replayed runs must agree
        // on the exact enumerator.
        log.push_back("failed " + std::to_string(static_cast<int>(why)));
    }
    void blockMatchFailed(const SuggestionBlock& block, std::string_view reason) override {
        log.push_back("match failed " + block.sourceLabel + " " + std::string(reason));
    }
    bool suggestionFound(const SuggestionBlock& block, const Text& suggestion) override {
        log.push_back("found " + block.sourceLabel + " " + suggestion);
        return true;
    }
    void suggestionCounted(const Text& count, bool withheld) override {
        log.push_back("counted " + count + (withheld ? " withheld" : ""));
    }
    void unitFinished() override { log.push_back("finished"); }

    bool longTail = false;
    std::vector<std::string> log;
    Text lastPage;
};

// Each case harvests one keyword twice: once straight into a Transcript, and once into a
// HarvestRecorder whose bytes are encoded, decoded and replayed. The two logs must match. The
// cases are an ordinary seed page, the same page with the long-tail box ticked, a page carrying a
// check-page title, and a keyword with no route, which fetches nothing.
TEST(HarvestRecording, ToldAgainFromItsBytes_IsTheHarvestEventForEvent) {
    const EngineProfile& profile = baiduProfile();
    const std::string page = fixture("realpages/baidu-2020-bs-normal.html");
    TestWeb web;
    web.route(queryUrl(profile, "Python"), page);
    // URLs are built from GBK keywords, so the routes use gbk(); ASCII such as Python has the same
    // bytes in GBK.
    web.route(queryUrl(profile, gbk("Python官网")), page);
    web.route(queryUrl(profile, gbk("华为")), "<title>百度安全验证</title>华为");
    FakePageSource source(web);
    struct Case {
        std::string keyword;
        bool longTail;
    };
    for (const Case& c : {Case{"Python", false}, Case{"Python", true}, Case{"华为", false},
                          Case{"不在网上", false}}) {
        SCOPED_TRACE(c.keyword);
        Transcript direct;
        direct.longTail = c.longTail;
        KeywordHarvester(profile, source, direct).harvest(gbk(c.keyword));

        // The runner gives the recorder the same long-tail answer the direct transcript gave, so
        // both harvests take the same course.
        HarvestRecorder::Runner runner;
        runner.longTail = c.longTail;
        HarvestRecorder recorder(profile, runner);
        KeywordHarvester(profile, source, recorder).harvest(gbk(c.keyword));
        std::string error;
        // The profile's block count is passed because events name blocks by index. On failure,
        // error receives the reason.
        const auto decoded =
            decodeRecording(encodeRecording(recorder.take()), profile.blocks.size(), error);
        ASSERT_TRUE(decoded) << error;
        Transcript replayed;
        replayHarvest(*decoded, profile, replayed);
        EXPECT_EQ(replayed.log, direct.log);
        // Without this check, two empty logs would compare equal and the test would pass without
        // testing anything.
        EXPECT_FALSE(direct.log.empty());

        // Kept, the seed page itself is told again.
        runner.keepSeedPage = true;
        HarvestRecorder keeper(profile, runner);
        KeywordHarvester(profile, source, keeper).harvest(gbk(c.keyword));
        const auto kept =
            decodeRecording(encodeRecording(keeper.take()), profile.blocks.size(), error);
        ASSERT_TRUE(kept) << error;
        Transcript told;
        replayHarvest(*kept, profile, told);
        // Only the kept recording is checked for the page bytes; the first replay is judged by its
        // event log alone.
        EXPECT_EQ(told.lastPage, direct.lastPage);
    }
}

// One valid encoding of a finished recording, holding a single Suggestion event for block 1, is
// damaged in exactly one way per case. Each damaged encoding must be refused, and the error must
// contain the expected phrase.
TEST(HarvestRecording, DamagedOrForeignBytes_AreRefusedWithTheReason) {
    HarvestRecording recording;
    recording.finished = true;
    RecordedEvent found;
    found.kind = RecordedEvent::Kind::Suggestion;
    found.block = 1;
    found.text = "s";
    found.count = "12";
    recording.events.push_back(found);
    const std::string good = encodeRecording(recording);
    std::string error;
    // With two blocks, index 1 is valid, so the untouched bytes decode; every case below departs
    // from this baseline.
    ASSERT_TRUE(decodeRecording(good, 2, error));

    struct Case {
        std::string bytes;
        std::size_t blocks;
        std::string says;
    };
    // The cases treat the encoding as four leading bytes, a head byte at offset 4, a four-byte
    // field at 5 to 8 read as the event count, and the first event's kind byte at 9. Passing one
    // block instead of two makes block 1 out of range.
    const std::vector<Case> cases = {
        {"", 2, "not a harvest recording"},
        {"XXXX" + good.substr(4), 2, "not a harvest recording"},
        {good, 1, "names no block"},
        {good.substr(0, good.size() - 1), 2, "damaged"},
        {good + "x", 2, "bytes after"},
        {good.substr(0, 5) + std::string("\xFF\xFF\xFF\x7F", 4) + good.substr(9), 2, "too many"},
        {good.substr(0, 9) + "\x09" + good.substr(10), 2, "unknown kind"},
        {std::string("SHR1\x02", 5) + good.substr(5), 2, "head"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_FALSE(decodeRecording(c.bytes, c.blocks, error));
        // Only the phrase has to appear, so the full message may carry more detail around it.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace sowmere::harvest::testing
