/*
 * Tests readFile, which reads a file whole up to a byte bound, and FileReader, which reads it in
 * pieces and stops at that bound. Both report a missing file, one that is not regular, one over
 * the bound, and any other failure as IoError kinds carrying the path. A FIFO, or "-" taken as
 * standard input, is opened only when Streams::Allowed is passed. The StandardInputFrom and
 * WorkingDirectory helpers change process-wide state, and their destructors restore it when a case
 * ends.
 */
#include "files/ReadFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace sowmere::files {
namespace {

using testing::TempDir;

// What a read came to: read whole, or the kind of its error.
enum class Outcome { Read, Missing, NotRegular, TooLarge, Failed };

// Maps a read to the Outcome the cases expect. A kind that is not listed falls through to Failed.
Outcome outcomeOf(const Result<std::string>& read) {
    if (read.ok()) return Outcome::Read;
    switch (read.error().kind) {
        case IoError::Kind::Missing:
            return Outcome::Missing;
        case IoError::Kind::NotRegular:
            return Outcome::NotRegular;
        case IoError::Kind::TooLarge:
            return Outcome::TooLarge;
        case IoError::Kind::Failed:
        case IoError::Kind::WriteFailed:  // a read never gives it
            break;
    }
    return Outcome::Failed;
}

// A failed read gives "", so it matches the empty bytes that every failing case expects.
std::string bytesOf(const Result<std::string>& read) { return read.ok() ? *read : std::string(); }

// Each case makes one kind of node at a fresh path and reads it with the default bound and default
// streams. In the FIFO case, getting NotRegular back at all shows the read does not wait for a
// writer.
TEST(ReadFile, HostileFilesReadAsNothingWithoutBlocking) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&, const std::string& path)> make;
        Outcome outcome;
        std::string bytes;
    };
    // kMaxReadBytes newlines. Reading exactly this many bytes succeeds and one more byte is
    // TooLarge, so the default bound allows a file of exactly its own size.
    const std::string mebibyte(kMaxReadBytes, '\n');
    const std::vector<Case> cases = {
        {"regular file", [](const TempDir& d, auto&) { d.write("f", "[a]\r\na=1\r\n"); },
         Outcome::Read, "[a]\r\na=1\r\n"},
        {"empty file", [](const TempDir& d, auto&) { d.write("f", ""); }, Outcome::Read, ""},
        {"exactly 1 MiB", [&](const TempDir& d, auto&) { d.write("f", mebibyte); }, Outcome::Read,
         mebibyte},
        {"one byte over 1 MiB", [&](const TempDir& d, auto&) { d.write("f", mebibyte + "x"); },
         Outcome::TooLarge, ""},
        {"missing", [](const TempDir&, auto&) {}, Outcome::Missing, ""},
        {"directory", [](const TempDir&, auto& p) { std::filesystem::create_directory(p); },
         Outcome::NotRegular, ""},
        // Opening a FIFO for reading blocks until a writer comes, unless it is not waited for.
        {"FIFO", [](const TempDir&, auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         Outcome::NotRegular, ""},
        {"socket",
         [](const TempDir&, auto& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The value-initialised address leaves sun_path all zero, and strncpy copies at most
             // one byte fewer than it holds, so the path stays NUL-terminated.
             std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
             // Binding creates the socket node at p, and the node stays after the descriptor is
             // closed. readFile meets it as Failed, not as NotRegular.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         Outcome::Failed, ""},
        {"device behind a link",
         [](const TempDir&, auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
         Outcome::NotRegular, ""},
        {"link to a regular file",
         [](const TempDir& d, auto& p) {
             d.write("target", "x=1");
             // The link is followed, and the target's bytes come back.
             std::filesystem::create_symlink(d.file("target"), p);
         },
         Outcome::Read, "x=1"},
        {"link loop", [](const TempDir&, auto& p) { std::filesystem::create_symlink(p, p); },
         Outcome::Failed, ""},
        {"under a file instead of a directory",
         [](const TempDir& d, auto&) { d.write("plain", "x"); }, Outcome::Missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Only this case reads through a path whose parent "plain" is a regular file. It expects
        // Missing.
        const bool underFile = std::string(c.name).starts_with("under");
        const std::string path = underFile ? dir.file("plain/f").string() : dir.file("f").string();
        c.make(dir, path);
        const Result<std::string> read = readFile(path);
        EXPECT_EQ(outcomeOf(read), c.outcome);
        EXPECT_EQ(read.ok(), c.outcome == Outcome::Read);
        EXPECT_EQ(bytesOf(read).size(), c.bytes.size());
        EXPECT_TRUE(bytesOf(read) == c.bytes);
        // The `error` field is set only for Missing and Failed. NotRegular and TooLarge leave it
        // 0, yet their errorNumber() is EINVAL and EFBIG in the streams test below.
        EXPECT_EQ(!read.ok() && read.error().error != 0,
                  c.outcome == Outcome::Missing || c.outcome == Outcome::Failed);
        if (!read.ok()) {
            EXPECT_EQ(read.error().path, path);
        }
    }
}

TEST(ReadFile, UnreadableFileFailsWithItsReason) {
    // Mode 0 does not stop the superuser, so the read would succeed and the case would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
    TempDir dir;
    dir.write("f", "secret");
    ::chmod(dir.file("f").c_str(), 0);
    const Result<std::string> read = readFile(dir.file("f"));
    ASSERT_EQ(outcomeOf(read), Outcome::Failed);
    EXPECT_EQ(read.error().error, EACCES);
    // reason() is describe() without the path and ": " in front.
    EXPECT_EQ(read.error().reason(), "cannot be read: Permission denied");
}

// The bound is inclusive. Five bytes read whole with a bound of 5 and are TooLarge at 4. A bound
// of 0 refuses this five-byte file.
TEST(ReadFile, BoundIsTheCallersToChoose) {
    TempDir dir;
    dir.write("f", "12345");
    EXPECT_EQ(bytesOf(readFile(dir.file("f"), 5)), "12345");
    EXPECT_EQ(outcomeOf(readFile(dir.file("f"), 4)), Outcome::TooLarge);
    EXPECT_EQ(outcomeOf(readFile(dir.file("f"), 0)), Outcome::TooLarge);
}

// Standard input replaced by a pipe holding `bytes`, its writing end closed; restored after.
class StandardInputFrom {
public:
    // The bytes are written before anyone reads, which works while they fit in the pipe's buffer
    // ("seeds\n" is 6 bytes). Closing the write end first lets the reader find the end after them.
    // After dup2, only descriptor 0 holds the read end.
    explicit StandardInputFrom(const std::string& bytes) : m_saved(::dup(STDIN_FILENO)) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(ends[1]);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
    }
    // dup2 puts the saved descriptor back on 0, and that closes the pipe there.
    ~StandardInputFrom() {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    int m_saved;
};

// The working directory for a while: "-" is looked for there when it is no stream.
class WorkingDirectory {
public:
    // The cases name "f", "absent" and "-" by relative paths, so they resolve inside the temporary
    // directory.
    explicit WorkingDirectory(const std::filesystem::path& path)
        : m_saved(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_saved); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_saved;
};

// Each case is read twice, with streams refused and then with streams allowed. A directory is
// NotRegular when refused, but when allowed it opens, and reading fails with EISDIR. A FIFO is
// refused without blocking, and when allowed it yields what a writer thread sends.
TEST(ReadFile, StandardInputAndPipesAreReadOnlyWhereTheCallerTakesThem) {
    struct Expect {
        Outcome outcome;
        std::string bytesOrReason;  // the bytes read, or the error's reason
        int errorNumber = 0;
    };
    enum class Feed { Nothing, Fifo, StandardInput };
    struct Case {
        const char* name;
        std::string path;
        std::function<void(const TempDir&)> make;
        Feed feed;
        Expect refused;
        Expect allowed;
    };
    // One byte less than "123456789", so the over-the-bound cases exceed it by one.
    constexpr std::size_t kBound = 8;
    const std::vector<Case> cases = {
        {"regular file",
         "f",
         [](const TempDir& d) { d.write("f", "seeds\n"); },
         Feed::Nothing,
         {Outcome::Read, "seeds\n"},
         {Outcome::Read, "seeds\n"}},
        {"regular file over the bound",
         "f",
         [](const TempDir& d) { d.write("f", "123456789"); },
         Feed::Nothing,
         {Outcome::TooLarge, "is larger than 8 bytes", EFBIG},
         {Outcome::TooLarge, "is larger than 8 bytes", EFBIG}},
        {"missing",
         "absent",
         [](const TempDir&) {},
         Feed::Nothing,
         {Outcome::Missing, "cannot be opened: No such file or directory", ENOENT},
         {Outcome::Missing, "cannot be opened: No such file or directory", ENOENT}},
        {"directory",
         "d",
         [](const TempDir& d) { std::filesystem::create_directory(d.file("d")); },
         Feed::Nothing,
         {Outcome::NotRegular, "is not a regular file", EINVAL},
         {Outcome::Failed, "cannot be read: Is a directory", EISDIR}},
        {"FIFO",
         "fifo",
         [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.path("fifo").c_str(), 0600), 0); },
         Feed::Fifo,
         {Outcome::NotRegular, "is not a regular file", EINVAL},
         {Outcome::Read, "seeds\n"}},
        {"FIFO over the bound",
         "fifo",
         [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.path("fifo").c_str(), 0600), 0); },
         Feed::Fifo,
         {Outcome::NotRegular, "is not a regular file", EINVAL},
         {Outcome::TooLarge, "is larger than 8 bytes", EFBIG}},
        // Where streams are refused "-" is the name of a file, here a missing one, and standard
        // input is left unread for the next reader.
        {"standard input",
         "-",
         [](const TempDir&) {},
         Feed::StandardInput,
         {Outcome::Missing, "cannot be opened: No such file or directory", ENOENT},
         {Outcome::Read, "seeds\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // It is declared after `dir`, so it is destroyed first, and the old directory is restored
        // before the temporary one goes.
        const WorkingDirectory inside(dir.root());
        c.make(dir);
        const std::string fed =
            std::string(c.name).ends_with("over the bound") ? "123456789" : "seeds\n";
        std::optional<StandardInputFrom> input;
        // Standard input is replaced for this case only and restored when the iteration ends.
        if (c.feed == Feed::StandardInput) input.emplace(fed);

        // Refused runs first. It leaves standard input unread, so the allowed pass still finds
        // "seeds\n" there.
        for (const Streams streams : {Streams::Refused, Streams::Allowed}) {
            const bool allowed = streams == Streams::Allowed;
            SCOPED_TRACE(allowed ? "streams allowed" : "streams refused");
            const Expect& expect = allowed ? c.allowed : c.refused;
            // A writer opens the FIFO only for the reader that waits for one.
            std::thread writer;
            // An open for writing on a FIFO waits for a reader. A writer in the refused pass,
            // where the FIFO is never opened for reading, would block forever.
            if (c.feed == Feed::Fifo && allowed) {
                writer = std::thread([&] {
                    const int fd = ::open(c.path.c_str(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0) return;
                    (void)!::write(fd, fed.data(), fed.size());
                    ::close(fd);
                });
            }
            const Result<std::string> read = readFile(c.path, kBound, streams);
            // The join comes after the read, because the writer's open returns only once readFile
            // has opened the FIFO for reading.
            if (writer.joinable()) writer.join();
            EXPECT_EQ(outcomeOf(read), expect.outcome);
            if (read.ok()) {
                EXPECT_EQ(*read, expect.bytesOrReason);
            } else {
                EXPECT_EQ(read.error().path, c.path);
                EXPECT_EQ(read.error().reason(), expect.bytesOrReason);
                EXPECT_EQ(read.error().describe(), c.path + ": " + expect.bytesOrReason);
                // errorNumber() gives a number for every kind here: ENOENT, EISDIR, EINVAL for a
                // non-regular file, EFBIG for one over the bound.
                EXPECT_EQ(read.error().errorNumber(), expect.errorNumber);
            }
        }
    }
}

// What a FileReader gave, read in pieces of at most 4 bytes: the bytes handed over, and how it
// ended (Read at its end).
struct Pieces {
    Outcome outcome = Outcome::Read;
    std::string bytes;
    std::string reason;
    int largest = 0;
};

// Reads until a read returns 0 or fails. On failure the bytes handed over so far are kept in
// `bytes`, and `reason` holds the error's describe().
Pieces readInPieces(const std::string& path, Streams streams, std::size_t bound) {
    Pieces out;
    Result<FileReader> opened = FileReader::open(path, streams, bound);
    auto failed = [&](const IoError& error) {
        // The IoError is wrapped in a Result<std::string> so that outcomeOf can be used as it is.
        out.outcome = outcomeOf(Result<std::string>(error));
        out.reason = error.describe();
        return out;
    };
    if (!opened) return failed(opened.error());
    char buffer[4];
    while (true) {
        const Result<std::size_t> n = opened->read(buffer, sizeof buffer);
        if (!n) return failed(n.error());
        if (*n == 0) return out;
        out.largest = std::max(out.largest, static_cast<int>(*n));
        out.bytes.append(buffer, *n);
    }
}

// The bound is dozen.size(), which is 12. For a 14-byte file, three reads of 4 hand over all 12
// bytes before the next read fails as TooLarge. The 12 bytes sent through the FIFO are exactly at
// the bound and read whole.
TEST(FileReader, EachKindOfFile_ReadInPieces_OpensAsReadFileAndStopsAtTheBound) {
    enum class Feed { Nothing, Fifo };
    struct Case {
        const char* name;
        std::function<void(const TempDir&, const std::string& path)> make;
        Feed feed;
        Streams streams;
        Pieces expect;  // `reason` without the path in front
    };
    const std::string dozen = "0123456789ab";
    const std::vector<Case> cases = {
        {"regular file",
         [&](const TempDir& d, auto&) { d.write("f", dozen); },
         Feed::Nothing,
         Streams::Refused,
         {Outcome::Read, dozen, "", 4}},
        {"empty file",
         [](const TempDir& d, auto&) { d.write("f", ""); },
         Feed::Nothing,
         Streams::Refused,
         {Outcome::Read, "", "", 0}},
        // Not refused for its size at the start, unlike a whole read: what came before the
        // bound has been handed over when the byte past it comes.
        {"regular file over the bound",
         [&](const TempDir& d, auto&) { d.write("f", dozen + "cd"); },
         Feed::Nothing,
         Streams::Refused,
         {Outcome::TooLarge, dozen, "is larger than 12 bytes", 4}},
        {"missing",
         [](const TempDir&, auto&) {},
         Feed::Nothing,
         Streams::Refused,
         {Outcome::Missing, "", "cannot be opened: No such file or directory", 0}},
        {"directory, streams refused",
         [](const TempDir&, auto& p) { std::filesystem::create_directory(p); },
         Feed::Nothing,
         Streams::Refused,
         {Outcome::NotRegular, "", "is not a regular file", 0}},
        // It opens, and reading it is what fails.
        {"directory, streams allowed",
         [](const TempDir&, auto& p) { std::filesystem::create_directory(p); },
         Feed::Nothing,
         Streams::Allowed,
         {Outcome::Failed, "", "cannot be read: Is a directory", 0}},
        {"FIFO, streams refused",
         [](const TempDir&, auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         Feed::Nothing,
         Streams::Refused,
         {Outcome::NotRegular, "", "is not a regular file", 0}},
        {"FIFO, streams allowed",
         [](const TempDir&, auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         Feed::Fifo,
         Streams::Allowed,
         {Outcome::Read, "0123456789ab", "", 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("f").string();
        c.make(dir, path);
        std::thread writer;
        // Only the allowed FIFO case gets a writer. The refused one returns without opening the
        // FIFO for reading, which the writer's open would otherwise wait for.
        if (c.feed == Feed::Fifo) {
            writer = std::thread([&] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) return;
                (void)!::write(fd, dozen.data(), dozen.size());
                ::close(fd);
            });
        }
        const Pieces got = readInPieces(path, c.streams, dozen.size());
        if (writer.joinable()) writer.join();
        EXPECT_EQ(got.outcome, c.expect.outcome);
        EXPECT_EQ(got.bytes, c.expect.bytes);
        // Expected reasons carry no path, so the path is put in front here. An empty reason must
        // stay empty.
        EXPECT_EQ(got.reason, c.expect.reason.empty() ? "" : path + ": " + c.expect.reason);
        EXPECT_EQ(got.largest, c.expect.largest);
    }
}

TEST(FileReader, StandardInputOrMovedReader_Read_ClosedOnlyByItsOwner) {
    {
        const StandardInputFrom input("seeds\n");
        // The first reader consumes all six bytes, so the second reader below sees only the end of
        // input.
        const Pieces got = readInPieces("-", Streams::Allowed, kUnbounded);
        EXPECT_EQ(got.outcome, Outcome::Read);
        EXPECT_EQ(got.bytes, "seeds\n");
        // Still open once the reader is gone: a second reader finds its end, not EBADF.
        EXPECT_EQ(readInPieces("-", Streams::Allowed, kUnbounded).outcome, Outcome::Read);
        // F_GETFD returns -1 on a closed descriptor, so this shows neither reader closed
        // descriptor 0.
        EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
    }
    // A reader moved from closes nothing: the file is still readable through the one moved to
    // after the first is gone.
    TempDir dir;
    dir.write("f", "x");
    std::optional<FileReader> moved;
    {
        Result<FileReader> opened = FileReader::open(dir.file("f"));
        ASSERT_TRUE(opened.ok());
        // `opened` is destroyed at the end of this block. The read below goes through the reader
        // it was moved to.
        moved.emplace(std::move(opened).value());
    }
    char byte = 0;
    const Result<std::size_t> n = moved->read(&byte, 1);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(byte, 'x');
    // The size seen at open is 1 for this one-byte regular file.
    EXPECT_EQ(moved->sizeAtOpen(), std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace sowmere::files
