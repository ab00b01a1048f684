#include "app/Shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MakerFixture.h"
#include "app/ChoicesText.h"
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
namespace fs = std::filesystem;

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

// The main window's keywords, sources, long-tail box and delay, between two starts of the
// program: saved when the main window closes, in a file of their own, and set again when it
// opens; Config.ini holds nothing of them.
TEST_F(Start, WindowChoicesAreRememberedBetweenStarts) {
    testing::TempDir config;
    const std::string folder = config.path("sowmere");
    shell.rememberChoicesIn(folder);
    ASSERT_TRUE(shell.start());
    mining::MainWindow* main = shell.mainWindow();
    ASSERT_NE(main, nullptr);
    const mining::WindowChoices defaults = main->choices();
    EXPECT_EQ(defaults.sources, (std::array<bool, 6>{true, false, false, false, false, false}));
    EXPECT_EQ(defaults.delay, "1000");

    ui::Window& window = main->window();
    control<QPlainTextEdit>(window, "keywordBox")->setPlainText(QStringLiteral("手机\n蓝牙耳机"));
    control<QCheckBox>(window, "baiduBox")->setChecked(false);
    control<QCheckBox>(window, "haosouBox")->setChecked(true);
    control<QCheckBox>(window, "bingBox")->setChecked(true);
    control<QCheckBox>(window, "longTailBox")->setChecked(true);
    control<QLineEdit>(window, "delayBox")->setText(QStringLiteral("2500"));
    const std::string configIni = dir.read("Config.ini");
    window.widget()->close();
    ASSERT_TRUE(config.exists("sowmere/window.txt"));
    EXPECT_EQ(dir.read("Config.ini"), configIni);

    Shell second{pages(), dialogs, pump, dir.path(), serverAddress()};
    second.rememberChoicesIn(folder);
    ASSERT_TRUE(second.start());
    ASSERT_NE(second.mainWindow(), nullptr);
    ui::Window& again = second.mainWindow()->window();
    EXPECT_EQ(control<QPlainTextEdit>(again, "keywordBox")->toPlainText(),
              QStringLiteral("手机\n蓝牙耳机"));
    EXPECT_EQ(control<QLabel>(again, "countLabel")->text(), QStringLiteral("数量：2"));
    EXPECT_FALSE(control<QCheckBox>(again, "baiduBox")->isChecked());
    EXPECT_TRUE(control<QCheckBox>(again, "haosouBox")->isChecked());
    EXPECT_TRUE(control<QCheckBox>(again, "bingBox")->isChecked());
    EXPECT_TRUE(control<QCheckBox>(again, "longTailBox")->isChecked());
    EXPECT_EQ(control<QLineEdit>(again, "delayBox")->text(), QStringLiteral("2500"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(Start, DamagedOrUnreadableChoicesFile_IsIgnored) {
    testing::TempDir config;
    const std::string valid =
        formatChoices({gbk(u8"手机"), {false, true, false, false, false, false}, true, "7"});
    ASSERT_TRUE(parseChoices(valid));
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"cut short", [&] { config.write("sowmere/window.txt", valid.substr(0, 40)); }},
        {"a flag that is no flag",
         [&] {
             std::string bad = valid;
             bad[bad.find("sources=") + 9] = '2';
             config.write("sowmere/window.txt", bad);
         }},
        {"another file's bytes", [&] { config.write("sowmere/window.txt", "\xff\xfe\0\0[a]\n"); }},
        {"a folder in its place",
         [&] {
             fs::remove(config.file("sowmere/window.txt"));
             fs::create_directories(config.file("sowmere/window.txt"));
         }},
        {"larger than a read takes",
         [&] {
             fs::remove_all(config.file("sowmere/window.txt"));
             config.write("sowmere/window.txt", valid + std::string(2 << 20, 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        Shell damaged{pages(), dialogs, pump, dir.path(), serverAddress()};
        damaged.rememberChoicesIn(config.path("sowmere"));
        ASSERT_TRUE(damaged.start());
        ASSERT_NE(damaged.mainWindow(), nullptr);
        ui::Window& window = damaged.mainWindow()->window();
        EXPECT_TRUE(window.isOpen());
        EXPECT_TRUE(control<QCheckBox>(window, "baiduBox")->isChecked());
        EXPECT_FALSE(control<QCheckBox>(window, "googleBox")->isChecked());
        EXPECT_EQ(control<QLineEdit>(window, "delayBox")->text(), QStringLiteral("1000"));
        EXPECT_TRUE(control<QPlainTextEdit>(window, "keywordBox")->toPlainText().isEmpty());
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST(ChoicesText, ReadsBackWhatItWroteAndNothingElse) {
    const mining::WindowChoices choices{
        gbk(u8"手机\r\n\r\n蓝牙 耳机\r\n"), {true, false, true, false, false, true}, false, "-30"};
    const std::string bytes = formatChoices(choices);
    EXPECT_EQ(bytes,
              "Sowmere window 1\nsources=101001\nlongtail=0\ndelay=-30\nseeds:\n" + choices.seeds);
    EXPECT_EQ(parseChoices(bytes), choices);
    const std::string broken[] = {
        "",
        "Sowmere window 2\nsources=101001\nlongtail=0\ndelay=-30\nseeds:\n",
        "Sowmere window 1\nsources=10100\nlongtail=0\ndelay=-30\nseeds:\n",
        "Sowmere window 1\nsources=101001\nlongtail=yes\ndelay=-30\nseeds:\n",
        "Sowmere window 1\nsources=101001\nlongtail=0\ndelay=" + std::string(65, '1') +
            "\nseeds:\n",
        "Sowmere window 1\nsources=101001\nlongtail=0\ndelay=-30\n",
        "Sowmere window 1\r\nsources=101001\r\nlongtail=0\r\ndelay=-30\r\nseeds:\r\n",
        "Sowmere window 1\nlongtail=0\nsources=101001\ndelay=-30\nseeds:\n",
    };
    for (const std::string& b : broken) EXPECT_FALSE(parseChoices(b)) << b;
}

// "--version" and "--help" are answered on standard output without a window: the program runs
// with a display platform that does not exist, which would end it were a window made.
TEST(CommandLine, VersionAndHelpPrintAndExitWithoutAWindow) {
    struct Case {
        const char* option;
        const char* begins;
    };
    const Case cases[] = {{"--version", "sowmere 0.5.12 (Sowmere0512)\n"},
                          {"--help", "Usage: sowmere [--version | --help]\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(SOWMERE_PROGRAM), {QString::fromUtf8(c.option)});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(program.readAllStandardOutput().toStdString().rfind(c.begins, 0), 0u);
        EXPECT_TRUE(program.readAllStandardError().isEmpty());
    }
}

}  // namespace
}  // namespace sowmere::app
