// The workbook's file: nothing of it left behind by a process killed while writing it, and a
// batch's workbook that cannot be made told with its reason and the caller's hint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "cli/merge/Merge.h"
#include "cli/options/Options.h"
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

// A damaged rows file and an output that cannot be written each fail the step with the one line
// that says why, the write's followed by the caller's hint; the output keeps its old bytes and
// the rows stay for the caller.
TEST(WorkbookFromRows, RowsOrOutputRefused_TellsWhyAndLeavesTheOutput) {
    const RowsWorkbookWords words{"sowmere-mine: ", " (root words hint)", " (write hint)"};
    struct Case {
        const char* rows;
        const char* output;
        std::string expected;  // the line after "sowmere-mine: "
    };
    sowmere::testing::TempDir dir;
    const std::string rows = dir.path("out.xlsx.rows.jsonl");
    const std::vector<Case> cases = {
        {"not a row\n", "out.xlsx",
         "cannot make the workbook: " + rows +
             ":1: not an output of sowmere-mine: the first line is neither the tab-separated nor "
             "the CSV title line, nor a JSON object\n"},
        {"", "missing/out.xlsx",
         "cannot write " + dir.path("missing/out.xlsx") +
             ": No such file or directory (write hint)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        dir.write("out.xlsx.rows.jsonl", c.rows);
        dir.write("out.xlsx", "old");
        OutputFile err;
        bool made = false;
        ASSERT_TRUE(err.create(dir.path("err.txt"), made));
        ASSERT_TRUE(err.empty());
        EXPECT_EQ(workbookFromRows(rows, dir.path(c.output), false, {}, words, err), kExitFailed);
        err.close();
        const std::string said = dir.read("err.txt");
        EXPECT_EQ(said, "sowmere-mine: " + c.expected);
        EXPECT_EQ(dir.read("out.xlsx"), "old");
        EXPECT_EQ(dir.read("out.xlsx.rows.jsonl"), c.rows);
    }
}

}  // namespace
}  // namespace sowmere::cli
