// --include, --include-all and --exclude: the words a suggestion must or must not hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options/Normalise.h"
#include "cli/options/Refusal.h"
#include "text/Text.h"

namespace sowmere::cli {

// The words of the filters, in the batch's compared form (Normalise.h), and the test a
// suggestion passes; the form is also the one --unique compares in. A
// suggestion is kept when it holds at least one include word (every one with --include-all;
// any suggestion when there are none) and no exclude word. Words are found as substrings of the
// normalised suggestion, at character starts, so that half of one GBK character and half of the
// next never make a word.
class KeywordFilters {
public:
    KeywordFilters() = default;
    KeywordFilters(std::vector<text::Text> include, bool includeAll,
                   std::vector<text::Text> exclude, KeywordForm form = {});

    bool active() const { return !m_include.empty() || !m_exclude.empty(); }
    // `normalised`: the suggestion as form() gives it.
    bool keeps(std::string_view normalised) const;
    const KeywordForm& form() const { return m_form; }

    const std::vector<text::Text>& include() const { return m_include; }
    const std::vector<text::Text>& exclude() const { return m_exclude; }
    bool includeAll() const { return m_includeAll; }

private:
    std::vector<text::Text> m_include;
    bool m_includeAll = false;
    std::vector<text::Text> m_exclude;
    KeywordForm m_form;
};

// The words of one WORDS argument: a list separated by commas (a full-width comma counts, since
// words are normalised first), or "@FILE": one word a line, in `encoding`, lines whose first
// non-blank character is "#" and blank lines passed over, in UTF-8 (a byte-order mark skipped)
// or, with `gbkFile`, in GBK. A "#" further on belongs to the word ("c#"). Every word comes back
// normalised; empty ones and repeats are dropped. Refused, with the file and the system's
// reason, when the file cannot be read.
Checked<std::vector<text::Text>> readFilterWords(const std::string& argument, bool gbkFile,
                                                 const KeywordForm& form = {});

}  // namespace sowmere::cli
