// The regular-expression object the harvest matches blocks with (PCRE2).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/Text.h"

namespace sowmere::regex {

using text::Text;

// One regular expression run over one GBK text. Pattern and subject are decoded to characters
// before matching ("." is a whole Chinese character and never a line feed); match and group
// texts come back in GBK. Every failure gives an empty answer: false, 0 or the empty text.
// A run is bounded: each match attempt by the matcher's limits, and the whole run by a budget of
// about a second, so that no pattern can hold a page for long.
class RegexObject {
public:
    // What a pattern gives when compiled as run() compiles it: whether it compiles, its
    // capturing groups, and else the library's reason. For patterns read from a file, checked
    // once before any page is matched.
    struct PatternCheck {
        bool compiles = false;
        int groups = 0;
        std::string error;  // empty when it compiles
    };
    static PatternCheck checkPattern(std::string_view pattern, bool caseSensitive = false,
                                     bool multiline = true, bool quotePlaceholder = false);

    RegexObject();
    ~RegexObject();
    RegexObject(const RegexObject&) = delete;
    RegexObject& operator=(const RegexObject&) = delete;

    void release();
    bool run(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
             bool multiline = true, bool global = true, bool quotePlaceholder = false);
    Text patternText() const;
    Text replace(std::string_view replacement) const;
    int matchCount() const;
    Text matchText(int match) const;
    Text groupText(int match, int group) const;
    int groupCount() const;
    // Why the last run stopped matching before the end of the subject, in words (the matcher's
    // limits: backtracking, nesting, its stack, or the time a run may take); empty when it ran
    // to the end or the pattern did not compile. The matches found before the stop are kept.
    std::string matchError() const;

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};

}  // namespace sowmere::regex
