// The engines the program mines with, by name, and the window's six source slots.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "harvest/EngineProfile.h"

#include "harvest/HarvestHost.h"
#include "harvest/RunState.h"
#include "net/PageSource.h"

namespace sowmere::harvest {

// The run's six source slots in their fixed order: Baidu, Google, Haosou, Sogou, Youdao, Bing.
// Google's slot does nothing. The slots keep the three references for as long as they live.
// An engine the program can mine with, under the short name that the headless command's options
// and profile files use, and its slot in the window (0 Baidu, 2 Haosou, 3 Sogou, 4 Youdao, 5 Bing;
// slot 1 is Google's, which harvests nothing).
struct NamedProfile {
    std::string name;
    int slot = -1;
    EngineProfile profile;

    bool operator==(const NamedProfile&) const = default;
};

// The five built-in engines in the window's slot order: baidu, haosou, sogou, youdao, bing; then
// the sources without a result page, which have no slot: taobao, jd, bilibili, zhihu,
// baidu-mobile.
const std::vector<NamedProfile>& builtinEngines();

std::array<std::unique_ptr<EngineSlot>, 6> makeEngineSlots(net::PageSource& pages, RunState& state,
                                                           HarvestHost& host);

// The same over a list of engines (the built-ins, or a profile file's merged over them): each
// engine with a window slot harvests in that slot; a slot no engine takes, and the Google slot,
// does nothing; an engine without a slot is not in the window. The slots refer to the list's
// profiles, which must outlive them.
std::array<std::unique_ptr<EngineSlot>, 6> makeEngineSlots(const std::vector<NamedProfile>& engines,
                                                           net::PageSource& pages, RunState& state,
                                                           HarvestHost& host);

}  // namespace sowmere::harvest
