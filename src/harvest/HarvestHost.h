// What the window's engine slots need of the main window, and the slot interface.
#pragma once

#include <string_view>

#include "text/Text.h"

namespace sowmere::harvest {

struct EngineProfile;
struct SuggestionBlock;

// What a harvester needs of the main window: the result table, the long-tail and delay boxes,
// and the event pump. The program implements it over the real window; tests over fakes.
class HarvestHost {
public:
    virtual ~HarvestHost() = default;

    virtual bool longTailTicked() = 0;  // read afresh at every call
    virtual int readDelayBox() = 0;     // the delay box as whole milliseconds

    virtual void processPendingEvents() = 0;
    virtual void delayWithEvents(int ms) = 0;

    virtual void appendRow() = 0;
    virtual int rowCount() = 0;
    virtual void setCell(int row, int column, std::string_view text) = 0;

    // The seed page of the keyword in hand holds the engine's blocked marker: the engine asks
    // for a human check instead of answering. Told before the page is looked at further; the
    // window's rows and failure lines do not change because of it.
    virtual void seedPageBlocked(const EngineProfile& engine) { (void)engine; }

    // Matching a block's pattern stopped before the end of the block (the pattern needs more
    // than the matcher allows); the suggestions found before the stop are harvested as usual.
    // The window's rows and failure lines do not change because of it.
    virtual void blockMatchFailed(const EngineProfile& engine, const SuggestionBlock& block,
                                  std::string_view reason) {
        (void)engine;
        (void)block;
        (void)reason;
    }
};

// One source slot of the mining run: takes nothing and returns nothing; it reads the keyword
// from the run-wide state and writes rows and failure lines.
class EngineSlot {
public:
    virtual ~EngineSlot() = default;
    virtual void harvest() = 0;
};

}  // namespace sowmere::harvest
