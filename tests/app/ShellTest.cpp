#include "app/Shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "MakerFixture.h"
#include "app/Links.h"
#include "harvest/Engines.h"
#include "mining/MainWindow.h"
#include "profiles/EngineSet.h"
#include "support/Fakes.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace sowmere::app {
namespace {

using testing::gbk;

class Start : public testing::MakerFixture {
protected:
    Start() {
        pump.onEveryCall = [](const testing::FakeEventPump::Call&) {
            QCoreApplication::processEvents();
        };
        serveUpdate({}, gbk(u8"〖最新版本：Sowmere0512〗"));
        serveAnnouncement({}, kAnnouncement);
        dir.write("Config.ini",
                  gbk(u8"[登录账号]\r\n登录账号=acc\r\n[登录密码]\r\n登录密码=pw\r\n"
                      u8"[保存账号]\r\n保存账号=真\r\n[自动登录]\r\n自动登录=真\r\n"));
    }

    template <typename T>
    static T* control(ui::Window& window, const char* name) {
        return window.widget()->findChild<T*>(QString::fromUtf8(name));
    }

    // The toolkit application must exist before the shell member builds its windows.
    const bool m_applicationReady = (testing::ensureApplication(), true);
    const std::string kAnnouncement = gbk(u8"欢迎使用，今日公告");
    testing::TempDir dir;
    testing::FakeDialogs dialogs;
    testing::FakeEventPump pump;
    Shell shell{pages(), dialogs, pump, dir.path(), serverAddress()};
};

TEST_F(Start, AutoLoginHandsOverToTheMainWindowWithItsAnnouncement) {
    shell.runState().stopRequested = 0;
    shell.runState().rowSerial = 41;
    ASSERT_TRUE(shell.start());
    mining::MainWindow* main = shell.mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->window().isOpen());
    EXPECT_FALSE(shell.loginWindow().window().isOpen());
    EXPECT_TRUE(shell.anyWindowOpen());
    EXPECT_EQ(shell.runState().stopRequested, 1);
    EXPECT_EQ(shell.runState().rowSerial, 0);
    EXPECT_EQ(control<QLabel>(main->window(), "标签8")->text().toStdString(), "欢迎使用，今日公告");
    EXPECT_EQ(announcementRequests(), 1);
    EXPECT_TRUE(dialogs.boxes.empty());

    QLabel* contact = control<QLabel>(main->window(), "超级链接框1");
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->text().toStdString(),
              reinterpret_cast<const char*>(Links::kContactCaption.data()));
    QTest::mousePress(contact, Qt::LeftButton);
    EXPECT_EQ(dialogs.addresses, (std::vector<std::string>{std::string(Links::kChatPage),
                                                           std::string(Links::kFileSharePage)}));
}

TEST_F(Start, AnnouncementFailingElevenTimesLeavesTheLabelEmpty) {
    serveAnnouncement({}, std::nullopt);
    ASSERT_TRUE(shell.start());
    ASSERT_NE(shell.mainWindow(), nullptr);
    EXPECT_EQ(announcementRequests(), 11);
    EXPECT_TRUE(control<QLabel>(shell.mainWindow()->window(), "标签8")->text().isEmpty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(Start, HugeAnnouncement_IsReadUpToTheSmallFileCap_AndTheLabelShowsItsFirst64KiB) {
    std::string huge;
    while (huge.size() < (2u << 20)) huge += gbk(u8"公告") + "!";  // 2 MiB, odd-length pieces
    serveAnnouncement({}, huge);
    ASSERT_TRUE(shell.start());
    ASSERT_NE(shell.mainWindow(), nullptr);
    EXPECT_EQ(shell.announcement(), huge.substr(0, 1u << 20)) << "1 MiB is kept";
    const std::string shown = gbk(std::string_view(
        control<QLabel>(shell.mainWindow()->window(), "标签8")->text().toStdString()));
    EXPECT_LE(shown.size(), 64u << 10);
    EXPECT_GE(shown.size(), (64u << 10) - 1);
    EXPECT_EQ(shown, huge.substr(0, shown.size()));
}

TEST_F(Start, FailedUpdateCheckEndsTheProgramWithoutALogin) {
    serveUpdate({}, std::nullopt);
    EXPECT_FALSE(shell.start());
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.anyWindowOpen());
    EXPECT_EQ(shell.mainWindow(), nullptr);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{gbk(u8"     无法连接到服务器")});
}

TEST_F(Start, LoginPressedAgainWhileEventsRunOpensOneMainWindow) {
    dir.write("Config.ini", "");
    ASSERT_TRUE(shell.start());
    ui::Window& login = shell.loginWindow().window();
    control<QLineEdit>(login, "编辑框1")->setText(QStringLiteral("acc"));
    control<QLineEdit>(login, "编辑框2")->setText(QStringLiteral("pw"));
    auto* button = control<QPushButton>(login, "按钮1");
    bool pressedAgain = false;
    pump.atCall(pump.calls.size() + 1, [&] {
        pressedAgain = true;
        QTest::mouseClick(button, Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(pressedAgain);
    ASSERT_NE(shell.mainWindow(), nullptr);
    EXPECT_EQ(announcementRequests(), 1) << "the main window opened once";
    EXPECT_FALSE(login.isOpen());
}

TEST_F(Start, ProfileFileBesideTheProgram_GivesTheWindowItsEngines) {
    // Baidu's profile from the file points at the loopback server, so the run's seed fetch
    // arrives there.
    harvest::NamedProfile baidu = harvest::builtinEngines()[0];
    baidu.profile.host = serverAddress().substr(std::string("http://").size());
    dir.write("engines.toml", profiles::dumpProfiles({baidu}));
    shell.useEngines(profiles::loadEngineSet({dir.path(), "", ""}));
    ASSERT_TRUE(shell.start());
    ASSERT_NE(shell.mainWindow(), nullptr);
    ui::Window& main = shell.mainWindow()->window();

    control<QPlainTextEdit>(main, "keywordBox")->setPlainText(QStringLiteral("kw"));
    QTest::mouseClick(control<QPushButton>(main, "startButton"), Qt::LeftButton);

    int seedRequests = 0;
    for (const auto& request : server().requests())
        seedRequests += request.pathWithQuery() == "/s?wd=kw";
    EXPECT_EQ(seedRequests, 1);
    // The file was taken: the only box is the run's end.
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{gbk(u8"   挖掘完毕")});
}

TEST_F(Start, RefusedProfileFile_IsToldOnceAfterTheAnnouncement) {
    harvest::NamedProfile baidu = harvest::builtinEngines()[0];
    baidu.profile.host = "www.baidu.com/s";
    const std::string file = profiles::dumpProfiles({baidu});
    dir.write("engines.toml", file);
    const int hostLine =
        1 + static_cast<int>(std::count(file.begin(), file.begin() + file.find("host = "), '\n'));
    shell.useEngines(profiles::loadEngineSet({dir.path(), "", ""}));
    std::string labelWhenShown;
    dialogs.onMessage = [&](const testing::FakeDialogs::Box&) {
        labelWhenShown =
            control<QLabel>(shell.mainWindow()->window(), "标签8")->text().toStdString();
    };

    ASSERT_TRUE(shell.start());

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(text::localToUtf8(dialogs.boxes[0].text),
              "引擎配置文件有误，未被采用，改用内置的引擎配置：\r\n文件：" +
                  dir.file("engines.toml").string() + "\r\n位置：第 " + std::to_string(hostLine) +
                  " 行，引擎 baidu 的 host 项\r\n原因：只能写主机名（ASCII 字母、数字、“.”和“-”，"
                  "可以带端口），不能带 http:// 之类的开头、路径或空格");
    EXPECT_EQ(labelWhenShown, "欢迎使用，今日公告");
    EXPECT_EQ(dir.read("engines.toml"), file);
}

// Input typed while the announcement was fetched is handed on at an event point before the
// refusal's message box opens, not inside the box's loop, where it would be dropped.
TEST_F(Start, RefusedProfileFile_MessageComesAfterAnEventPoint) {
    // The page source as the shell uses it, noting how many event points had run when the last
    // fetch returned.
    struct Noting final : net::PageSource {
        net::PageSource& pages;
        testing::FakeEventPump& pump;
        std::size_t callsAtLastFetch = 0;
        Noting(net::PageSource& p, testing::FakeEventPump& e) : pages(p), pump(e) {}
        Text fetchText(std::string_view url) override { return noted(pages.fetchText(url)); }
        Text fetchPage(std::string_view url) override { return noted(pages.fetchPage(url)); }
        Text fetchSmallText(std::string_view url) override {
            return noted(pages.fetchSmallText(url));
        }
        Text noted(Text text) {
            callsAtLastFetch = pump.calls.size();
            return text;
        }
    } noting(pages(), pump);
    dir.write("engines.toml", "[baidu\n");
    Shell refused{noting, dialogs, pump, dir.path(), serverAddress()};
    refused.useEngines(profiles::loadEngineSet({dir.path(), "", ""}));
    std::size_t callsWhenShown = 0;
    dialogs.onMessage = [&](const testing::FakeDialogs::Box&) {
        callsWhenShown = pump.calls.size();
    };

    ASSERT_TRUE(refused.start());

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(announcementRequests(), 1);
    EXPECT_GT(callsWhenShown, noting.callsAtLastFetch);
}

}  // namespace
}  // namespace sowmere::app
