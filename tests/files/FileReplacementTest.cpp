#include "files/FileReplacement.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace sowmere::files {
namespace {

// A replacement that commits leaves the whole new file and nothing beside it; one that cannot
// write tells the target's path and the system's reason, and leaves nothing behind either.
TEST(FileReplacement, CommitsWholeOrReportsThePathAndWhy) {
    sowmere::testing::TempDir dir;
    const std::string target = dir.path("out.txt");
    dir.write("out.txt", "old");
    {
        FileReplacement file(target, FileReplacement::Access::Ordinary);
        EXPECT_TRUE(file.write("new "));
        EXPECT_TRUE(file.write("bytes"));
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(dir.read("out.txt"), "new bytes");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    const std::string nowhere = dir.path("missing/out.txt");
    FileReplacement file(nowhere, FileReplacement::Access::OwnerOnly);
    const Status written = file.write("bytes");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, IoError::Kind::WriteFailed);
    EXPECT_EQ(written.error().path, nowhere);
    EXPECT_EQ(written.error().errorNumber(), ENOENT);
    EXPECT_EQ(written.error().describe(),
              nowhere + ": cannot be written: No such file or directory");
    EXPECT_FALSE(file.commit());
}

// Until the commit the new file has no name: a process killed while writing it leaves the folder
// as it was.
TEST(FileReplacement, KilledBeforeTheCommit_LeavesNothingBehind) {
    sowmere::testing::TempDir dir;
    dir.write("out.txt", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileReplacement file(dir.path("out.txt"), FileReplacement::Access::Ordinary);
        (void)file.write(std::string(1 << 20, 'x'));
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(dir.read("out.txt"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Lines added past the buffer go out in their order and the target keeps its old bytes until
// the commit; a file that cannot be written is told with its path once the buffer goes out.
TEST(BufferedReplacement, AddsPastTheBuffer_LandWholeAtCommitOrTellThePath) {
    sowmere::testing::TempDir dir;
    dir.write("out.txt", "old");
    std::string expected;
    {
        BufferedReplacement file(dir.path("out.txt"), FileReplacement::Access::Ordinary);
        for (int i = 0; i < 50000; ++i) {
            const std::string line = "line " + std::to_string(i) + std::string(40, 'x') + "\n";
            ASSERT_TRUE(file.add(line));
            expected += line;
        }
        ASSERT_GT(expected.size(), std::size_t{2} << 20);
        EXPECT_EQ(dir.read("out.txt"), "old");
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(dir.read("out.txt"), expected);

    const std::string nowhere = dir.path("missing/out.txt");
    BufferedReplacement file(nowhere, FileReplacement::Access::Ordinary);
    Status added;
    for (int i = 0; i < 40000 && added; ++i) added = file.add(std::string(64, 'x'));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().path, nowhere);
    EXPECT_EQ(added.error().errorNumber(), ENOENT);
    const Status committed = file.commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().path, nowhere);
}

}  // namespace
}  // namespace sowmere::files
