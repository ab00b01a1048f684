// Cuts UTF-8 text into words: the most probable route through the dictionary's words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "segment/Dictionary.h"

namespace sowmere::segment {

// The cut of the widely used dictionary-only model (no guessing of unknown words):
// - the text is split into runs of Han characters (U+4E00 to U+9FD5), ASCII letters and digits
//   and the signs + # & . _ % -, and the rest;
// - within a run, every dictionary word starting at each character is a step, a character no
//   word starts with a step of its own, and the route whose steps' log frequencies sum highest
//   is taken (found from the end; of two equal routes the one with the longer first step);
// - one-character steps that are ASCII letters or digits join into one word ("iphone6s");
// - outside the runs, each character is a word, blanks included, "\r\n" being one.
// A segmenter holds the words added to it (a user's dictionary) over the shared dictionary.
class Segmenter {
public:
    explicit Segmenter(const Dictionary& dictionary);

    // Adds a word, as a user's dictionary does: with a frequency, or without one the smallest
    // that makes the word win over its own pieces. Frequency 0 takes a word out. The total
    // grows by the frequency, as the model's does.
    void addWord(std::u32string_view word, std::optional<std::uint64_t> frequency);

    // The words of `utf8` (views into it) appended to `words`; false when `utf8` is not UTF-8
    // (the words up to the fault are not kept then).
    bool cut(std::string_view utf8, std::vector<std::string_view>& words);

    // The word's frequency, none when the word is not even the start of a word.
    std::optional<std::uint64_t> frequency(std::u32string_view word) const;
    std::uint64_t total() const { return m_total; }

private:
    void cutRun(std::size_t begin, std::size_t end, std::string_view utf8,
                std::vector<std::string_view>& words);
    std::uint64_t suggestedFrequency(std::u32string_view word);

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u32string_view s) const {
            return std::hash<std::u32string_view>{}(s);
        }
    };
    const Dictionary& m_dictionary;
    std::uint64_t m_total;
    double m_logTotal;
    // The added words and their beginnings (frequency 0), over the dictionary's.
    std::unordered_map<std::u32string, std::uint64_t, Hash, std::equal_to<>> m_added;
    std::size_t m_longestAdded = 0;

    // Scratch of one cut, kept to spare allocations.
    std::vector<char32_t> m_points;
    std::vector<std::uint32_t> m_offsets;
    std::vector<double> m_score;
    std::vector<std::uint32_t> m_next;
};

}  // namespace sowmere::segment
