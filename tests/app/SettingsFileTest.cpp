/*
 * Checks how SettingsFile keeps section/key/value entries in a Config.ini under a directory, with
 * an optional second directory read while the first holds no such file. The tests trace the exact
 * bytes on disk after writes and clears: CRLF lines, sections in order of first write, values cut
 * at line breaks and at a length cap, and four zero bytes left by clearing. Other tests cover file
 * mode, whole-file replacement, failed writes, and odd kinds of entries under the file's name.
 * Each test builds a fresh TempDir, so no file carries from one test to the next.
 */
#include "app/SettingsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Gbk.h"
#include "support/TempDir.h"

namespace sowmere::app {
namespace {

using testing::gbk;
using testing::TempDir;

// The exact content a clear leaves; built with an explicit length, since a string literal would
// otherwise end at its first zero byte.
const std::string kZeros("\0\0\0\0", 4);

TEST(SettingsFile, MissingFileSectionOrKeyReadsEmpty) {
    TempDir dir;
    SettingsFile settings(dir.path());
    // No Config.ini exists yet, so the read yields an empty string rather than a failure.
    EXPECT_EQ(settings.read(gbk(u8"登录账号"), gbk(u8"登录账号")), "");

    // The section exists but holds another key, and the wanted key sits under another section;
    // both reads must miss, while the read below finds that key in its own section.
    dir.write("Config.ini", gbk(u8"[登录账号]\r\n别的=x\r\n[其他]\r\n登录账号=y\r\n"));
    EXPECT_EQ(settings.read(gbk(u8"登录账号"), gbk(u8"登录账号")), "")
        << "a key of another section must not be found";
    EXPECT_EQ(settings.read(gbk(u8"登录密码"), gbk(u8"登录密码")), "");
    EXPECT_EQ(settings.read(gbk(u8"其他"), gbk(u8"登录账号")), "y");
}

TEST(SettingsFile, WritesGbkBytesAsGivenAndReadsThemBack) {
    TempDir dir;
    SettingsFile settings(dir.path());
    const std::string account = gbk(u8"登录账号");
    const std::string password = gbk(u8"登录密码");
    ASSERT_TRUE(settings.write(account, account, gbk(u8"  张三 ")));
    ASSERT_TRUE(settings.write(password, password, "p=w;#\"x\""));
    // Bytes are stored as given: no quoting of '=', ';', '#' or quotes, leading and trailing
    // blanks kept, CRLF line ends, each section added after the ones before it.
    EXPECT_EQ(dir.read("Config.ini"), gbk(u8"[登录账号]\r\n登录账号=  张三 \r\n"
                                          u8"[登录密码]\r\n登录密码=p=w;#\"x\"\r\n"));
    EXPECT_EQ(settings.read(account, account), gbk(u8"  张三 ")) << "blanks are part of the value";
    EXPECT_EQ(settings.read(password, password), "p=w;#\"x\"");

    // Replacing keeps one entry; a new key joins its section; ASCII names ignore case.
    ASSERT_TRUE(settings.write(account, account, "   "));
    ASSERT_TRUE(settings.write(account, "Extra", "1"));
    EXPECT_EQ(settings.read(account, account), "   ");
    // "EXTRA" finds the key written as "Extra", so lookup of ASCII names ignores case.
    EXPECT_EQ(settings.read(account, "EXTRA"), "1");
    EXPECT_EQ(dir.read("Config.ini"), gbk(u8"[登录账号]\r\n登录账号=   \r\nExtra=1\r\n"
                                          u8"[登录密码]\r\n登录密码=p=w;#\"x\"\r\n"));
}

TEST(SettingsFile, ValueWithALineBreak_IsStoredUpToIt) {
    TempDir dir;
    SettingsFile settings(dir.path());
    const std::string account = gbk(u8"登录账号");
    struct Case {
        std::string written, stored;
    };
    // Each value is stored up to its first CR or LF; "a\nb=c\r\n[x]" keeps only "a", so the rest
    // never becomes a key or section in the file, and a value starting with CRLF stores as empty.
    const std::vector<Case> cases = {
        {"acc\r\n", "acc"},     {"acc\n", "acc"},  {gbk(u8"张三\r"), gbk(u8"张三")},
        {"a\nb=c\r\n[x]", "a"}, {"\r\nlater", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(settings.write(account, account, c.written));
        EXPECT_EQ(settings.read(account, account), c.stored);
        // Each case's write replaces the previous case's entry, so the file holds exactly one line
        // under the section.
        EXPECT_EQ(dir.read("Config.ini"), gbk(u8"[登录账号]\r\n登录账号=") + c.stored + "\r\n");
    }
}

TEST(SettingsFile, FallbackFile_IsReadWhileTheOwnIsMissing_AndEditedIntoTheOwn) {
    TempDir own;
    TempDir beside;
    beside.write("Config.ini", "[a]\r\na=1\r\n");
    // The second directory is the fallback, consulted only while the own directory has no
    // Config.ini.
    SettingsFile settings(own.path(), beside.path());
    EXPECT_EQ(settings.read("a", "a"), "1");

    ASSERT_TRUE(settings.write("b", "b", "2"));
    // The first write copies the fallback's entries into the own file and appends the new section
    // after them.
    EXPECT_EQ(own.read("Config.ini"), "[a]\r\na=1\r\n[b]\r\nb=2\r\n");
    EXPECT_EQ(beside.read("Config.ini"), "[a]\r\na=1\r\n") << "never written";
    ASSERT_TRUE(settings.clear());
    // The clear created the own file holding the four zero bytes, so the fallback is no longer
    // read and "a" comes back empty.
    EXPECT_EQ(settings.read("a", "a"), "") << "the own file counts once it exists";

    // Something other than a file under the own name is not "missing": no fallback.
    TempDir odd;
    std::filesystem::create_directory(odd.file("Config.ini"));
    EXPECT_EQ(SettingsFile(odd.path(), beside.path()).read("a", "a"), "");
}

TEST(SettingsFile, ClearingLeavesFourZeroBytesAndEntriesAreFoundAfterThem) {
    TempDir dir;
    SettingsFile settings(dir.path());
    const std::string section = gbk(u8"保存账号");
    ASSERT_TRUE(settings.write(section, section, gbk(u8"真")));
    ASSERT_TRUE(settings.clear());
    EXPECT_EQ(dir.read("Config.ini"), kZeros);
    EXPECT_EQ(settings.read(section, section), "");

    // Writing after a clear appends after the zero bytes instead of replacing them, and the entry
    // is still found.
    ASSERT_TRUE(settings.write(section, section, gbk(u8"真")));
    EXPECT_EQ(settings.read(section, section), gbk(u8"真"));
    EXPECT_EQ(dir.read("Config.ini").substr(0, 4), kZeros) << "the head stays as it was";

    // Files whose zero bytes share the line with the first section still read.
    for (const std::string& head : {kZeros, kZeros + "\r\n", kZeros + "\n\n", std::string()}) {
        dir.write("Config.ini", head + gbk(u8"[保存账号]\r\n保存账号=真\r\n"));
        EXPECT_EQ(settings.read(section, section), gbk(u8"真")) << head.size();
    }
}

TEST(SettingsFile, ValuesAreCutAt10239BytesWithoutSplittingACharacter) {
    TempDir dir;
    SettingsFile settings(dir.path());
    // A 20,000-byte ASCII value is stored as its first 10,239 bytes.
    ASSERT_TRUE(settings.write("s", "ascii", std::string(20'000, 'a')));
    EXPECT_EQ(settings.read("s", "ascii"), std::string(10'239, 'a'));

    std::string wide;
    // Each character here is two bytes in GBK, so 10,239 would split the last one; the stored
    // value stops at 10,238 instead.
    for (int i = 0; i < 6'000; ++i) wide += gbk(u8"中");
    ASSERT_TRUE(settings.write("s", "wide", wide));
    EXPECT_EQ(settings.read("s", "wide"), wide.substr(0, 10'238));
}

TEST(SettingsFile, FileIsOwnerOnlyAndReplacedWhole) {
    TempDir dir;
    dir.write("Config.ini", "[a]\r\na=old\r\n");
    ::chmod(dir.file("Config.ini").c_str(), 0644);
    SettingsFile settings(dir.path());

    ASSERT_TRUE(settings.write("a", "a", "secret"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("Config.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(settings.clear());
    ASSERT_EQ(::stat(dir.file("Config.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int entries = 0;
    // Exactly one entry in the directory means the file was replaced whole, with no helper file
    // left beside it.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST(SettingsFile, FailedWriteIsReportedAndChangesNothing) {
    TempDir dir;
    // The directory does not exist: write and clear must report failure, a read gives empty, and
    // the directory is not created.
    SettingsFile missingDirectory(dir.path() + "/absent");
    EXPECT_FALSE(missingDirectory.write("a", "a", "x"));
    EXPECT_FALSE(missingDirectory.clear());
    EXPECT_EQ(missingDirectory.read("a", "a"), "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/absent"));
}

// What stands under the file's name may be anything; none of it stops the program, blocks it,
// or is written over, except that clearing replaces a readable or oversized regular file.
TEST(SettingsFile, HostileFilesReadAsMissingAndAreNotWrittenOver) {
    // readable: both read paths return "1". writable: write() returns true. clearable: clear()
    // returns true and leaves the four zero bytes; otherwise the entry keeps its kind.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make;
        bool readable;
        bool writable;  // a write and a clearing both succeed
        bool clearable;
    };
    const auto path = [](const TempDir& d) { return d.file("Config.ini").string(); };
    // Of the odd cases, the oversized file and the link loop fail to read and write, yet clear()
    // replaces them; the directory and the FIFO are left untouched by every call.
    const std::vector<Case> cases = {
        {"normal file", [](const TempDir& d) { d.write("Config.ini", "[a]\r\na=1\r\n"); }, true,
         true, true},
        {"directory", [&](const TempDir& d) { std::filesystem::create_directory(path(d)); }, false,
         false, false},
        {"FIFO", [&](const TempDir& d) { ASSERT_EQ(::mkfifo(path(d).c_str(), 0600), 0); }, false,
         false, false},
        {"over 1 MiB of line feeds",
         [](const TempDir& d) { d.write("Config.ini", "[a]\na=1\n" + std::string(1 << 20, '\n')); },
         false, false, true},
        {"link loop", [&](const TempDir& d) { std::filesystem::create_symlink(path(d), path(d)); },
         false, false, true},
        {"unreadable file",
         [](const TempDir& d) {
             // Mode 0 blocks reading for everyone but root, which is why the readable and writable
             // flags follow whether the effective user id is 0.
             d.write("Config.ini", "[a]\r\na=1\r\n");
             ::chmod(d.file("Config.ini").c_str(), 0);
         },
         ::geteuid() == 0, ::geteuid() == 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        // Taken without following links, so a link loop is seen as a link and the kind can be
        // compared after a failed write or clear.
        const auto kind = std::filesystem::symlink_status(path(dir)).type();
        SettingsFile settings(dir.path());
        EXPECT_EQ(settings.read("a", "a"), c.readable ? "1" : "");
        // The snapshot must read the same value as the direct read, including empty for every
        // unreadable case.
        EXPECT_EQ(settings.snapshot().read("a", "a"), c.readable ? "1" : "");
        EXPECT_EQ(settings.write("a", "b", "2"), c.writable);
        if (!c.writable) {
            EXPECT_EQ(std::filesystem::symlink_status(path(dir)).type(), kind);
        }
        EXPECT_EQ(settings.clear(), c.clearable);
        if (c.clearable) {
            EXPECT_EQ(dir.read("Config.ini"), kZeros);
        } else {
            EXPECT_EQ(std::filesystem::symlink_status(path(dir)).type(), kind);
        }
    }
}

}  // namespace
}  // namespace sowmere::app
