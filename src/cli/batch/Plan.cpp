/*
 * Estimates a batch's work without fetching anything. planBatch walks the queue's entries from the
 * one last taken on, and for each engine of an entry and each unit part it counts dropdown asks,
 * seed pages, lists with counts, and the fewest and most waits the pacing imposes. describePlan
 * turns a plan into indented lines of text, shown as ranges where the answers decide the figure,
 * and turns the waits into a time from the delay and the number of clients.
 */
#include "cli/batch/Plan.h"

#include <algorithm>
#include <chrono>

#include "cli/batch/Progress.h"
#include "cli/batch/Variants.h"

namespace sowmere::cli {

BatchPlan planBatch(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                    const KeywordQueue& queue) {
    BatchPlan plan;
    // Returning true lets the walk visit every remaining entry.
    queue.eachFromTaken([&](const KeywordQueue::Entry& entry) {
        ++plan.keywords;
        for (std::size_t engine : entry.engines) {
            const harvest::EngineProfile& profile = engines[engine].profile;
            // A part's suggestions get count pages only when counts are wanted and the engine has
            // a result page.
            const bool counted = !options.noCounts && profile.hasResultPage();
            for (const UnitPart& part :
                 unitParts(options, profile.dropdown.has_value(), entry.keyword, entry.depth)) {
                if (part.dropdown) {
                    ++plan.dropdownAsks;
                    // Seed pages add nothing to the fewest waits, since they may be answered
                    // without any suggestion to pace.
                    ++plan.waitsMin;  // an empty answer, or one that did not come, is paced too
                } else {
                    ++plan.seedPages;
                }
                // The most waits assume each part's list comes back full, one wait per suggestion.
                plan.waitsMax += BatchPlan::kSuggestionsPerList;
                if (counted) ++plan.countedLists;
            }
        }
        return true;
    });
    // One wait between consecutive keywords; the max keeps an empty queue at 0 rather than -1.
    const long long between = std::max(plan.keywords - 1, 0LL);
    plan.waitsMin += between;
    plan.waitsMax += between;
    return plan;
}

namespace {

std::string range(long long low, long long high) {
    return low == high ? std::to_string(low) : std::to_string(low) + ".." + std::to_string(high);
}

// The waits are shared among the clients, and the time is rounded up to whole seconds: 10 waits at
// 500 ms over 2 clients make 2,500 ms, shown as 3 seconds.
std::string duration(long long waits, int delayMs, std::size_t clients) {
    const long long ms =
        waits * delayMs / static_cast<long long>(std::max<std::size_t>(clients, 1));
    return clockText(std::chrono::seconds((ms + 999) / 1000));
}

}  // namespace

std::string describePlan(const BatchPlan& plan, const Options& options,
                         const std::vector<harvest::NamedProfile>& engines, std::size_t clients) {
    std::string names;
    // Only the engines the options select are named, in the options' order.
    for (std::size_t e : options.engines) names += (names.empty() ? "" : ",") + engines[e].name;
    const std::string sources = std::string(options.related ? "related" : "") +
                                (options.related && options.dropdown ? "," : "") +
                                (options.dropdown ? "dropdown" : "");
    std::string out = "plan of the batch (nothing fetched, nothing written):\n";
    auto line = [&out](const char* name, const std::string& value) {
        std::string padded = std::string("  ") + name + ":";
        // Pads the label to 18 characters, with at least one space after the colon: "  keywords:"
        // is 11 characters, so its value starts at column 19.
        padded.resize(std::max<std::size_t>(padded.size() + 1, 18), ' ');
        out += padded + value + "\n";
    };
    line("keywords", std::to_string(plan.keywords) +
                         (options.maxKeywords > 0
                              ? " (--max-keywords " + std::to_string(options.maxKeywords) + ")"
                              : ""));
    line("engines", names);
    line("sources", sources);
    if (options.dropdown) {
        line("variants",
             std::to_string(options.variants.size()) + " per seed, each asked with " +
                 "and without a blank: " + std::to_string(1 + 2 * options.variants.size()) +
                 " dropdown asks per seed and engine");
    }
    line("seed pages", std::to_string(plan.seedPages));
    line("dropdown asks", std::to_string(plan.dropdownAsks));
    if (plan.countedLists == 0) {
        line("count pages", options.noCounts ? "none (--no-counts)" : "none");
    } else {
        line("count pages", range(0, plan.countPagesMax()) +
                                " (one per suggestion written, known only from the answers: " +
                                "0 when none holds a suggestion, the most at " +
                                std::to_string(BatchPlan::kSuggestionsPerList) +
                                " suggestions a list)");
    }
    line("requests", range(plan.requestsMin(), plan.requestsMax()));
    const std::string fastest = duration(plan.waitsMin, options.delayMs, clients);
    const std::string slowest = duration(plan.waitsMax, options.delayMs, clients);
    line("time", (fastest == slowest ? fastest : fastest + ".." + slowest) + " at -d " +
                     std::to_string(options.delayMs) + " over " + std::to_string(clients) +
                     (clients == 1 ? " client" : " clients") +
                     " (the waits alone; the answers take their own time)");
    // Suggestions mined as keywords at depth 2 and beyond are not in the queue yet, so nothing
    // above counts them.
    if (options.depth > 1) {
        out += "  depth " + std::to_string(options.depth) +
               ": the suggestions are mined as keywords too, each adding requests no plan can "
               "know before the answers: these figures are a lower bound\n";
    }
    return out;
}

}  // namespace sowmere::cli
