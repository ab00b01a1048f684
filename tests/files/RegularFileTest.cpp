/*
 * Exercises readRegularFile, which gives back a FileRead holding an outcome, the bytes read and an
 * error number. The table test builds one kind of path per case inside a fresh temporary
 * directory. It then checks four things against the case: the outcome, that ok() holds exactly for
 * Read, that bytes come back only on Read, and that the error is nonzero only for Missing and
 * Failed. The last two tests check that a denied read reports EACCES and that the bound passed by
 * the caller decides TooLarge.
 */
#include "files/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace sowmere::files {
namespace {

using Outcome = FileRead::Outcome;
using testing::TempDir;

// Each case is read with the default bound, so the two mebibyte cases pin that bound at
// kMaxReadBytes.
TEST(RegularFile, HostileFilesReadAsNothingWithoutBlocking) {
    // make builds whatever the case needs at path; outcome and bytes are what the read must give
    // for it.
    struct Case {
        const char* name;
        std::function<void(const TempDir&, const std::string& path)> make;
        Outcome outcome;
        std::string bytes;
    };
    // A file exactly kMaxReadBytes long must still read whole, while one more byte must give
    // TooLarge with no bytes.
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
             // Binding a Unix socket leaves a socket file at path even after the descriptor is
             // closed, and reading it must give Failed rather than NotRegular.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Copying at most size minus one bytes into the zeroed address keeps its last byte as
             // the terminator.
             std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
             // An ASSERT inside this void lambda returns only from the lambda, so the read below
             // still runs against whatever was made.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         Outcome::Failed, ""},
        {"device behind a link",
         [](const TempDir&, auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
         Outcome::NotRegular, ""},
        {"link to a regular file",
         [](const TempDir& d, auto& p) {
             // The link's target lives in the same temporary directory, so reading through the
             // link gives the target's three bytes.
             d.write("target", "x=1");
             std::filesystem::create_symlink(d.file("target"), p);
         },
         Outcome::Read, "x=1"},
        {"link loop", [](const TempDir&, auto& p) { std::filesystem::create_symlink(p, p); },
         Outcome::Failed, ""},
        {"under a file instead of a directory",
         [](const TempDir& d, auto&) { d.write("plain", "x"); }, Outcome::Missing, ""},
    };
    // Each case gets its own TempDir, so the FIFO, socket or links from one case never sit at the
    // next case's path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Only the last case starts with "under"; its path lies below the regular file "plain", so
        // its parent is no directory and the read must report Missing with an error set.
        const bool underFile = std::string(c.name).starts_with("under");
        const std::string path = underFile ? dir.file("plain/f").string() : dir.file("f").string();
        c.make(dir, path);
        const FileRead read = readRegularFile(path);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.ok(), c.outcome == Outcome::Read);
        EXPECT_EQ(read.bytes.size(), c.bytes.size());
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing the mebibyte-long
        // strings; the size check above already shows how they differ.
        EXPECT_TRUE(read.bytes == c.bytes);
        // TooLarge and NotRegular carry no error number, and Read never does.
        EXPECT_EQ(read.error != 0, c.outcome == Outcome::Missing || c.outcome == Outcome::Failed);
    }
}

TEST(RegularFile, UnreadableFileFailsWithItsReason) {
    // Permission bits do not stop the superuser, so mode 0 would still read and the test could not
    // hold.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
    TempDir dir;
    dir.write("f", "secret");
    ::chmod(dir.file("f").c_str(), 0);
    // With mode 0 the file cannot be opened for reading, and the errno of that open must come back
    // unchanged beside Failed.
    const FileRead read = readRegularFile(dir.file("f"));
    EXPECT_EQ(read.outcome, Outcome::Failed);
    EXPECT_EQ(read.error, EACCES);
}

// The file holds 5 bytes: a bound of 5 reads them all, 4 falls one short and gives TooLarge, and 0
// refuses any non-empty file.
TEST(RegularFile, BoundIsTheCallersToChoose) {
    TempDir dir;
    dir.write("f", "12345");
    EXPECT_EQ(readRegularFile(dir.file("f"), 5).bytes, "12345");
    EXPECT_EQ(readRegularFile(dir.file("f"), 4).outcome, Outcome::TooLarge);
    EXPECT_EQ(readRegularFile(dir.file("f"), 0).outcome, Outcome::TooLarge);
}

}  // namespace
}  // namespace sowmere::files
