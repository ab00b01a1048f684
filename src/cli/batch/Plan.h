// What a batch will ask of the engines, counted before anything is fetched (--plan).
#pragma once

#include <string>
#include <vector>

#include "cli/batch/KeywordQueue.h"
#include "cli/options/Options.h"
#include "harvest/Engines.h"

namespace sowmere::cli {

// The requests of the queued keywords, as the batch will mine them. Seed pages and dropdown
// asks are known from the keywords, engines and variants; the count pages follow the
// suggestions, which only the answers tell, so they are a range.
struct BatchPlan {
    // Suggestions a related-searches block or a dropdown answer is taken to hold at most, for
    // the upper ends of the ranges: the engines show about ten, and a source's answer is cut
    // at ten (Bilibili's).
    static constexpr long long kSuggestionsPerList = 10;

    long long keywords = 0;      // queued entries (the seeds, within --max-keywords)
    long long seedPages = 0;     // result pages of the related searches
    long long dropdownAsks = 0;  // dropdown requests, variants included
    // Lists whose suggestions have a count page to fetch: none with --no-counts, and none of a
    // source without a result page.
    long long countedLists = 0;
    long long countPagesMax() const { return countedLists * kSuggestionsPerList; }
    long long requestsMin() const { return seedPages + dropdownAsks; }
    long long requestsMax() const { return requestsMin() + countPagesMax(); }
    // The waits of -d the batch makes: after every keyword but the last, after every match of a
    // related block, and after every suggestion of a dropdown answer (one for an empty one).
    long long waitsMin = 0;
    long long waitsMax = 0;
};

// The plan of the keywords waiting in `queue` (none taken yet).
BatchPlan planBatch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                    const KeywordQueue& queue);

// The plan as printed: counts, ranges and the time the waits take over `clients` clients.
std::string describePlan(const BatchPlan& plan, const Options& options,
                         const std::vector<harvest::NamedProfile>& engines, std::size_t clients);

}  // namespace sowmere::cli
