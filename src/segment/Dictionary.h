// The word list the segmenter cuts by: built once from the text list, then mapped at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sowmere::segment {

// A word list or a compiled dictionary that cannot be used: the file, the line (from 1; 0 when
// the fault is not at a line) and what is wrong.
struct DictionaryError {
    std::string file;
    long long line = 0;
    std::string what;
    std::string describe() const;
};

// The text word list, one "word frequency [tag]" a line (UTF-8, fields split by one blank, the
// frequency a decimal number below 2^32, blanks at the ends of a line passed over), turned into
// the compiled form Dictionary reads. A word listed twice keeps its last frequency, and every
// listing counts toward the total, as the segmenter's model counts them. Throws
// DictionaryError naming `name` and the line.
std::string compileDictionary(std::string_view text, const std::string& name);

// The compiled dictionary: a trie of code points whose nodes are laid out breadth first, so
// that the children of node i are the nodes firstChild[i] to firstChild[i + 1] - 1, their code
// points ascending. A node's frequency is 0 when it is only the beginning of longer words.
// Read-only after it is made; one instance serves any number of segmenters.
class Dictionary {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Maps the compiled file; a file that is not one, or is damaged (its size, its checksum or
    // its structure), throws DictionaryError with a plain message.
    static Dictionary open(const std::string& path);
    // The same checks over bytes in memory (tests and the fuzz target), kept by the dictionary.
    static Dictionary fromBytes(std::string bytes, const std::string& name);

    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(Dictionary&& other) noexcept;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    ~Dictionary();

    static constexpr std::uint32_t root() { return 0; }
    // The child of `node` along `c`, or kNone.
    std::uint32_t child(std::uint32_t node, char32_t c) const {
        if (node == 0 && c < kRootTable) return m_rootTable[c];
        std::uint32_t lo = m_first[node];
        std::uint32_t hi = m_first[node + 1];
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (m_points[mid] < c) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo < m_first[node + 1] && m_points[lo] == c ? lo : kNone;
    }
    std::uint32_t frequency(std::uint32_t node) const { return m_frequencies[node]; }
    std::uint64_t total() const { return m_total; }
    std::uint32_t nodeCount() const { return m_nodes; }
    std::size_t byteSize() const { return m_size; }

private:
    Dictionary() = default;
    void adopt(const char* bytes, std::size_t size, const std::string& name);
    void release();

    // The first code points of words (nearly all below U+10000) are looked up in a table, the
    // rest of the trie by binary search among a node's children.
    static constexpr char32_t kRootTable = 0x10000;

    void* m_map = nullptr;      // the mapping, when the dictionary is a mapped file
    std::vector<char> m_owned;  // the bytes, when it was given them
    std::size_t m_size = 0;
    std::uint32_t m_nodes = 0;
    std::uint64_t m_total = 0;
    const std::uint32_t* m_points = nullptr;
    const std::uint32_t* m_first = nullptr;
    const std::uint32_t* m_frequencies = nullptr;
    std::vector<std::uint32_t> m_rootTable;  // kRootTable entries
};

}  // namespace sowmere::segment
