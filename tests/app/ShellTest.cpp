/*
 * Checks how Shell drives the program from start to main window: an update check, then the login
 * window (passed through at once when the saved settings allow it), then the main window with an
 * announcement fetched from the maker's server. The Start fixture serves both replies from
 * MakerFixture's loopback server and writes saved settings before any start. It also makes each
 * FakeEventPump call handle queued toolkit events, so clicks land at the shell's event points as
 * they would in the running program. Tests cover announcement retries and size caps, a failed
 * update check, a repeated login press, engine profile files, window state across restarts, and
 * the built program started as its own process.
 */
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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MakerFixture.h"
#include "app/Links.h"
#include "harvest/Engines.h"
#include "httpserver/HttpTestServer.h"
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
        // Each event point the shell passes handles pending toolkit events, so clicks and window
        // changes made during start take effect there, as in the running program.
        pump.onEveryCall = [](const testing::FakeEventPump::Call&) {
            QCoreApplication::processEvents();
        };
        // A reachable update reply; a missing one (see the failed-update test) makes start()
        // return false.
        serveUpdate({}, gbk(u8"〖最新版本：Sowmere0512〗"));
        serveAnnouncement({}, kAnnouncement);
        // Written in the constructor body, after shell is built but before any test calls start();
        // the test below that blanks the file shows the saved settings are taken at start.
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
    // Declared last because members are built in declaration order and the shell keeps references
    // to the directory path, dialogs and pump above it.
    Shell shell{pages(), dialogs, pump, dir.path(), serverAddress()};
};

TEST_F(Start, AutoLoginHandsOverToTheMainWindowWithItsAnnouncement) {
    // Non-default values, so the checks below show that start() itself sets stopRequested to 1 and
    // rowSerial to 0.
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
    // A press on the contact link opens two addresses, in this order, through the dialogs.
    QTest::mousePress(contact, Qt::LeftButton);
    EXPECT_EQ(dialogs.addresses, (std::vector<std::string>{std::string(Links::kChatPage),
                                                           std::string(Links::kFileSharePage)}));
}

TEST_F(Start, AnnouncementFailingElevenTimesLeavesTheLabelEmpty) {
    // With no reply, the announcement is asked for 11 times in all; start() still succeeds, the
    // label stays empty and no box is shown.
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
    // Of the 2 MiB served, the first 1 MiB is kept.
    EXPECT_EQ(shell.announcement(), huge.substr(0, 1u << 20)) << "1 MiB is kept";
    // The label's text is turned back into GBK so its byte length and bytes can be compared with
    // the served reply.
    const std::string shown = gbk(std::string_view(
        control<QLabel>(shell.mainWindow()->window(), "标签8")->text().toStdString()));
    EXPECT_LE(shown.size(), 64u << 10);
    EXPECT_GE(shown.size(), (64u << 10) - 1);
    EXPECT_EQ(shown, huge.substr(0, shown.size()));
}

TEST_F(Start, FailedUpdateCheckEndsTheProgramWithoutALogin) {
    serveUpdate({}, std::nullopt);
    EXPECT_FALSE(shell.start());
    // Lets any pending window close take effect before checking that nothing is open.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.anyWindowOpen());
    EXPECT_EQ(shell.mainWindow(), nullptr);
    // The only box is the connection failure; no login window follows it.
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{gbk(u8"     无法连接到服务器")});
}

TEST_F(Start, LoginPressedAgainWhileEventsRunOpensOneMainWindow) {
    // Empty settings, so the login window stays open until the button is pressed.
    dir.write("Config.ini", "");
    ASSERT_TRUE(shell.start());
    ui::Window& login = shell.loginWindow().window();
    control<QLineEdit>(login, "编辑框1")->setText(QStringLiteral("acc"));
    control<QLineEdit>(login, "编辑框2")->setText(QStringLiteral("pw"));
    auto* button = control<QPushButton>(login, "按钮1");
    bool pressedAgain = false;
    // Runs at the next event point, which the first click's login passes, so the second click
    // arrives while that login is still in progress; only one main window may result.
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
    // The host is the loopback server's address with the scheme removed, so the profile's fetches
    // reach that server.
    baidu.profile.host = serverAddress().substr(std::string("http://").size());
    dir.write("engines.toml", profiles::dumpProfiles({baidu}));
    // The engine set must be given before start(), when the main window is built.
    shell.useEngines(profiles::loadEngineSet({dir.path(), "", ""}));
    ASSERT_TRUE(shell.start());
    ASSERT_NE(shell.mainWindow(), nullptr);
    ui::Window& main = shell.mainWindow()->window();

    control<QPlainTextEdit>(main, "keywordBox")->setPlainText(QStringLiteral("kw"));
    QTest::mouseClick(control<QPushButton>(main, "startButton"), Qt::LeftButton);

    int seedRequests = 0;
    // Exactly one request for the seed search of "kw" shows the run used the file's host.
    for (const auto& request : server().requests())
        seedRequests += request.pathWithQuery() == "/s?wd=kw";
    EXPECT_EQ(seedRequests, 1);
    // The file was taken: the only box is the run's end.
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{gbk(u8"   挖掘完毕")});
}

TEST_F(Start, RefusedProfileFile_IsToldOnceAfterTheAnnouncement) {
    harvest::NamedProfile baidu = harvest::builtinEngines()[0];
    // A host with a path is refused by the profile check, so the built-in engines are used
    // instead.
    baidu.profile.host = "www.baidu.com/s";
    const std::string file = profiles::dumpProfiles({baidu});
    dir.write("engines.toml", file);
    const int hostLine =
        1 + static_cast<int>(std::count(file.begin(), file.begin() + file.find("host = "), '\n'));
    shell.useEngines(profiles::loadEngineSet({dir.path(), "", ""}));
    std::string labelWhenShown;
    // Captures the label text at the moment the box opens, to show that the announcement was
    // already displayed.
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
    // A refused file is left on disk as it was.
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
        // Size of the pump's call list at the most recent fetch of any kind.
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
    // An unclosed section header, so loading the file fails and the refusal box is due.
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
    // At least one event point ran between the last fetch and the box opening.
    EXPECT_GT(callsWhenShown, noting.callsAtLastFetch);
}

// A variable of the environment set for one test, and put back as it was.
class ScopedVariable {
public:
    // Saves any previous value before overwriting it, so the destructor can put it back.
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    // Restores the saved value, or removes the variable if it had none.
    ~ScopedVariable() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    // Not copyable, so the variable is restored exactly once.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Every file under `root`, with its bytes.
std::map<std::string, std::string> filesUnder(const testing::TempDir& root) {
    std::map<std::string, std::string> files;
    // Walks every level, keeps regular files only, keyed by path relative to the root, so two
    // calls compare equal only if no file was added, removed or changed.
    for (const auto& entry : fs::recursive_directory_iterator(root.root())) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), root.root()).string();
        files[name] = root.read(name);
    }
    return files;
}

// The main window opens in the same state at every start, whatever the last one left in it;
// the file in which an earlier release kept the window's keywords, sources, long-tail box and
// delay is neither read nor removed, and closing the window writes nothing.
TEST_F(Start, MainWindowOpensInItsStartingStateAfterARestart_WithAnEarlierReleasesWindowFile) {
    testing::TempDir home;
    const ScopedVariable homeVariable("HOME", home.path());
    const ScopedVariable configVariable("XDG_CONFIG_HOME", home.path(".config"));
    // Every source but Baidu, the long-tail box ticked, no delay, two keywords.
    home.write(".config/sowmere/window.txt",
               "Sowmere window 1\nsources=011111\nlongtail=1\ndelay=0\nseeds:\n" +
                   gbk(u8"手机\r\n蓝牙耳机"));
    // Taken before both starts, to show later that the old window file was neither changed nor
    // removed.
    const auto homeFiles = filesUnder(home);

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        // A new Shell over the same program and home directories stands for a restart of the
        // program.
        Shell program{pages(), dialogs, pump, dir.path(), serverAddress()};
        ASSERT_TRUE(program.start());
        ASSERT_NE(program.mainWindow(), nullptr);
        ui::Window& window = program.mainWindow()->window();
        EXPECT_EQ(window.title(), " Sowmere");
        EXPECT_TRUE(control<QPlainTextEdit>(window, "keywordBox")->toPlainText().isEmpty());
        EXPECT_EQ(control<QLabel>(window, "countLabel")->text(), QStringLiteral("数量："));
        EXPECT_EQ(control<QLabel>(window, "progressLabel")->text(), QStringLiteral("运行："));
        EXPECT_TRUE(control<QLabel>(window, "failureLink")->text().isEmpty());
        const std::pair<const char*, bool> boxes[] = {
            {"baiduBox", true},   {"googleBox", false}, {"haosouBox", false},   {"sogouBox", false},
            {"youdaoBox", false}, {"bingBox", false},   {"longTailBox", false},
        };
        for (const auto& [name, ticked] : boxes)
            EXPECT_EQ(control<QCheckBox>(window, name)->isChecked(), ticked) << name;
        EXPECT_EQ(control<QLineEdit>(window, "delayBox")->text(), QStringLiteral("1000"));
        EXPECT_EQ(program.mainWindow()->resultTable().rowCount(), 0);

        // What the user sets now is gone at the next start.
        control<QPlainTextEdit>(window, "keywordBox")->setPlainText(QStringLiteral("耳机"));
        control<QCheckBox>(window, "baiduBox")->setChecked(false);
        control<QCheckBox>(window, "sogouBox")->setChecked(true);
        control<QCheckBox>(window, "longTailBox")->setChecked(true);
        control<QLineEdit>(window, "delayBox")->setText(QStringLiteral("0"));
        // Taken just before closing, so any file the close writes under the program directory
        // would show as a difference.
        const auto programFiles = filesUnder(dir);
        window.widget()->close();
        EXPECT_FALSE(window.isOpen());
        EXPECT_EQ(filesUnder(home), homeFiles);
        EXPECT_EQ(filesUnder(dir), programFiles);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The window opens whatever the command line holds: the program is started as a user would,
// through a proxy on loopback that plays the maker's server, and asks that server for the
// update file, which only the login window's opening does, then stays open.
TEST(CommandLine, AnyArgumentsOpenTheLoginWindow) {
    testing::HttpTestServer maker;
    // The update route answers with the fixture's update reply and the other route answers empty;
    // the first request seen must be for the update file.
    maker.route("", "/fb%20s,e,v,sen/qelvo/gx.txt",
                testing::HttpResponse::ok(gbk(u8"〖最新版本：Sowmere0512〗"), "text/plain"));
    maker.route("", "/fb%20s,e,v,sen/gegz.txt", testing::HttpResponse::ok("", "text/plain"));
    testing::TempDir home;
    const std::vector<std::vector<const char*>> commandLines = {
        {"--help"}, {"--version"}, {"-h", "手机"}, {"--no-such-option", "a", "b"}};
    for (const auto& arguments : commandLines) {
        SCOPED_TRACE(arguments.front());
        maker.clearRequests();
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Other proxy variables are removed so that only http_proxy, set below to the test server,
        // decides where the program's requests go.
        for (const char* name : {"HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("http_proxy"), QString::fromStdString(maker.origin()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Home and XDG directories point into a temporary directory, so the started program reads
        // and writes none of the real user's files.
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           QString::fromStdString(home.path(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           QString::fromStdString(home.path(".local/share")));
        program.setProcessEnvironment(environment);
        QStringList list;
        for (const char* argument : arguments) list << QString::fromUtf8(argument);
        program.start(QStringLiteral(SOWMERE_PROGRAM), list);
        ASSERT_TRUE(program.waitForStarted(30000));
        // Waits up to 30 seconds in 20 ms steps for the first request; waitForFinished serves as
        // the pause and returns early if the program has ended.
        for (int waited = 0; waited < 30000 && maker.requestCount() == 0; waited += 20)
            program.waitForFinished(20);
        ASSERT_GE(maker.requestCount(), 1u);
        EXPECT_EQ(maker.requests()[0].path, "/fb%20s,e,v,sen/qelvo/gx.txt");
        // Still running: the login window waits for the user.
        EXPECT_FALSE(program.waitForFinished(300));
        // Nothing is printed on standard output, even for the help or version options.
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
        // Killed and then waited for, so the process is reaped before the next command line
        // starts.
        program.kill();
        program.waitForFinished(30000);
    }
}

}  // namespace
}  // namespace sowmere::app
