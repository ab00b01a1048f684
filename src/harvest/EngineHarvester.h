// The harvest of one keyword on one engine, and the window's engine slots built on it.
#pragma once

#include <string_view>

#include "harvest/EngineProfile.h"
#include "harvest/HarvestHost.h"
#include "harvest/HarvestSink.h"
#include "harvest/RunState.h"
#include "net/PageSource.h"

namespace sowmere::regex {
class RegexObject;
}

namespace sowmere::harvest {

// The harvest of one unit, one keyword on one engine: fetch the keyword's result page, cut the
// suggestion blocks, and for every suggestion kept fetch its own page for the count, reporting
// each step to the sink. Holds nothing but its three references, so that units may run side by
// side, each with its own harvester; catches nothing, so that an exception from the sink unwinds
// the call cleanly.
class KeywordHarvester {
public:
    KeywordHarvester(const EngineProfile& profile, net::PageSource& pages, HarvestSink& sink);

    void harvest(const Text& keyword);

private:
    // Returns how many matches the block's pattern gave.
    int harvestBlock(regex::RegexObject& regex, const Text& seedPage, const SuggestionBlock& block,
                     const Text& keyword);
    void harvestMatch(regex::RegexObject& regex, int match, const SuggestionBlock& block,
                      const Text& keyword);
    void takeSuggestion(const Text& suggestion, const SuggestionBlock& block);
    // An engine page, sent with the profile's own user agent when it has one.
    Text fetch(std::string_view url);

    const EngineProfile& m_profile;
    net::PageSource& m_pages;
    HarvestSink& m_sink;
};

// An engine's slot in the window: the harvest of the run's keyword in hand, its events written
// as the window's rows (serial, source, suggestion, count, notice flag) and failure lines.
// Keeps no state between calls (a call may be re-entered from within the host's event
// processing).
class EngineHarvester final : public EngineSlot {
public:
    EngineHarvester(const EngineProfile& profile, net::PageSource& pages, RunState& state,
                    HarvestHost& host);

    void harvest() override;

private:
    const EngineProfile& m_profile;
    net::PageSource& m_pages;
    RunState& m_state;
    HarvestHost& m_host;
};

// The Google slot: no profile, no fetch, no row, no failure line.
class IdleSlot final : public EngineSlot {
public:
    void harvest() override {}
};

}  // namespace sowmere::harvest
