/*
 * Cuts text into words by the most probable route through the dictionary's trie and the words
 * added here. cut decodes the text into the member scratch arrays and hands each run to cutRun,
 * which scores routes from the end and then walks the best one. addWord keeps m_added, the total,
 * its logarithm and the longest added length in step. frequency looks in m_added before it looks
 * in the trie. cut writes member state, so one segmenter serves one cut at a time.
 */
#include "segment/Segmenter.h"

#include <cmath>
#include <limits>

#include "segment/Utf8.h"

namespace sowmere::segment {
namespace {

bool inRun(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FD5) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '+' || c == '#' || c == '&' || c == '.' || c == '_' ||
           c == '%' || c == '-';
}

bool isAsciiAlnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// The dictionary is held by reference, so it must outlive the segmenter; adopt ensures its total
// is above 0, so the logarithm is finite.
Segmenter::Segmenter(const Dictionary& dictionary)
    : m_dictionary(dictionary),
      m_total(dictionary.total()),
      m_logTotal(std::log(static_cast<double>(m_total))) {}

std::optional<std::uint64_t> Segmenter::frequency(std::u32string_view word) const {
    if (const auto found = m_added.find(word); found != m_added.end()) return found->second;
    std::uint32_t node = Dictionary::root();
    for (const char32_t c : word) {
        node = m_dictionary.child(node, c);
        if (node == Dictionary::kNone) return std::nullopt;
    }
    // The empty walk stops at the root, which is not a word.
    if (word.empty()) return std::nullopt;
    return m_dictionary.frequency(node);
}

std::uint64_t Segmenter::suggestedFrequency(std::u32string_view word) {
    // The product of the pieces' probabilities as the word is cut now, as a frequency, one
    // above it; never below the word's own.
    std::string utf8;
    appendUtf8(word, utf8);
    std::vector<std::string_view> pieces;
    cut(utf8, pieces);
    const double total = static_cast<double>(m_total);
    double p = 1;
    std::vector<char32_t> points;
    std::vector<std::uint32_t> offsets;
    std::size_t bad = 0;
    for (const std::string_view piece : pieces) {
        decodeUtf8(piece, points, offsets, bad);
        const std::optional<std::uint64_t> f =
            frequency(std::u32string_view(points.data(), points.size()));
        // For a total of 1000 and pieces of frequency 10 and 20, p is 0.0002 and p * total is 0.2,
        // so 1 is suggested unless the word's own frequency is higher.
        p *= static_cast<double>(f.value_or(1)) / total;
    }
    const auto suggested = static_cast<std::uint64_t>(p * total) + 1;
    return std::max(suggested, frequency(word).value_or(1));
}

void Segmenter::addWord(std::u32string_view word, std::optional<std::uint64_t> frequency) {
    if (word.empty()) return;
    const std::uint64_t f = frequency ? *frequency : suggestedFrequency(word);
    m_added[std::u32string(word)] = f;
    m_total += f;
    m_logTotal = std::log(static_cast<double>(m_total));
    m_longestAdded = std::max(m_longestAdded, word.size());
    // Each beginning that is not yet known gets an entry of frequency 0, so cutRun's walk does not
    // stop short of the added word where the trie has no path for it.
    for (std::size_t n = 1; n < word.size(); ++n) {
        const std::u32string_view prefix = word.substr(0, n);
        if (!this->frequency(prefix)) m_added.emplace(std::u32string(prefix), 0);
    }
}

bool Segmenter::cut(std::string_view utf8, std::vector<std::string_view>& words) {
    std::size_t bad = 0;
    if (!decodeUtf8(utf8, m_points, m_offsets, bad)) return false;
    const std::size_t n = m_points.size();
    std::size_t i = 0;
    while (i < n) {
        if (inRun(m_points[i])) {
            std::size_t end = i + 1;
            while (end < n && inRun(m_points[end])) ++end;
            cutRun(i, end, utf8, words);
            i = end;
            continue;
        }
        // "\r\n" is one word; offsets has one entry past the last point, so i + length stays a
        // valid index.
        const std::size_t length =
            m_points[i] == '\r' && i + 1 < n && m_points[i + 1] == '\n' ? 2 : 1;
        words.push_back(utf8.substr(m_offsets[i], m_offsets[i + length] - m_offsets[i]));
        i += length;
    }
    return true;
}

void Segmenter::cutRun(std::size_t begin, std::size_t end, std::string_view utf8,
                       std::vector<std::string_view>& words) {
    const char32_t* s = m_points.data();
    const std::size_t n = end - begin;
    m_score.assign(n + 1, 0.0);
    m_next.assign(n + 1, 0);
    const bool added = !m_added.empty();
    // From the end: the best route from each character on, by its first step.
    for (std::size_t k = n; k-- > 0;) {
        double best = -std::numeric_limits<double>::infinity();
        std::uint32_t bestEnd = 0;
        bool any = false;
        // node follows the trie along the characters from k; once it is kNone it stays kNone, and
        // only added words can then extend the step.
        std::uint32_t node = m_dictionary.child(Dictionary::root(), s[begin + k]);
        for (std::size_t i = k; i < n;) {
            std::uint64_t f = 0;
            bool known = node != Dictionary::kNone;
            if (known) f = m_dictionary.frequency(node);
            // Only lengths up to the longest added word are looked up, which spares hash look-ups
            // that could not match.
            if (added && i - k < m_longestAdded) {
                const auto found = m_added.find(std::u32string_view(s + begin + k, i - k + 1));
                if (found != m_added.end()) {
                    known = true;
                    f = found->second;
                }
            }
            // Neither the trie nor the added words continue this prefix, so no longer step exists.
            if (!known) break;
            if (f > 0) {
                any = true;
                // The step's log probability plus the best score from i + 1 on, with m_score[n] at
                // 0. For "AB" with A at 10, AB at 50, B at 5 and a total of 1000: AB alone scores
                // about -3.0, and A then B about -9.9, so AB is taken.
                const double score = std::log(static_cast<double>(f)) - m_logTotal + m_score[i + 1];
                // >= lets the later, longer step win a tie.
                if (score >= best) {
                    best = score;
                    bestEnd = static_cast<std::uint32_t>(i + 1);
                }
            }
            ++i;
            if (i < n && node != Dictionary::kNone) node = m_dictionary.child(node, s[begin + i]);
        }
        if (!any) {
            // A character no word starts with is a step of its own, of frequency 1.
            best = 0.0 - m_logTotal + m_score[k + 1];
            bestEnd = static_cast<std::uint32_t>(k + 1);
        }
        m_score[k] = best;
        m_next[k] = bestEnd;
    }
    // Along the route; single ASCII letters and digits in a row make one word.
    std::size_t joined = n;  // where the run of joined characters began, n for none
    for (std::size_t x = 0; x < n;) {
        const std::size_t y = m_next[x];
        // A one-character ASCII letter or digit is held back and joined with those that follow, so
        // steps i, p, h, o, n, e, 6, s become "iphone6s".
        if (y - x == 1 && isAsciiAlnum(s[begin + x])) {
            if (joined == n) joined = x;
        } else {
            if (joined != n) {
                words.push_back(utf8.substr(m_offsets[begin + joined],
                                            m_offsets[begin + x] - m_offsets[begin + joined]));
                joined = n;
            }
            words.push_back(
                utf8.substr(m_offsets[begin + x], m_offsets[begin + y] - m_offsets[begin + x]));
        }
        x = y;
    }
    // A run of joined characters that reaches the end of the run is emitted here.
    if (joined != n) {
        words.push_back(utf8.substr(m_offsets[begin + joined],
                                    m_offsets[begin + n] - m_offsets[begin + joined]));
    }
}

}  // namespace sowmere::segment
