/*
 * Lists the built-in engines with their window slots and turns a list of named profiles into the
 * window's six source slots. Each profile whose slot is 0, 2, 3, 4 or 5 gets an EngineHarvester
 * bound to that profile and to the shared page source, run state and host. Every other slot is
 * filled with an IdleSlot, so the returned array never holds a null pointer.
 */
#include "harvest/Engines.h"

#include "harvest/EngineHarvester.h"
#include "harvest/EngineProfile.h"

namespace sowmere::harvest {

const std::vector<NamedProfile>& builtinEngines() {
    // Built once, on the first call, as a function-local static. The profiles are copied into the
    // list, and the reference handed out stays valid for the rest of the program.
    static const std::vector<NamedProfile> engines{
        {"baidu", 0, baiduProfile()},
        {"haosou", 2, haosouProfile()},
        {"sogou", 3, sogouProfile()},
        {"youdao", 4, youdaoProfile()},
        {"bing", 5, bingProfile()},
        // Sources of a dropdown alone: for the headless command, not in the window.
        {"taobao", -1, taobaoProfile()},
        {"jd", -1, jdProfile()},
        {"bilibili", -1, bilibiliProfile()},
        {"zhihu", -1, zhihuProfile()},
        {"baidu-mobile", -1, baiduMobileProfile()},
    };
    return engines;
}

std::array<std::unique_ptr<EngineSlot>, 6> makeEngineSlots(net::PageSource& pages, RunState& state,
                                                           HarvestHost& host) {
    return makeEngineSlots(builtinEngines(), pages, state, host);
}

std::array<std::unique_ptr<EngineSlot>, 6> makeEngineSlots(const std::vector<NamedProfile>& engines,
                                                           net::PageSource& pages, RunState& state,
                                                           HarvestHost& host) {
    std::array<std::unique_ptr<EngineSlot>, 6> slots;
    // Two engines naming the same slot do not both run: the later one's harvester replaces the
    // earlier one's.
    for (const NamedProfile& engine : engines) {
        // Slot 1 is Google's and stays idle whatever a list says.
        if (engine.slot < 0 || engine.slot >= static_cast<int>(slots.size()) || engine.slot == 1)
            continue;
        // The harvester keeps a reference to engine.profile, so the list passed in must outlive
        // the returned slots.
        slots[engine.slot] = std::make_unique<EngineHarvester>(engine.profile, pages, state, host);
    }
    for (auto& slot : slots) {
        if (!slot) slot = std::make_unique<IdleSlot>();
    }
    return slots;
}

}  // namespace sowmere::harvest
