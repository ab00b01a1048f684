// The windows while a fetch waits on a server that stalls: they repaint and can be closed,
// closing gives the fetch up at once, and input waits for the run's next event point.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/Shell.h"
#include "httpserver/HttpTestServer.h"
#include "mining/MainWindow.h"
#include "net/PageFetcher.h"
#include "support/Fakes.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "ui/FetchWait.h"

namespace sowmere::app {
namespace {

using namespace std::chrono_literals;
using testing::gbk;
using testing::HttpRequest;
using testing::HttpResponse;

constexpr const char* kUpdatePath = "/fb%20s,e,v,sen/qelvo/gx.txt";
constexpr const char* kAnnouncementPath = "/fb%20s,e,v,sen/gegz.txt";

// Counts the paints a widget and its children receive.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The program's shell over the real fetcher and the real fetch wait; the loopback server is the
// proxy for every host, so it plays both the engines and the maker's server.
class FetchWaitTest : public ::testing::Test {
protected:
    FetchWaitTest() {
        m_server.route("", kUpdatePath, HttpResponse::ok(gbk(u8"〖最新版本：Sowmere0512〗")));
        m_server.route("", kAnnouncementPath, HttpResponse::ok("news"));
        m_dir.write("Config.ini",
                    gbk(u8"[登录账号]\r\n登录账号=acc\r\n[登录密码]\r\n登录密码=pw\r\n"
                        u8"[保存账号]\r\n保存账号=真\r\n[自动登录]\r\n自动登录=真\r\n"));
        m_pump.onEveryCall = [this](const testing::FakeEventPump::Call&) {
            if (onEventPoint) onEventPoint();
            QCoreApplication::processEvents();
        };
        keepWindowsAliveDuringFetches(m_fetcher, m_wait, m_shell);
        m_dialogs.onMessage = [this](const testing::FakeDialogs::Box&) { ++m_messagesInWait; };
    }

    // A page that sends its head and six body bytes, then nothing for `stall`.
    static HttpResponse stalling(std::chrono::milliseconds stall, std::string body) {
        HttpResponse response = HttpResponse::ok(std::move(body));
        response.stallAfter = 6;
        response.stallFor = stall;
        return response;
    }
    int requestsFor(const std::string& path) const {
        int n = 0;
        for (const HttpRequest& request : m_server.requests()) n += request.path == path;
        return n;
    }
    static QWindow* handle(ui::Window& window) { return window.widget()->windowHandle(); }
    template <typename T>
    static T* control(ui::Window& window, const char* name) {
        return window.widget()->findChild<T*>(QString::fromUtf8(name));
    }

    const bool m_applicationReady = (testing::ensureApplication(), true);
    testing::HttpTestServer m_server;
    testing::ProxyEnvironment m_environment{m_server.origin()};
    testing::TempDir m_dir;
    testing::FakeDialogs m_dialogs;
    testing::FakeEventPump m_pump;
    net::PageFetcher m_fetcher;
    Shell m_shell{m_fetcher, m_dialogs, m_pump, m_dir.path(), "http://maker.test"};
    ui::FetchWait m_wait;
    std::function<void()> onEventPoint;
    int m_messagesInWait = 0;
};

TEST_F(FetchWaitTest, LoginClosedDuringAStalledUpdateCheck_EndsTheStartUpAtOnceAndQuietly) {
    m_server.route("", kUpdatePath, stalling(30s, "stalls forever"));
    QTimer::singleShot(100ms, [this] { handle(m_shell.loginWindow().window())->close(); });

    EXPECT_FALSE(m_shell.start());
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_shell.anyWindowOpen());
    EXPECT_EQ(requestsFor("/fb%20s,e,v,sen/qelvo/gx.txt"), 1) << "no retry after the close";
    EXPECT_TRUE(m_dialogs.boxes.empty()) << "no message once the user has left";
}

class RunWait : public FetchWaitTest {
protected:
    // Opens the main window by the remembered auto-login and starts a run over one keyword
    // whose Baidu seed page stalls for `stall`; `duringWait` runs 100 ms into the fetch.
    void runStalled(std::chrono::milliseconds stall, std::function<void()> duringWait) {
        ASSERT_TRUE(m_shell.start());
        m_main = m_shell.mainWindow();
        ASSERT_NE(m_main, nullptr);
        m_server.route("www.baidu.com", "/s", stalling(stall, "<html>kw</html>"));
        QWidget* keywords = control<QWidget>(m_main->window(), "keywordBox");
        keywords->setFocus();
        QTest::keyClicks(keywords, QStringLiteral("kw"));
        m_counter = std::make_unique<PaintCounter>();
        for (QWidget* w : m_main->window().widget()->findChildren<QWidget*>())
            w->installEventFilter(m_counter.get());
        QTimer::singleShot(100ms, std::move(duringWait));
        onEventPoint = [this] { m_textsAtEventPoints.push_back(keywordText()); };
        // Pressed without moving the focus: the keys typed during the run go to the keyword box.
        control<QPushButton>(m_main->window(), "startButton")->click();
    }
    // A key typed into the focused keyword box, queued to the window as the window system
    // queues it.
    void typeThroughTheWindowSystem(QChar c) {
        QCoreApplication::postEvent(
            handle(m_main->window()),
            new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QString(c)));
    }
    std::string keywordText() {
        return m_main->window()
            .widget()
            ->findChild<QWidget*>(QStringLiteral("keywordBox"))
            ->property("plainText")
            .toString()
            .toStdString();
    }

    mining::MainWindow* m_main = nullptr;
    std::unique_ptr<PaintCounter> m_counter;
    std::vector<std::string> m_textsAtEventPoints;  // the keyword box at each event point
};

TEST_F(RunWait, CloseAnsweredOkDuringAStalledFetch_AbandonsItAndUnwindsTheRun) {
    m_dialogs.answers = {true};
    int paintsBeforeClose = -1;
    runStalled(30s, [&] {
        typeThroughTheWindowSystem(u'x');
        m_main->window().widget()->update();
        QTimer::singleShot(100ms, [&] {
            paintsBeforeClose = m_counter->paints;
            handle(m_main->window())->close();
        });
    });

    EXPECT_GT(paintsBeforeClose, 0) << "the window repainted while the fetch waited";
    EXPECT_EQ(m_dialogs.texts(),
              std::vector<std::string>{gbk(u8"   正在挖掘，确定要停止挖掘并退出软件吗？")});
    EXPECT_FALSE(m_main->window().isOpen());
    EXPECT_EQ(requestsFor("/s"), 1);
    EXPECT_TRUE(m_shell.runState().failureLog.empty()) << "the abandoned page is no failure";
    EXPECT_EQ(m_main->resultTable().rowCount(), 0);
}

TEST_F(RunWait, CloseCancelledDuringAStalledFetch_TheFetchAndTheRunGoOnInTheirOrder) {
    m_dialogs.answers = {false};
    runStalled(400ms, [&] {
        typeThroughTheWindowSystem(u'x');
        QTimer::singleShot(50ms, [&] { handle(m_main->window())->close(); });
    });

    EXPECT_TRUE(m_main->window().isOpen());
    // The quit question, then the run's end: the page arrived and the run went on.
    EXPECT_EQ(m_dialogs.texts(),
              (std::vector<std::string>{gbk(u8"   正在挖掘，确定要停止挖掘并退出软件吗？"),
                                        gbk(u8"   挖掘完毕")}));
    EXPECT_TRUE(m_shell.runState().failureLog.empty()) << "the page mentions the keyword";
    // The run's first event point comes before the fetch, the second straight after it: the
    // key typed during the fetch reaches the box only there.
    ASSERT_GE(m_textsAtEventPoints.size(), 3u);
    EXPECT_EQ(m_textsAtEventPoints[1], "kw") << "the key waited for the next event point";
    EXPECT_EQ(m_textsAtEventPoints.back(), "kwx");
}

}  // namespace
}  // namespace sowmere::app
