// The words that are never roots: a built-in list of function and question words, and more.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace sowmere::roots {

// A stop-word file or a part that cannot be used: the file, the line (from 1; 0 when not at a
// line) and what is wrong.
struct InputError {
    std::string file;
    long long line = 0;
    std::string what;
    std::string describe() const;
};

// Words are compared as the keywords are: normalised (full-width forms as ASCII, letter case
// folded), in UTF-8.
class StopWords {
public:
    // The built-in list: particles, pronouns, conjunctions, question words and the like, which
    // every keyword holds and no researcher groups by.
    StopWords();

    // A file of more: one word a line (UTF-8, a byte-order mark skipped), blank lines and lines
    // whose first non-blank character is "#" passed over. A line that is not UTF-8, whose word
    // holds a blank, or a character GBK cannot hold (no keyword could hold it) throws
    // InputError with `name` and the line.
    void addFile(std::string_view text, const std::string& name);

    bool contains(std::string_view word) const { return m_words.count(std::string(word)) > 0; }
    std::size_t size() const { return m_words.size(); }

private:
    void add(std::string_view word);
    std::unordered_set<std::string> m_words;
};

// A word of a keyword that can be a root: not a stop word, not a single ASCII letter or digit,
// and holding a letter, a digit or a Han character (blanks and punctuation never are).
bool canBeRoot(std::string_view word, const StopWords& stop);

}  // namespace sowmere::roots
