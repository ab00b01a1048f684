// Which count pages a unit needs: one rule for the batch, the proxy pool and the shared workers.
#pragma once

#include <string_view>
#include <utility>

#include "cli/options/Filters.h"
#include "text/Text.h"

namespace sowmere::cli {

// A suggestion's result page is fetched for its count unless --no-counts asks for none or the
// filters drop the suggestion before its row is written: then it would cost a request for a
// count no row holds. Whoever harvests a unit asks this first; the batch, which knows more (a
// row already in the output, a repeat --unique drops), may then want fewer still.
class CountPolicy {
public:
    CountPolicy() = default;  // every count page
    CountPolicy(bool noCounts, KeywordFilters filters)
        : m_noCounts(noCounts), m_filters(std::move(filters)) {}

    // `normalised`: the suggestion as the filters' form gives it.
    bool wantsNormalised(std::string_view normalised) const {
        return !m_noCounts && m_filters.keeps(normalised);
    }
    bool wants(const text::Text& suggestion) const;

private:
    bool m_noCounts = false;
    KeywordFilters m_filters;
};

}  // namespace sowmere::cli
