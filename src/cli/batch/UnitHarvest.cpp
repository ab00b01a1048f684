/*
 * Runs one unit's harvest either straight into the batch or into a recording. DirectUnits creates
 * a keyword harvester and a dropdown harvester per engine, in engine order, so a unit's engine
 * index picks both; recordUnit builds fresh harvesters on a recorder for a single unit and returns
 * what it recorded.
 */
#include "cli/batch/UnitHarvest.h"

namespace sowmere::cli {

DirectUnits::DirectUnits(const std::vector<harvest::NamedProfile>& engines, net::PageSource& pages,
                         harvest::HarvestSink& sink, const harvest::EngineProfile* countOn) {
    for (const auto& engine : engines) {
        m_harvesters.push_back(
            std::make_unique<harvest::KeywordHarvester>(engine.profile, pages, sink));
        m_dropdowns.push_back(
            std::make_unique<harvest::DropdownHarvester>(engine.profile, pages, sink, countOn));
    }
}

void DirectUnits::harvest(const UnitAhead& unit, UnitHost&) {
    // The host goes unused here: events reach the batch through the sink.
    if (unit.part.dropdown) {
        m_dropdowns[unit.engine]->harvest(unit.keyword, unit.part.typed);
    } else {
        m_harvesters[unit.engine]->harvest(unit.keyword);
    }
}

harvest::HarvestRecording recordUnit(const harvest::EngineProfile& profile, net::PageSource& pages,
                                     harvest::HarvestRecorder::Runner runner,
                                     const text::Text& keyword, const UnitPart& part) {
    harvest::HarvestRecorder recorder(profile, std::move(runner));
    if (part.dropdown) {
        harvest::DropdownHarvester(profile, pages, recorder).harvest(keyword, part.typed);
    } else {
        harvest::KeywordHarvester(profile, pages, recorder).harvest(keyword);
    }
    return recorder.take();
}

}  // namespace sowmere::cli
