// Where the batch's queued keywords wait: a file of the temporary directory, not the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/Text.h"

namespace sowmere::cli {

// The queue's spool could not be made, written or read in `directory` (it is full, most
// likely); `error` is the errno.
struct SpoolFailed : std::runtime_error {
    SpoolFailed(int error, const std::string& directory);
    int error = 0;
};

// An unlinked file for the queue's data: in $TMPDIR when set; else in /var/tmp, the place for
// large temporary files (/tmp is often a file system in memory, which would take back what the
// file saves), then /tmp. `directory` gets the directory tried last. Throws SpoolFailed.
int openQueueFile(std::string& directory);

// Index entries moved out of memory: pairs of a keyword's hash and its record's spool offset,
// sorted, in a file of their own. The first hash of every block of 128 of them stays in memory
// (eight bytes a block, 0.3 MB for five million keywords), so that the pairs of a hash are
// found in one read of 2 KiB. Throws SpoolFailed.
class SortedPairs {
public:
    using Pair = std::pair<std::uint64_t, std::uint64_t>;

    SortedPairs() = default;
    ~SortedPairs();
    SortedPairs(const SortedPairs&) = delete;
    SortedPairs& operator=(const SortedPairs&) = delete;

    // The pairs held and `added` (sorted) together, in a new file that takes the old one's
    // place.
    void merge(const std::vector<Pair>& added);
    // The offsets paired with `hash`, appended to `offsets`.
    void offsetsOf(std::uint64_t hash, std::vector<std::uint64_t>& offsets) const;
    std::uint64_t size() const { return m_count; }

private:
    int m_fd = -1;
    std::uint64_t m_count = 0;
    std::vector<std::uint64_t> m_fences;  // the first hash of each block
    std::string m_directory;
};

// Records appended one after another to a file of openQueueFile(), gone with the process. A
// record is a keyword, its depth and a set of flags (one bit per engine of the engine list) that
// may be set later in place. The newest records are kept in memory until a megabyte of them is
// gathered, so that a batch of few keywords never touches the disk. Throws SpoolFailed.
class KeywordSpool {
public:
    struct Record {
        int depth = 0;
        std::string flags;  // flagBytes() bytes, bit e of byte e / 8 for engine e
        text::Text keyword;
        std::uint64_t next = 0;  // the offset of the record after it
    };

    explicit KeywordSpool(std::size_t flagBits);
    ~KeywordSpool();
    KeywordSpool(const KeywordSpool&) = delete;
    KeywordSpool& operator=(const KeywordSpool&) = delete;

    std::size_t flagBytes() const { return m_flagBytes; }
    const std::string& directory() const { return m_directory; }
    // Returns the record's offset.
    std::uint64_t append(int depth, std::size_t flag, std::string_view keyword);
    void setFlag(std::uint64_t offset, std::size_t flag);
    // The offset just past the last record.
    std::uint64_t end() const { return m_flushed + m_tail.size(); }

    // Reads records, sequential reads from a block of the file kept in hand.
    class Reader {
    public:
        explicit Reader(const KeywordSpool& spool) : m_spool(spool) {}
        // The record at `offset`, which must be one append() returned.
        void read(std::uint64_t offset, Record& record);

    private:
        // `n` bytes at `offset`, valid until the next call.
        std::string_view bytes(std::uint64_t offset, std::size_t n);

        const KeywordSpool& m_spool;
        std::string m_block;
        std::uint64_t m_blockStart = 0;
        std::uint64_t m_generation = ~std::uint64_t{0};
    };

private:
    void flush();
    void readAt(std::uint64_t offset, char* to, std::size_t n) const;

    std::size_t m_flagBytes;
    int m_fd = -1;
    std::string m_directory = "the temporary directory";  // where the file is, once made
    std::uint64_t m_flushed = 0;  // bytes in the file; the rest are in m_tail
    std::string m_tail;
    // Counts changes made in place to bytes already in the file, so that a reader's block of
    // them is read again.
    std::uint64_t m_generation = 0;
};

}  // namespace sowmere::cli
