// Renders the login window and the main window after a run against the development site, as
// PNG files for the README: app_screenshots OUTPUT_DIR MAKER_DIR
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/LoginWindow.h"
#include "app/MakerServer.h"
#include "app/Shell.h"
#include "mining/MainWindow.h"
#include "support/DevSitePages.h"
#include "support/Fakes.h"
#include "support/TempDir.h"
#include "text/CodePage.h"
#include "ui/EventPump.h"
#include "ui/Widgets.h"

namespace {

using namespace sowmere;

// Host name under which the in-process development pages answer; the server address below is built
// from it, so every request the windows make goes to those pages.
constexpr std::string_view kHost = "maker.screenshots";

template <typename T>
T* control(ui::Window& window, const char* name) {
    return window.widget()->findChild<T*>(QString::fromUtf8(name));
}

// Grabs the window's widget into a pixmap and writes it as PNG, printing the outcome either way,
// so a failed file still shows in the output and in the exit status.
bool save(ui::Window& window, const std::string& path) {
    const bool ok = window.widget()->grab().save(QString::fromStdString(path), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: app_screenshots OUTPUT_DIR MAKER_DIR\n");
        return 2;
    }
    // Overwrite flag 0 keeps a platform the caller already chose; this must happen before the
    // application object below is built, since the toolkit picks its platform then.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string out = argv[1];
    ui::Application application(argc, argv);
    // The development site answering in-process, without sockets.
    testing::DevSitePages pages(std::string(kHost), argv[2]);
    testing::FakeDialogs dialogs;
    ui::ToolkitEventPump pump;
    testing::TempDir dir;
    const std::string server = "http://" + std::string(kHost);

    bool ok = true;
    {
        // Built in its own scope so this login window is gone before the shell builds its own; the
        // empty callback means nothing follows a login here.
        app::LoginWindow login({pages, dialogs, pump}, dir.path(), server, [] {});
        login.open();
        control<QLineEdit>(login.window(), "编辑框1")->setText(QStringLiteral("demo"));
        control<QLineEdit>(login.window(), "编辑框2")->setText(QStringLiteral("secret"));
        control<QCheckBox>(login.window(), "选择框1")->setChecked(true);
        // Lets the typed text and the ticked box be handled and painted before the grab.
        pump.processPendingEvents();
        // save() is called first so it still runs when an earlier save already failed.
        ok = save(login.window(), out + "/login-window.png") && ok;
    }

    // Second pass goes through the real start path: the shell opens its login window, and clicking
    // the button should log in against the development pages and open the main window.
    app::Shell shell(pages, dialogs, pump, dir.path(), server);
    shell.start();
    ui::Window& login = shell.loginWindow().window();
    control<QLineEdit>(login, "编辑框1")->setText(QStringLiteral("demo"));
    control<QLineEdit>(login, "编辑框2")->setText(QStringLiteral("secret"));
    QTest::mouseClick(control<QPushButton>(login, "按钮1"), Qt::LeftButton);
    mining::MainWindow* main = shell.mainWindow();
    if (!main) {
        std::fprintf(stderr, "the login did not open the main window\n");
        return 1;
    }
    ui::Window& window = main->window();
    control<QPlainTextEdit>(window, "keywordBox")
        ->setPlainText(QString::fromUtf8("\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D\n"  // 关键词
                                         "\xE6\x89\x8B\xE6\x9C\xBA\n"              // 手机
                                         "\xE6\x97\x85\xE6\xB8\xB8"));             // 旅游
    control<QCheckBox>(window, "sogouBox")->setChecked(true);
    control<QCheckBox>(window, "bingBox")->setChecked(true);
    // A delay of 0 keeps the started run short; the rounds of event processing that follow give
    // its updates a chance to reach the window before it is grabbed.
    control<QLineEdit>(window, "delayBox")->setText(QStringLiteral("0"));
    QTest::mouseClick(control<QPushButton>(window, "startButton"), Qt::LeftButton);
    for (int i = 0; i < 5; ++i) pump.processPendingEvents();
    ok = save(window, out + "/main-window.png") && ok;
    // Exits 0 only when both PNG files were written.
    return ok ? 0 : 1;
}
