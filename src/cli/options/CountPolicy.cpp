#include "cli/options/CountPolicy.h"

#include "cli/options/Normalise.h"

namespace sowmere::cli {

bool CountPolicy::wants(const text::Text& suggestion) const {
    // Normalising costs more than the flag: not done when no count is wanted anyway.
    return !m_noCounts && m_filters.keeps(m_filters.form().of(suggestion));
}

}  // namespace sowmere::cli
