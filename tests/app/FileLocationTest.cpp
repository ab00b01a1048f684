/*
 * Checks where chooseFileLocation puts settings and exports. When a probe file can be created in
 * the program folder, everything stays beside the program. Otherwise it uses a per-user folder
 * made owner-only, keeps the program folder as a settings fallback, and can send exports to a
 * documents folder. The helpers read permission bits, raw bytes and directory listings from disk,
 * so the assertions check real effects and not just the returned struct. The InstalledCopy fixture
 * runs a whole Shell through login and export over such a location to see where files land and
 * what the message names.
 */
#include "app/FileLocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "MakerFixture.h"
#include "app/Shell.h"
#include "mining/MainWindow.h"
#include "support/Fakes.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "ui/UserFolders.h"

namespace sowmere::app {
namespace {

namespace fs = std::filesystem;
using testing::gbk;

// Keeps only the permission and special bits so a result compares directly with octal modes like
// 0700; gives -1 when stat fails (a missing path, say), which matches no expected mode.
int permissions(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Binary mode keeps GBK bytes and CRLF exactly as written; a file that cannot be opened reads as
// an empty string.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names come back in directory order, unsorted; the error_code overload turns a missing or
// unreadable directory into an empty list instead of an exception.
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(directory, ignored)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

TEST(FileLocation, WritableProgramFolder_KeepsFilesBesideTheProgram) {
    testing::TempDir program;
    testing::TempDir home;
    // Only a candidate here: the assertions below show nothing under it is created when the
    // program folder is usable.
    const std::string perUser = home.file(".local/share/Sowmere");

    const FileLocation location = chooseFileLocation(program.path(), perUser);

    EXPECT_EQ(location.directory, program.path());
    EXPECT_TRUE(location.besideProgram);
    // An empty fallback means no second Config.ini is consulted when the program folder itself is
    // used.
    EXPECT_TRUE(location.settingsFallback.empty());
    EXPECT_EQ(location.exportFolder().caption, gbk(u8"软件目录 "));
    // The writability probe must remove its file again, or it would show up as an entry here.
    EXPECT_TRUE(entries(program.path()).empty()) << "the probe file is removed again";
    EXPECT_FALSE(fs::exists(home.file(".local"))) << "nothing made in the per-user folder";
}

TEST(FileLocation, UnwritableProgramFolder_UsesAnOwnerOnlyPerUserFolder) {
    testing::TempDir scratch;
    scratch.write("plain-file", "x");
    fs::create_directory(scratch.file("read-only"));
    // 0555 keeps read and search but drops write, which refuses only a non-root user.
    fs::permissions(scratch.file("read-only"), fs::perms(0555));
    struct Case {
        const char* what;
        std::string programFolder;
    };
    // Each program folder refuses a new file for a different reason, so the fallback must not
    // depend on any single check.
    std::vector<Case> cases = {
        {"a folder even root cannot write", "/proc"},
        {"a missing folder", scratch.file("absent")},
        {"a path through a plain file", scratch.file("plain-file")},
    };
    // Root passes permission bits, which is why the choice tries a real file.
    if (geteuid() != 0) cases.push_back({"a read-only folder", scratch.file("read-only")});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home per case, so the three parent folders are created anew each time and their
        // modes can be checked.
        testing::TempDir home;
        const std::string perUser = home.file(".local/share/Sowmere");

        const FileLocation location = chooseFileLocation(c.programFolder, perUser);

        EXPECT_EQ(location.directory, perUser);
        EXPECT_FALSE(location.besideProgram);
        // Even a missing or unusable program folder stays the settings fallback, so a Config.ini
        // placed beside the program is still read.
        EXPECT_EQ(location.settingsFallback, c.programFolder) << "its Config.ini is still read";
        // The caption is a GBK label followed by the per-user path converted to GBK.
        EXPECT_EQ(location.exportFolder().caption, gbk(u8"用户数据目录 ") + gbk(perUser));
        // Every folder made along the path, not just the last one, must end up owner-only.
        for (const char* made : {".local", ".local/share", ".local/share/Sowmere"}) {
            EXPECT_EQ(permissions(home.file(made)), 0700) << made;
        }
        EXPECT_TRUE(canCreateFilesIn(perUser));
    }
    // The probe left nothing behind in the read-only folder.
    EXPECT_EQ(entries(scratch.file("read-only")), std::vector<std::string>{});
}

TEST(FileLocation, ExistingPerUserFolder_IsTakenAsItStands) {
    testing::TempDir home;
    // 0750 differs from the 0700 given to folders the choice creates, so any tightening of an
    // existing folder would show.
    fs::permissions(home.path(), fs::perms(0750));
    home.write("Config.ini", "[a]\r\na=1\r\n");

    // The first argument forces the per-user branch; the per-user folder already exists with a
    // file in it.
    const FileLocation location = chooseFileLocation("/proc", home.path());

    EXPECT_EQ(location.directory, home.path());
    EXPECT_EQ(permissions(home.path()), 0750);
    EXPECT_EQ(home.read("Config.ini"), "[a]\r\na=1\r\n");
}

// The whole program over the folder chosen for an installed copy: the remembered account and
// the export both land in the per-user folder, and the messages name it.
class InstalledCopy : public testing::MakerFixture {
protected:
    // The pump runs pending Qt events on every call so close requests are delivered. Every update
    // request gets a file naming the build's version, so start-up passes the check, and an
    // announcement is served as well.
    InstalledCopy() {
        testing::ensureApplication();
        pump.onEveryCall = [](const testing::FakeEventPump::Call&) {
            QCoreApplication::processEvents();
        };
        serveUpdate({}, gbk(u8"〖最新版本：Sowmere0512〗"));
        serveAnnouncement({}, gbk(u8"公告"));
    }

    // Logs in with the remember box ticked and presses the export button; the message shown.
    std::string loginAndExport(Shell& shell) {
        EXPECT_TRUE(shell.start());
        QWidget* login = shell.loginWindow().window().widget();
        login->findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(QStringLiteral("acc"));
        login->findChild<QLineEdit*>(QStringLiteral("编辑框2"))->setText(QStringLiteral("pw"));
        login->findChild<QCheckBox*>(QStringLiteral("选择框1"))->setChecked(true);
        QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
        mining::MainWindow* main = shell.mainWindow();
        // Without a main window the login failed; returning empty lets the assertions fail instead
        // of dereferencing null.
        if (main == nullptr) return {};
        main->window()
            .widget()
            ->findChild<QAbstractButton*>(QStringLiteral("exportButton"))
            ->click();
        // The text of the last message box, or empty when none was shown.
        return dialogs.boxes.empty() ? std::string() : dialogs.boxes.back().text;
    }

    // Records message boxes and their texts instead of showing them.
    testing::FakeDialogs dialogs;
    testing::FakeEventPump pump;
};

TEST_F(InstalledCopy, AccountAndExportGoToThePerUserFolder_NamedInTheMessage) {
    testing::TempDir home;
    const std::string perUser = home.file("Sowmere");
    // The first argument makes chooseFileLocation fall back to perUser.
    Shell shell{pages(), dialogs, pump, chooseFileLocation("/proc", perUser), serverAddress()};

    const std::string message = loginAndExport(shell);

    // Exactly one box, the export message: the login itself shows none.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const std::vector<std::string> names = entries(perUser);
    ASSERT_EQ(names.size(), 2u);
    // The export's file name is not fixed, so it is whichever of the two entries is not
    // Config.ini.
    const std::string exported = names[0] == "Config.ini" ? names[1] : names[0];
    EXPECT_EQ(message, gbk(u8"挖掘结果已保存至用户数据目录 ") + gbk(perUser + "/" + exported));
    // rfind with position 0 is a starts-with check: the export file begins with its GBK header.
    EXPECT_EQ(contents(fs::path(perUser) / exported).rfind(gbk(u8"编号"), 0), 0u);
    // The account was remembered in the per-user Config.ini.
    EXPECT_NE(contents(fs::path(perUser) / "Config.ini").find("acc"), std::string::npos);
    EXPECT_EQ(permissions(perUser), 0700);
    // The settings file is owner read and write only, like its folder.
    EXPECT_EQ(permissions(fs::path(perUser) / "Config.ini"), 0600);
}

// A copy set up read-only with its Config.ini: that file is read until the per-user one exists,
// and the login writes only the per-user one.
TEST_F(InstalledCopy, ReadOnlyCopysConfigIni_IsReadUntilThePerUserFileExists) {
    testing::TempDir program;
    testing::TempDir home;
    // A program-folder Config.ini with account, password, and the remember and auto-login entries
    // set, so the start logs in by itself.
    const std::string provisioned =
        gbk(u8"[登录账号]\r\n登录账号=acc\r\n[登录密码]\r\n登录密码=pw\r\n"
            u8"[保存账号]\r\n保存账号=真\r\n[自动登录]\r\n自动登录=真\r\n");
    program.write("Config.ini", provisioned);
    // As chooseFileLocation gives it for a program folder that takes no files.
    const FileLocation location(home.path(), false, program.path());
    {
        // Scoped so this Shell is gone before the files are rewritten below.
        Shell shell{pages(), dialogs, pump, location, serverAddress()};
        ASSERT_TRUE(shell.start());
        ASSERT_NE(shell.mainWindow(), nullptr) << "the provisioned auto-login ran";
        // The auto-login succeeded without any message.
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    // The program folder's file is byte for byte unchanged: only the per-user file was written.
    EXPECT_EQ(program.read("Config.ini"), provisioned);
    EXPECT_NE(home.read("Config.ini").find(gbk(u8"登录账号=acc\r\n")), std::string::npos);

    // From now on the per-user file counts, whatever stands beside the program.
    program.write("Config.ini", gbk(u8"[登录账号]\r\n登录账号=other\r\n"));
    // Both files now exist with different accounts, so the account restored shows which one was
    // read.
    home.write("Config.ini", gbk(u8"[登录账号]\r\n登录账号=mine\r\n"));
    Shell shell{pages(), dialogs, pump, location, serverAddress()};
    ASSERT_TRUE(shell.start());
    // The restored account must come from the per-user file, not from the program folder.
    EXPECT_EQ(shell.loginWindow()
                  .window()
                  .widget()
                  ->findChild<QLineEdit*>(QStringLiteral("编辑框1"))
                  ->text(),
              QStringLiteral("mine"));
}

// With a documents folder known, the exports of an installed copy go where a file manager shows
// them, made at the first export; the account stays in the owner-only per-user folder.
TEST_F(InstalledCopy, ExportsGoToSowmereInTheDocumentsFolder_NamedInTheMessage) {
    testing::TempDir home;
    const std::string perUser = home.path(".local/share/Sowmere");
    const std::string documents = home.path("Documents");
    // The third argument names a documents folder that does not exist yet.
    const FileLocation location = chooseFileLocation("/proc", perUser, documents);
    EXPECT_FALSE(fs::exists(documents)) << "nothing is made before there is something to put in";
    Shell shell{pages(), dialogs, pump, location, serverAddress()};

    const std::string message = loginAndExport(shell);

    // Exports go into a subfolder of the documents folder, created at the first export.
    const std::string exports = documents + "/Sowmere";
    const std::vector<std::string> names = entries(exports);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(message, gbk(u8"挖掘结果已保存至用户文档目录 ") + gbk(exports + "/" + names[0]));
    EXPECT_EQ(contents(fs::path(exports) / names[0]).rfind(gbk(u8"编号"), 0), 0u);
    // The per-user folder holds only the settings: no export went there.
    EXPECT_EQ(entries(perUser), std::vector<std::string>{"Config.ini"});
    EXPECT_EQ(permissions(perUser), 0700);

    // Beside a writable program the documents folder plays no part.
    testing::TempDir program;
    // With a writable program folder, exports stay beside the program even though a documents
    // folder is given.
    const FileLocation portable = chooseFileLocation(program.path(), perUser, documents);
    EXPECT_EQ(portable.exportFolder().directory, program.path());
    EXPECT_EQ(portable.exportFolder().caption, gbk(u8"软件目录 "));
}

// The documents folder as the desktop names it, in its settings under XDG_CONFIG_HOME.
TEST(UserFolders, FollowTheDesktopsSettings) {
    testing::ensureApplication();
    // Restores an environment variable when the scope ends, to its old value or unset if it had
    // none, so later tests see the original HOME and XDG_CONFIG_HOME.
    struct SavedVariable {
        const char* name;
        std::optional<std::string> value;
        explicit SavedVariable(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) value = v;
        }
        ~SavedVariable() {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    };
    const SavedVariable savedConfig("XDG_CONFIG_HOME");
    const SavedVariable savedHome("HOME");
    testing::TempDir home;
    // HOME points at the temp folder so $HOME inside the settings file resolves there.
    setenv("HOME", home.path().c_str(), 1);

    setenv("XDG_CONFIG_HOME", home.path("settings").c_str(), 1);
    // The desktop's settings name the documents folder relative to $HOME; documentsDirectory must
    // expand it.
    home.write("settings/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    fs::create_directories(home.file("Dokumente"));
    EXPECT_EQ(ui::documentsDirectory(), home.path("Dokumente"));
}

// No folder can be created under this path, so saving the account and the export both fail.
TEST_F(InstalledCopy, PerUserFolderThatCannotBeMade_ExportFailureNamesIt) {
    const std::string perUser = "/proc/sowmere-absent/Sowmere";
    Shell shell{pages(), dialogs, pump, chooseFileLocation("/proc", perUser), serverAddress()};

    // Converted to UTF-8 so it can be compared with a UTF-8 literal followed by the path.
    const std::string message = text::localToUtf8(loginAndExport(shell));

    // Failing to remember the account must not stop the main window from opening.
    ASSERT_NE(shell.mainWindow(), nullptr) << "a lost account never stops the login";
    // The message starts with the failure text and the per-user folder plus a slash; the file name
    // after it varies.
    EXPECT_EQ(message.rfind("   导出失败：无法写入用户数据目录 " + perUser + "/", 0), 0u)
        << message;
}

}  // namespace
}  // namespace sowmere::app
