/*
 * Turns the text word list into a flat trie file, and opens such files again by mapping them or
 * from bytes in memory. compileDictionary builds the trie with one ordered map of children per
 * node, renumbers the nodes breadth first, and writes three arrays behind a checksummed header.
 * open and fromBytes both hand the bytes to adopt. adopt checks the header, size, checksum and
 * structure, then sets the array pointers and the root table. The moves hand over the mapping or
 * the owned buffer together with the pointers into it, and release unmaps only a mapping.
 */
#include "segment/Dictionary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <unordered_map>

#include "segment/Utf8.h"

namespace sowmere::segment {
namespace {

// The compiled file: this header, then the code points, the first children (one more than the
// nodes) and the frequencies, each an array of 32-bit numbers in the machine's order.
constexpr char kMagic[8] = {'S', 'W', 'M', 'D', 'I', 'C', 'T', '1'};
// The field order and sizes give 32 bytes with no padding, which the static_assert ties the file
// layout to; the arrays start right after it.
struct Header {
    char magic[8];
    std::uint32_t nodes;
    std::uint32_t reserved;
    std::uint64_t total;
    std::uint64_t checksum;  // of everything after the header
};
static_assert(sizeof(Header) == 32);

std::uint64_t checksumOf(const char* bytes, std::size_t size) {
    // FNV-1a over 64-bit words: quick over ten megabytes, and any damaged byte changes it.
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::size_t i = 0;
    // Whole words are read through memcpy so the bytes need no alignment; the up to seven bytes
    // left over are folded in one at a time below.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * 0x100000001b3ull;
    }
    for (; i < size; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
    return h;
}

// Returns the line without blanks at either end, or an empty view when it holds only blanks: "  ab
// \r" gives "ab".
std::string_view trimmed(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const std::size_t begin = line.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) return {};
    return line.substr(begin, line.find_last_not_of(kBlanks) - begin + 1);
}

// The trie while it is built: children by code point, numbered as inserted.
struct BuildNode {
    // Ordered by code point, so the breadth-first pass emits each node's children ascending, as
    // the binary search in Dictionary::child needs.
    std::map<char32_t, std::uint32_t> children;
    std::uint32_t frequency = 0;
};

}  // namespace

std::string DictionaryError::describe() const {
    if (line > 0) return file + ", line " + std::to_string(line) + ": " + what;
    return file + ": " + what;
}

std::string compileDictionary(std::string_view text, const std::string& name) {
    std::vector<BuildNode> nodes(1);
    std::uint64_t total = 0;
    std::vector<char32_t> points;
    std::vector<std::uint32_t> offsets;
    long long lineNumber = 0;
    // A final newline ends the loop with pos equal to the size, so it adds no empty line; an empty
    // line anywhere else is refused.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        auto fail = [&](const std::string& what) { throw DictionaryError{name, lineNumber, what}; };
        const std::string_view line = trimmed(raw);
        if (line.empty()) fail("an empty line where a word and its frequency belong");
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) fail("a word without its frequency");
        const std::string_view word = line.substr(0, blank);
        // For "abc 12 n" the word is "abc" and the frequency "12"; the tag and anything after the
        // next blank are ignored.
        std::string_view frequency = line.substr(blank + 1);
        frequency = frequency.substr(0, frequency.find(' '));
        std::size_t bad = 0;
        if (!decodeUtf8(word, points, offsets, bad)) fail("the word is not UTF-8");
        // At most ten digits keeps stoull from overflowing; the bound to 32 bits is checked after
        // it.
        if (frequency.empty() || frequency.size() > 10 ||
            frequency.find_first_not_of("0123456789") != std::string_view::npos) {
            fail("the frequency \"" + std::string(frequency.substr(0, 40)) + "\" is not a number");
        }
        const std::uint64_t value = std::stoull(std::string(frequency));
        if (value > 0xFFFFFFFFu) fail("the frequency is larger than 4294967295");
        for (const char32_t cp : points) {
            if (cp == 0) fail("the word holds a zero character");
        }
        // Walks down from the root, adding a node for each code point the trie lacks; nodes that
        // are only prefixes keep frequency 0.
        std::uint32_t node = 0;
        for (const char32_t cp : points) {
            const auto found = nodes[node].children.find(cp);
            if (found != nodes[node].children.end()) {
                node = found->second;
                continue;
            }
            const auto next = static_cast<std::uint32_t>(nodes.size());
            // Keeps the node count below kNone, so adopt's count check passes and first[count]
            // fits in 32 bits.
            if (next == Dictionary::kNone - 1) fail("too many words");
            nodes[node].children.emplace(cp, next);
            nodes.emplace_back();
            node = next;
        }
        nodes[node].frequency = static_cast<std::uint32_t>(value);
        total += value;
    }
    if (total == 0) throw DictionaryError{name, 0, "no word has a frequency above 0"};

    // Breadth first, so that each node's children are one run of the arrays.
    const auto count = static_cast<std::uint32_t>(nodes.size());
    // order grows while it is read: each visited node appends its children, so its positions are
    // the breadth-first numbering.
    std::vector<std::uint32_t> order;  // new number -> build number
    std::vector<char32_t> pointOf(count, 0);
    order.reserve(count);
    order.push_back(0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (const auto& [cp, child] : nodes[order[i]].children) {
            pointOf[child] = cp;
            order.push_back(child);
        }
    }
    std::string out(sizeof(Header) + 4 * (3 * std::size_t{count} + 1), '\0');
    auto* points32 = reinterpret_cast<std::uint32_t*>(out.data() + sizeof(Header));
    std::uint32_t* first = points32 + count;
    std::uint32_t* frequencies = first + count + 1;
    std::uint32_t next = 1;
    // The children of new node i take the next run of new numbers, because the breadth-first pass
    // visits parents in the order their children were appended. For a root with children a and b,
    // and c under a: order is root, a, b, c, and first is 1, 3, 4, 4, 4.
    for (std::uint32_t i = 0; i < count; ++i) {
        const BuildNode& n = nodes[order[i]];
        points32[i] = pointOf[order[i]];
        first[i] = next;
        next += static_cast<std::uint32_t>(n.children.size());
        frequencies[i] = n.frequency;
    }
    first[count] = next;
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.nodes = count;
    header.total = total;
    // The checksum covers only the arrays, so it is computed before the header is copied into the
    // string's first 32 bytes.
    header.checksum = checksumOf(out.data() + sizeof(Header), out.size() - sizeof(Header));
    std::memcpy(out.data(), &header, sizeof header);
    return out;
}

Dictionary Dictionary::open(const std::string& path) {
    auto fail = [&](const std::string& what) { throw DictionaryError{path, 0, what}; };
    // Not blocking: a FIFO named as the dictionary is refused below rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fail(std::string("cannot open it: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("not a regular file");
    }
    // A file shorter than the header is refused before mapping, which also keeps a zero-length
    // mmap from being tried.
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < sizeof(Header)) {
        ::close(fd);
        fail("damaged: shorter than its header; reinstall the package");
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) fail(std::string("cannot map it: ") + std::strerror(errno));
    Dictionary d;
    // m_map and m_size are set before adopt, so when adopt throws, the local's destructor unmaps
    // the file.
    d.m_map = map;
    d.m_size = size;
    d.adopt(static_cast<const char*>(map), size, path);
    return d;
}

Dictionary Dictionary::fromBytes(std::string bytes, const std::string& name) {
    Dictionary d;
    // The bytes live in m_owned, whose buffer moves with the dictionary, so the pointers adopt
    // sets stay valid after a move.
    d.m_owned.assign(bytes.begin(), bytes.end());
    d.m_size = d.m_owned.size();
    d.adopt(d.m_owned.data(), d.m_owned.size(), name);
    return d;
}

void Dictionary::adopt(const char* bytes, std::size_t size, const std::string& name) {
    auto fail = [&](const std::string& what) {
        throw DictionaryError{name, 0, "damaged: " + what + "; reinstall the package"};
    };
    if (size < sizeof(Header)) fail("shorter than its header");
    Header header;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) fail("not a compiled dictionary");
    // Widened to 64 bits so that 3 * nodes + 1 cannot overflow for any header value.
    const std::uint64_t nodes = header.nodes;
    if (nodes == 0 || nodes >= kNone || size != sizeof(Header) + 4 * (3 * nodes + 1)) {
        fail("its size does not fit its header");
    }
    if (checksumOf(bytes + sizeof(Header), size - sizeof(Header)) != header.checksum) {
        fail("its checksum does not match");
    }
    if (header.total == 0) fail("its total frequency is 0");
    m_nodes = header.nodes;
    m_total = header.total;
    m_points = reinterpret_cast<const std::uint32_t*>(bytes + sizeof(Header));
    m_first = m_points + m_nodes;
    m_frequencies = m_first + m_nodes + 1;
    // The structure a look-up relies on, so that no file makes it read outside the arrays:
    // children after their parent, one run each, code points ascending within a run.
    if (m_first[0] != 1 || m_first[m_nodes] != m_nodes || m_points[0] != 0) {
        fail("its root is wrong");
    }
    for (std::uint32_t i = 0; i < m_nodes; ++i) {
        // A run starting after its own node puts every child after its parent. Together with
        // non-decreasing starts and the end pinned at m_nodes, no run reaches past the arrays.
        if (m_first[i + 1] < m_first[i] || m_first[i] <= i) fail("a node's children are wrong");
        for (std::uint32_t c = m_first[i]; c < m_first[i + 1]; ++c) {
            const std::uint32_t cp = m_points[c];
            // Strictly ascending points also rule out two children with the same code point.
            if (cp == 0 || cp > 0x10FFFF || (c > m_first[i] && m_points[c - 1] >= cp)) {
                fail("a node's code points are wrong");
            }
        }
    }
    // Root children below kRootTable are found by index, and every other entry stays kNone; at the
    // root, child() searches only code points above the table's range.
    m_rootTable.assign(kRootTable, kNone);
    for (std::uint32_t c = m_first[0]; c < m_first[1]; ++c) {
        if (m_points[c] < kRootTable) m_rootTable[m_points[c]] = c;
    }
}

// Relies on the default member initializers: m_map is null, so the assignment's release does
// nothing.
Dictionary::Dictionary(Dictionary&& other) noexcept { *this = std::move(other); }

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    if (this == &other) return *this;
    release();
    m_map = other.m_map;
    m_owned = std::move(other.m_owned);
    m_size = other.m_size;
    m_nodes = other.m_nodes;
    m_total = other.m_total;
    m_points = other.m_points;
    m_first = other.m_first;
    m_frequencies = other.m_frequencies;
    m_rootTable = std::move(other.m_rootTable);
    // Cleared so that the moved-from object's destructor does not unmap the mapping now owned
    // here.
    other.m_map = nullptr;
    other.m_points = other.m_first = other.m_frequencies = nullptr;
    other.m_nodes = 0;
    other.m_size = 0;
    return *this;
}

Dictionary::~Dictionary() { release(); }

void Dictionary::release() {
    // Owned bytes need no unmapping; the vector frees them.
    if (m_map != nullptr) ::munmap(m_map, m_size);
    m_map = nullptr;
}

}  // namespace sowmere::segment
