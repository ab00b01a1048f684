// The workbook's file: nothing of it left behind by a process killed while writing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "cli/output/Workbook.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

TEST(WorkbookWriter, KilledBeforeTheCommit_LeavesNothingBehind) {
    sowmere::testing::TempDir dir;
    dir.write("all.xlsx", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WorkbookWriter workbook(dir.path("all.xlsx"));
        MinedRow row;
        row.cells = {"1", "x", text::utf8ToLocal("手机壳"), "12", ""};
        for (int i = 0; i < 1000; ++i) workbook.addRow(row);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(dir.read("all.xlsx"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace sowmere::cli
