// The harvest of one engine over a hostile seed page and suggestion page.
//
// Input: one byte of choices (bits 0-2 the engine, bit 3 the long-tail box, bits 4-7 a stop
// pressed once that many rows stand, 0: never), then the keyword, the seed page and any number
// of suggestion pages, separated by zero bytes (no text holds one). The suggestion fetches get
// those pages in turn, over and over; an empty one is a page that could not be fetched.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harvest/EngineHarvester.h"
#include "harvest/Engines.h"
#include "harvest/HarvestHost.h"
#include "harvest/RunState.h"
#include "net/PageSource.h"
#include "text/Text.h"

namespace {

using sowmere::text::Text;
namespace harvest = sowmere::harvest;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

std::string_view nextPart(std::string_view& rest) {
    const std::size_t zero = rest.find('\0');
    const std::string_view part = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
    return part;
}

class Pages final : public sowmere::net::PageSource {
public:
    Pages(std::string_view seed, std::vector<std::string_view> suggestions)
        : m_seed(seed), m_suggestions(std::move(suggestions)) {}
    Text fetchText(std::string_view) override {
        check(false);  // the harvest reads engine pages only
        return {};
    }
    Text fetchPage(std::string_view) override {
        const std::string_view page =
            served.empty() ? m_seed : m_suggestions[(served.size() - 1) % m_suggestions.size()];
        served.push_back(page);
        return Text(page);
    }
    std::vector<std::string_view> served;  // every page handed out, the seed page first

private:
    std::string_view m_seed;
    std::vector<std::string_view> m_suggestions;
};

class Host final : public harvest::HarvestHost {
public:
    Host(harvest::RunState& state, bool longTail, int stopAfter)
        : m_state(state), m_longTail(longTail), m_stopAfter(stopAfter) {}
    bool longTailTicked() override { return m_longTail; }
    int readDelayBox() override { return 0; }
    void processPendingEvents() override {
        if (m_stopAfter > 0 && static_cast<int>(rows.size()) >= m_stopAfter)
            m_state.stopRequested = 1;
    }
    void delayWithEvents(int) override { processPendingEvents(); }
    void appendRow() override {
        rows.emplace_back();
        written.emplace_back();
    }
    int rowCount() override { return static_cast<int>(rows.size()); }
    void setCell(int row, int column, std::string_view text) override {
        // Cells are written to the last row only, each once.
        check(row == rowCount() - 1 && column >= 0 && column < 5);
        check(!written[row][column]);
        rows[row][column] = Text(text);
        written[row][column] = true;
    }
    std::vector<std::array<Text, 5>> rows;
    std::vector<std::array<bool, 5>> written;

private:
    harvest::RunState& m_state;
    bool m_longTail;
    int m_stopAfter;
};

bool contains(std::string_view text, std::string_view what) {
    return sowmere::text::findText(text, what) != -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choices = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view keyword = nextPart(rest);
    const std::string_view seedPage = nextPart(rest);
    std::vector<std::string_view> suggestionPages{nextPart(rest)};
    while (!rest.empty()) suggestionPages.push_back(nextPart(rest));

    const auto& engines = harvest::builtinEngines();
    const harvest::EngineProfile& profile = engines[(choices & 7) % engines.size()].profile;
    const bool longTail = (choices & 8) != 0;
    const int stopAfter = static_cast<int>(choices >> 4);
    const harvest::SharedTexts& shared = harvest::sharedTexts();

    harvest::RunState state;
    state.stopRequested = 0;
    state.rowSerial = 41;  // serials run on from earlier engines and lines
    state.currentKeyword = Text(keyword);
    Pages pages(seedPage, suggestionPages);
    Host host(state, longTail, stopAfter);
    harvest::EngineHarvester(profile, pages, state, host).harvest();

    const std::size_t rows = host.rows.size();
    // One seed fetch, then one count fetch per row and no other.
    check(pages.served.size() == 1 + rows);
    // A seed page without the keyword gives its failure line and nothing else.
    if (!contains(seedPage, keyword)) {
        check(rows == 0 && state.failureLog == profile.failureLabel + Text(keyword) + "\r\n");
    } else {
        check(state.failureLog.empty());
    }
    check(state.rowSerial == 41 + static_cast<int>(rows));
    if (profile.stopTestPerMatch && stopAfter > 0)
        check(rows <= static_cast<std::size_t>(stopAfter));

    for (std::size_t i = 0; i < rows; ++i) {
        const auto& row = host.rows[i];
        // Each row's own count fetch is the one after the previous row's.
        const std::string_view suggestionPage = pages.served[1 + i];
        const bool hasCount = contains(suggestionPage, profile.countProbe);
        const bool hasNotice = contains(suggestionPage, shared.noticeText);
        for (bool cell : host.written[i]) check(cell);
        // Serials are consecutive, in the order rows are appended.
        check(row[0] == std::to_string(42 + i));
        bool labelled = false;
        for (const auto& block : profile.blocks)
            labelled = labelled || row[1] == block.sourceLabel + Text(keyword);
        check(labelled);
        // With the long-tail box ticked, every suggestion holds the seed keyword.
        if (longTail) check(contains(row[2], keyword));
        if (!hasCount) check(row[3] == shared.queryFailed);
        check(row[4] == (hasNotice ? shared.yes : shared.no));
        check(row[4] == shared.yes || row[4] == shared.no);
    }
    return 0;
}
