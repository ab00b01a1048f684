// Keywords compared as a reader compares them: the normalised form of a GBK text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "text/Text.h"

namespace sowmere::segment {
class ChineseFolding;
}

namespace sowmere::cli {

// The form two keywords are compared in, for the filters and for de-duplication; a row keeps the
// text as the engine wrote it. Works on the GBK bytes in one pass:
// - the full-width forms of the ASCII letters, digits and punctuation (U+FF01..U+FF5E, GBK rows
//   A1 and A3) become their ASCII twins, and the ideographic space (A1A1) a blank;
// - A-Z becomes a-z (after the step above, so "Ａ" and "A" and "a" are one);
// - each run of blanks (space, TAB, CR, LF, VT, FF and the ideographic space) becomes one space,
//   and blanks at either end go.
// A lead byte that is the text's last byte is kept as it stands.
//
// Other equivalences were weighed and left out:
// - Traditional and simplified characters (GBK holds both), unless asked (--fold-chinese): the
//   mapping is many to one and depends on the word (乾/干/幹, 後/后), and a search in traditional
//   characters is often another audience's search, not a repeat.
// - The rest of NFKC (circled and parenthesised numbers, ①/1, Roman numerals, compatibility
//   ideographs, the yen and macron signs GBK keeps as U+FFE5 and U+FFE3): in keywords these are
//   mostly part of a model or a title and mean something the plain form does not; folding them
//   also needs Unicode's tables for a gain seen in no harvest.
// - Chinese punctuation with an ASCII look-alike (、。“”‘’《》—— and the middle dots): not the
//   same character to the engines either, and 。 against "." or “ against '"' would join
//   keywords that search differently.
// - Dropping blanks altogether ("手机 壳" against "手机壳"): a blank is an AND to the engines.
text::Text normaliseKeyword(std::string_view gbk);

// The same, into `out` (cleared first), so that a loop reuses one buffer.
void normaliseKeywordInto(std::string& out, std::string_view gbk);

// The same, and with `folding` traditional characters and phrases then turned simplified (a
// text whose simplified form GBK cannot hold stays as it was); without it, as above.
void normaliseKeywordInto(std::string& out, std::string_view gbk,
                          const segment::ChineseFolding* folding);
text::Text normaliseKeyword(std::string_view gbk, const segment::ChineseFolding* folding);

// The form a batch compares its keywords in (its filters, --unique, the rows held for
// --unique=all): normalised, and with --fold-chinese traditional folded to simplified. Copies
// share one conversion, which is read-only.
class KeywordForm {
public:
    KeywordForm() = default;  // normalised only
    // Folding traditional to simplified. Throws segment::DictionaryError when the conversion's
    // files cannot be opened.
    static KeywordForm foldingChinese();

    bool folds() const { return m_folding != nullptr; }
    text::Text of(std::string_view gbk) const { return normaliseKeyword(gbk, m_folding.get()); }
    void into(std::string& out, std::string_view gbk) const {
        normaliseKeywordInto(out, gbk, m_folding.get());
    }

private:
    std::shared_ptr<const segment::ChineseFolding> m_folding;
};

}  // namespace sowmere::cli
