// The units --retry-failed mines again: read from a batch's failure lines.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/options/Options.h"
#include "harvest/Engines.h"
#include "text/Text.h"

namespace sowmere::cli {

// One unit whose seed page or dropdown answer did not come (fetch-failed) or was a check page
// (blocked), and that no later "retried" line of the same unit has taken up.
struct FailedUnit {
    std::size_t engine = 0;  // indexes the engine list
    text::Text keyword;      // GBK
    int part = 0;            // as unitParts numbers them: 0 the related searches
    int depth = 1;           // as the line says (JSON Lines); 1 where it does not say
};

// The failed units of a batch's failure lines, in the order their first lines came. The lines
// are in `format` (the batch's); those of kinds that a retry cannot mend (a keyword missing, a
// block cut short, a malformed answer) and lines of no engine of this batch are passed over,
// so are lines that are no failure line at all: the file is a record of the batch, not input
// the retry must refuse. A dropdown's line is told apart by its detail, which starts with the
// dropdown's label and the typed text; `options` give the variants that typed text may hold.
std::vector<FailedUnit> failedUnits(std::string_view lines, OutputFormat format,
                                    const Options& options,
                                    const std::vector<harvest::NamedProfile>& engines);

// The units a retry mines, by engine, keyword and part, with the depth each was mined at.
class RetryUnits {
public:
    explicit RetryUnits(const std::vector<FailedUnit>& units);
    // The depth the unit was mined at, when it is one to retry; 0 otherwise.
    int depthOf(std::size_t engine, const text::Text& keyword, int part) const;
    std::size_t size() const { return m_units.size(); }

private:
    std::map<std::tuple<std::size_t, text::Text, int>, int> m_units;
};

}  // namespace sowmere::cli
