// How a unit of a batch is harvested: here, by a proxy pool's clients, or from a shared batch's
// store.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "cli/batch/Variants.h"
#include "harvest/Dropdown.h"
#include "harvest/EngineHarvester.h"
#include "harvest/Engines.h"
#include "harvest/HarvestRecording.h"
#include "harvest/HarvestSink.h"
#include "net/PageSource.h"
#include "text/Text.h"

namespace sowmere::cli {

// A unit of the batch: one queued keyword on one engine, one part of it (0 its related
// searches, from 1 a typed text of its dropdown), as it is handed out to be harvested.
struct UnitAhead {
    std::size_t entry = 0;   // the keyword's place in the queue
    std::size_t engine = 0;  // index into the engine list
    text::Text keyword;
    int depth = 1;
    UnitPart part;
    // An interrupted run's seed page of this unit, read instead of fetching it; lives as long as
    // the batch.
    const text::Text* storedSeedPage = nullptr;
    // Rows of it an interrupted run already wrote: their count pages are not needed.
    long long replayRows = 0;
};

// What the batch offers whoever harvests its unit in hand, besides the harvest's own events.
class UnitHost {
public:
    // A harvest made elsewhere, told to the batch as it happened there. The batch writes what it
    // would have written harvesting the unit itself: the harvest's path depends only on its pages
    // and on the fixed answers of the recorder (the long-tail rule, no stop within a unit), and a
    // count whose page the batch would not have fetched (a row --unique drops, or a row already
    // in the output) is never written.
    virtual void replay(const harvest::HarvestRecording& recording) = 0;
    // Every try of the unit was blocked: it is a blocked failure.
    virtual void blockedEverywhere() = 0;
    // The batch stops before the unit, as an interruption --resume continues; never returns.
    [[noreturn]] virtual void stopBefore() = 0;
    // Up to `n` units queued after the one in hand, in queue order, for harvesters that work
    // ahead of the batch.
    virtual std::vector<UnitAhead> unitsAhead(std::size_t n) const = 0;

protected:
    ~UnitHost() = default;
};

// Harvests the batch's units, one at a time in queue order, telling each to the batch. The
// batch's own harvesters (DirectUnits), a proxy pool's clients and a shared batch's stored
// recordings are the three; which count pages each fetches is the batch's CountPolicy.
class UnitHarvester {
public:
    virtual ~UnitHarvester() = default;
    // Harvests `unit`, the batch's unit in hand, and tells it to the batch.
    virtual void harvest(const UnitAhead& unit, UnitHost& host) = 0;
    // Whether the batch makes the pauses between requests: so when the harvest runs on its own
    // page source; not when clients pace their own fetches or nothing is fetched.
    virtual bool batchPaces() const { return false; }
};

// The batch's own harvesters: each unit fetched on the batch's page source and told to `sink`
// (the batch) as it happens, paced by the sink.
class DirectUnits final : public UnitHarvester {
public:
    // `countOn`: the engine every dropdown suggestion is counted on (--count-engine); null:
    // each source's own.
    DirectUnits(const std::vector<harvest::NamedProfile>& engines, net::PageSource& pages,
                harvest::HarvestSink& sink, const harvest::EngineProfile* countOn = nullptr);
    void harvest(const UnitAhead& unit, UnitHost& host) override;
    bool batchPaces() const override { return true; }

private:
    std::vector<std::unique_ptr<harvest::KeywordHarvester>> m_harvesters;  // by engine index
    std::vector<std::unique_ptr<harvest::DropdownHarvester>> m_dropdowns;  // likewise
};

// A unit's harvest run once on `pages` and kept as a recording: how a proxy pool's client and a
// shared batch's worker harvest (the worker takes whichever unit the server hands out, so it
// records rather than writes: collect tells the recordings to a batch in queue order).
harvest::HarvestRecording recordUnit(const harvest::EngineProfile& profile, net::PageSource& pages,
                                     harvest::HarvestRecorder::Runner runner,
                                     const text::Text& keyword, const UnitPart& part);

}  // namespace sowmere::cli
