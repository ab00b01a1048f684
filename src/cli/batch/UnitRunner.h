// Units of a batch harvested ahead, on other threads, and told to the batch in queue order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "harvest/HarvestRecording.h"
#include "harvest/HarvestSink.h"
#include "text/Text.h"

namespace sowmere::cli {

// A unit of the batch (one queued keyword on one engine) as it is handed out to be harvested.
struct UnitAhead {
    std::size_t entry = 0;   // the keyword's place in the queue
    std::size_t engine = 0;  // index into the engine list
    text::Text keyword;
    int depth = 1;
    // An interrupted run's seed page of this unit, read instead of fetching it; lives as long as
    // the batch.
    const text::Text* storedSeedPage = nullptr;
    // Rows of it an interrupted run already wrote: their count pages are not needed.
    long long replayRows = 0;
};

// Harvests units ahead of the batch, over several clients at once, and hands each unit's
// harvest to the batch when its turn comes to be written.
class UnitFetcher {
public:
    enum class Outcome {
        Harvested,  // `harvest` holds the unit's events
        Blocked,    // every try was blocked: the unit is a blocked failure
        Stopped,    // the batch is to stop here, as an interruption --resume continues
    };
    struct Result {
        Outcome outcome = Outcome::Stopped;
        // The unit's harvest as the client recorded it, its seed page kept; valid until the
        // next call. Told to the batch, it writes what it would have written harvesting the
        // unit itself: the harvest's path depends only on its pages and on the fixed answers
        // of the recorder (the long-tail rule, no stop within a unit), and a count whose page
        // the batch would not have fetched (a row --unique drops, or a row already in the
        // output) is never written.
        const harvest::HarvestRecording* harvest = nullptr;
    };
    // Up to `n` units queued after the one in hand, in queue order.
    using UnitsAhead = std::function<std::vector<UnitAhead>(std::size_t n)>;

    virtual ~UnitFetcher() = default;
    // The harvest of `unit`, the next unit to be written; waits for it. Units from `ahead` may
    // be harvested meanwhile. Called on the batch's thread.
    virtual Result harvested(const UnitAhead& unit, const UnitsAhead& ahead) = 0;
};

}  // namespace sowmere::cli
