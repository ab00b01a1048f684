// A user's dictionary: more words for the segmenter, one "word [frequency] [tag]" a line.
#pragma once

#include <string>
#include <string_view>

#include "segment/Segmenter.h"

namespace sowmere::segment {

// Adds the words of a user's dictionary to `segmenter`, in the order of the lines. Each line
// (UTF-8, a byte-order mark and blanks at its ends passed over, empty lines skipped) is a word,
// then optionally one blank and a decimal frequency, then optionally one blank and a tag of
// lower-case letters, which is ignored; without a frequency the word gets the smallest that
// makes it a word of its own. A line whose word holds a blank (it could never be cut out: a
// misspelt frequency or tag, most often), whose frequency is over 10^15, or that is not UTF-8
// throws DictionaryError naming `name` and the line.
void addUserWords(Segmenter& segmenter, std::string_view text, const std::string& name);

}  // namespace sowmere::segment
