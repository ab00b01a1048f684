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
};

// The five built-in engines in the window's slot order: baidu, haosou, sogou, youdao, bing.
const std::vector<NamedProfile>& builtinEngines();

std::array<std::unique_ptr<EngineSlot>, 6> makeEngineSlots(net::PageSource& pages, RunState& state,
                                                           HarvestHost& host);

}  // namespace sowmere::harvest
