#include "harvest/Engines.h"

#include "harvest/EngineHarvester.h"
#include "harvest/EngineProfile.h"

namespace sowmere::harvest {

const std::vector<NamedProfile>& builtinEngines() {
    static const std::vector<NamedProfile> engines{
        {"baidu", 0, baiduProfile()}, {"haosou", 2, haosouProfile()},
        {"sogou", 3, sogouProfile()}, {"youdao", 4, youdaoProfile()},
        {"bing", 5, bingProfile()},
    };
    return engines;
}

std::array<std::unique_ptr<EngineSlot>, 6> makeEngineSlots(net::PageSource& pages, RunState& state,
                                                           HarvestHost& host) {
    auto engine = [&](const EngineProfile& profile) -> std::unique_ptr<EngineSlot> {
        return std::make_unique<EngineHarvester>(profile, pages, state, host);
    };
    return {engine(baiduProfile()), std::make_unique<IdleSlot>(), engine(haosouProfile()),
            engine(sogouProfile()), engine(youdaoProfile()),      engine(bingProfile())};
}

}  // namespace sowmere::harvest
