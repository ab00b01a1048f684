/*
 * Keeps the batch queue's data in unlinked temporary files. openQueueFile picks the directory and
 * makes a file. KeywordSpool appends records of length, depth, flag bytes and keyword, holding the
 * newest megabyte in a string tail before writing it at the file's end; its Reader serves records
 * either from that tail or from a cached block of the file. SortedPairs keeps (hash, offset) pairs
 * sorted in a file of their own, rewritten whole by each merge, with the first hash of every
 * 128-pair block in memory, so that a look-up reads about one block. A failed read or write throws
 * SpoolFailed with the errno and the directory.
 */
#include "cli/batch/KeywordSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sowmere::cli {
namespace {

// The tail of records gathered in memory is written out once it reaches this size.
constexpr std::size_t kTailBytes = std::size_t{1} << 20;
// Both the size of the writes merge buffers up and the most a Reader or merge reads at once: 4,096
// pairs of 16 bytes.
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
// A record: the keyword's length and the depth (native 32-bit numbers), the flags, the keyword.
constexpr std::size_t kNumbers = 8;

constexpr std::size_t kPairsPerBlock = 128;  // 2 KiB, the read a look-up costs
// A pair on disk: the hash, then the offset, each as 8 native bytes.
constexpr std::size_t kPairBytes = 16;

// pread may return fewer bytes than asked, so it loops until `n` are in; an interrupted call is
// retried, and a read of 0 bytes (the file ended early) is reported as EIO.
void readFully(int fd, std::uint64_t offset, char* to, std::size_t n, const std::string& dir) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw SpoolFailed{got < 0 ? errno : EIO, dir};
        to += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
}

// A write of 0 bytes, which would otherwise loop forever, is reported as ENOSPC.
void writeFully(int fd, std::uint64_t offset, const char* from, std::size_t n,
                const std::string& dir) {
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, from, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) throw SpoolFailed{done < 0 ? errno : ENOSPC, dir};
        from += done;
        offset += static_cast<std::uint64_t>(done);
        n -= static_cast<std::size_t>(done);
    }
}

}  // namespace

// The candidates are tried in order, and `dir` is left naming the last one tried, so that
// SpoolFailed names it together with the errno of that last failure.
int openQueueFile(std::string& dir) {
    std::vector<std::string> dirs;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        dirs = {tmp};
    } else {
        dirs = {"/var/tmp", "/tmp"};
    }
    int error = 0;
    for (const std::string& candidate : dirs) {
        dir = candidate;
        // An unnamed file where the system has them; else one named, then unlinked at once.
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string name = dir + "/sowmere-queue-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            // Unlinking at once leaves only the descriptor reaching the file, so its space is
            // given back when it is closed or the process ends.
            if (fd >= 0) ::unlink(name.c_str());
        }
        if (fd >= 0) return fd;
        error = errno;
    }
    throw SpoolFailed{error, dir};
}

SortedPairs::~SortedPairs() {
    if (m_fd >= 0) ::close(m_fd);
}

// A two-way merge of the old file and `added` (which must already be sorted) into a new file; the
// old one stays open and unchanged until the new one is complete, so a throw leaves the pairs as
// they were.
void SortedPairs::merge(const std::vector<Pair>& added) {
    std::string dir;
    const int fd = openQueueFile(dir);
    try {
        std::vector<std::uint64_t> fences;
        std::vector<char> out;
        std::uint64_t written = 0;  // pairs
        std::uint64_t flushed = 0;  // bytes
        auto put = [&](const Pair& pair) {
            // Every 128th pair written opens a block: pair 256, for instance, starts block 2, and
            // its hash becomes fence 2.
            if (written % kPairsPerBlock == 0) fences.push_back(pair.first);
            char bytes[kPairBytes];
            std::memcpy(bytes, &pair.first, 8);
            std::memcpy(bytes + 8, &pair.second, 8);
            out.insert(out.end(), bytes, bytes + kPairBytes);
            ++written;
            if (out.size() >= kBlockBytes) {
                writeFully(fd, flushed, out.data(), out.size(), dir);
                flushed += out.size();
                out.clear();
            }
        };
        // The pairs held, read a block at a time, and the added ones, in order.
        std::vector<char> in;
        std::size_t inAt = 0;
        std::uint64_t read = 0;  // pairs of the old file taken into `in`
        auto nextHeld = [&](Pair& pair) {
            if (inAt == in.size()) {
                if (read == m_count) return false;
                const std::uint64_t n =
                    std::min<std::uint64_t>(m_count - read, kBlockBytes / kPairBytes);
                in.resize(static_cast<std::size_t>(n) * kPairBytes);
                readFully(m_fd, read * kPairBytes, in.data(), in.size(), m_directory);
                read += n;
                inAt = 0;
            }
            std::memcpy(&pair.first, in.data() + inAt, 8);
            std::memcpy(&pair.second, in.data() + inAt + 8, 8);
            inAt += kPairBytes;
            return true;
        };
        Pair held;
        bool haveHeld = nextHeld(held);
        for (const Pair& pair : added) {
            // Held pairs strictly below the added one go first; a pair equal to a held one is kept
            // as well, the added copy ahead.
            while (haveHeld && held < pair) {
                put(held);
                haveHeld = nextHeld(held);
            }
            put(pair);
        }
        while (haveHeld) {
            put(held);
            haveHeld = nextHeld(held);
        }
        // The last, partial buffer; when it is empty the loop inside writes nothing.
        writeFully(fd, flushed, out.data(), out.size(), dir);
        // The old descriptor is closed only now, after the new file holds every pair.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
        m_count = written;
        m_fences = std::move(fences);
        m_directory = dir;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// A hash's pairs are contiguous, since the file is sorted by hash then offset, so the scan stops
// at the first larger hash.
void SortedPairs::offsetsOf(std::uint64_t hash, std::vector<std::uint64_t>& offsets) const {
    if (m_count == 0) return;
    // Pairs of the hash may start at the end of the last block whose first hash is below it,
    // and go on into the blocks that start with it.
    const auto above = std::lower_bound(m_fences.begin(), m_fences.end(), hash);
    // With fences {5, 9, 9, 20} and hash 9, lower_bound gives index 1, so `first` is block 0,
    // whose end may hold 9s; blocks 0, 1 and 2 are read, and block 3 is never read because 20 is
    // above 9.
    const std::size_t first =
        above == m_fences.begin() ? 0 : static_cast<std::size_t>(above - m_fences.begin()) - 1;
    char block[kPairsPerBlock * kPairBytes];
    for (std::size_t b = first; b < m_fences.size(); ++b) {
        if (b > first && m_fences[b] > hash) return;
        const std::uint64_t start = std::uint64_t{b} * kPairsPerBlock;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_count - start, kPairsPerBlock));
        readFully(m_fd, start * kPairBytes, block, n * kPairBytes, m_directory);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t h = 0;
            std::memcpy(&h, block + i * kPairBytes, 8);
            if (h > hash) return;
            if (h < hash) continue;
            std::uint64_t offset = 0;
            std::memcpy(&offset, block + i * kPairBytes + 8, 8);
            offsets.push_back(offset);
        }
    }
}

SpoolFailed::SpoolFailed(int errorNumber, const std::string& directory)
    : std::runtime_error("cannot keep the queue of keywords in " + directory + ": " +
                         std::strerror(errorNumber) +
                         " (TMPDIR names where it goes, else /var/tmp)"),
      error(errorNumber) {}

// Rounds the engine count up to whole bytes: 9 engines take 2 flag bytes.
KeywordSpool::KeywordSpool(std::size_t flagBits) : m_flagBytes((flagBits + 7) / 8) {}

KeywordSpool::~KeywordSpool() {
    if (m_fd >= 0) ::close(m_fd);
}

// Offsets count bytes of the spool as a whole, the file followed by the tail, so a record's offset
// stays the same after it is flushed.
std::uint64_t KeywordSpool::append(int depth, std::size_t flag, std::string_view keyword) {
    const std::uint64_t offset = end();
    const auto length = static_cast<std::uint32_t>(keyword.size());
    const auto depth32 = static_cast<std::uint32_t>(depth);
    char numbers[kNumbers];
    std::memcpy(numbers, &length, 4);
    std::memcpy(numbers + 4, &depth32, 4);
    m_tail.append(numbers, kNumbers);
    const std::size_t flags = m_tail.size();
    m_tail.append(m_flagBytes, '\0');
    // Only the engine that queued the keyword is flagged at first: flag 10 sets bit 2 of the
    // second flag byte.
    m_tail[flags + flag / 8] = static_cast<char>(1u << (flag % 8));
    m_tail.append(keyword);
    // The whole tail is written at once, so a record lies either wholly in the file or wholly in
    // memory.
    if (m_tail.size() >= kTailBytes) flush();
    return offset;
}

// In the tail the bit is set in memory; in the file the single byte is read, changed and written
// back, and the generation moves on so that a Reader holding that byte in its block reads it
// again.
void KeywordSpool::setFlag(std::uint64_t offset, std::size_t flag) {
    const std::uint64_t at = offset + kNumbers + flag / 8;
    const auto bit = static_cast<unsigned char>(1u << (flag % 8));
    if (at >= m_flushed) {
        m_tail[at - m_flushed] =
            static_cast<char>(static_cast<unsigned char>(m_tail[at - m_flushed]) | bit);
        return;
    }
    char byte = 0;
    readAt(at, &byte, 1);
    byte = static_cast<char>(static_cast<unsigned char>(byte) | bit);
    writeFully(m_fd, at, &byte, 1, m_directory);
    ++m_generation;
}

void KeywordSpool::flush() {
    if (m_tail.empty()) return;
    // The file is made only at the first flush, so a spool that never fills its tail never opens
    // one.
    if (m_fd < 0) m_fd = openQueueFile(m_directory);
    writeFully(m_fd, m_flushed, m_tail.data(), m_tail.size(), m_directory);
    m_flushed += m_tail.size();
    m_tail.clear();
}

void KeywordSpool::readAt(std::uint64_t offset, char* to, std::size_t n) const {
    readFully(m_fd, offset, to, n, m_directory);
}

std::string_view KeywordSpool::Reader::bytes(std::uint64_t offset, std::size_t n) {
    // Records never straddle the file and the bytes in memory: the whole tail is written at once.
    if (offset >= m_spool.m_flushed) {
        return std::string_view(m_spool.m_tail).substr(offset - m_spool.m_flushed, n);
    }
    // The cached block serves the bytes only while the file is unchanged in place and it holds all
    // `n` of them.
    const bool held = m_generation == m_spool.m_generation && offset >= m_blockStart &&
                      offset + n <= m_blockStart + m_block.size();
    if (!held) {
        // It reads ahead up to 64 KiB (more if `n` is larger) for the sequential reads that
        // follow, but never past the bytes in the file.
        const std::uint64_t available = m_spool.m_flushed - offset;
        m_block.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(available, std::max(n, kBlockBytes))));
        m_spool.readAt(offset, m_block.data(), m_block.size());
        m_blockStart = offset;
        m_generation = m_spool.m_generation;
    }
    return std::string_view(m_block).substr(offset - m_blockStart, n);
}

void KeywordSpool::Reader::read(std::uint64_t offset, Record& record) {
    const std::size_t header = kNumbers + m_spool.m_flagBytes;
    const std::string_view head = bytes(offset, header);
    std::uint32_t length = 0;
    std::uint32_t depth = 0;
    std::memcpy(&length, head.data(), 4);
    std::memcpy(&depth, head.data() + 4, 4);
    record.depth = static_cast<int>(depth);
    record.flags.assign(head.substr(kNumbers));
    // The header is read first because the keyword's length, and so how many bytes to take next,
    // is inside it.
    record.keyword.assign(bytes(offset + header, length));
    record.next = offset + header + length;
}

}  // namespace sowmere::cli
