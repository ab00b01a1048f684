#include "files/FileReplacement.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace sowmere::files
