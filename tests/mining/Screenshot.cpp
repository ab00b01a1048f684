// Renders the main window to a PNG without a display: mining_screenshot OUTPUT.png [--sample|--run]
// With --sample the window holds a few keywords, rows and a failure count; with --run it is taken
// in the middle of a run whose rows have filled the table, which follows them.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "harvest/RunState.h"
#include "mining/MainWindow.h"
#include "text/CodePage.h"
#include "ui/Dialogs.h"
#include "ui/EventPump.h"
#include "ui/Widgets.h"

using namespace sowmere;

namespace {

// Message boxes answered at once: the run's end must not wait for a hand.
class QuietDialogs final : public ui::Dialogs {
public:
    // Answers every message box at once with true, whichever buttons it offers, and opens no
    // address, so nothing in the run or at its end waits on input.
    bool message(std::string_view, ui::Buttons) override { return true; }
    void openAddress(std::string_view) override {}
};

// An engine that appends the rows of a harvest, as the harvesters do, and has the window taken
// during the third seed.
class PictureSlot final : public harvest::EngineSlot {
public:
    // take runs at most once, at the end of the third call to harvest; it may be empty, and then
    // no picture is taken and the run is not stopped from here.
    PictureSlot(harvest::RunState& state, harvest::HarvestHost& host, std::function<void()> take)
        : m_state(state), m_host(host), m_take(std::move(take)) {}

    // Each call counts as one seed and appends one row per entry of kTails, ten in all, numbered
    // from the shared rowSerial. The third call therefore runs take after thirty rows this slot
    // has written.
    void harvest() override {
        static const char* const kTails[] = {"价格",   "排行榜", "推荐", "哪个好", "怎么样",
                                             "多少钱", "官网",   "图片", "评测",   "2024年新款"};
        ++m_seeds;
        for (const char* tail : kTails) {
            // The shared counter goes up before it is written, so a counter that starts at 0
            // numbers the first row 1.
            ++m_state.rowSerial;
            m_host.appendRow();
            // appendRow adds at the end, so the new row is the last one and its index is
            // rowCount() - 1.
            const int row = m_host.rowCount() - 1;
            m_host.setCell(row, 0, text::decimal(m_state.rowSerial));
            m_host.setCell(row, 1, text::utf8ToLocal("百度相关：") + m_state.currentKeyword);
            m_host.setCell(row, 2, m_state.currentKeyword + text::utf8ToLocal(tail));
            // The figure grows with the serial, so rows differ. For serial 1 it is 1230000 + 7919
            // = 1237919. The long long multiply keeps the product from overflowing int.
            m_host.setCell(row, 3, text::decimal(1230000 + 7919LL * m_state.rowSerial));
            m_host.setCell(row, 4, text::utf8ToLocal("否"));
            // Lets the toolkit run for two frames after each row, so the table repaints and
            // scrolls to follow the rows as they arrive.
            m_host.delayWithEvents(2 * ui::Window::kFrameMs);
        }
        // The empty check is needed because calling an empty std::function throws
        // bad_function_call.
        if (m_seeds == 3 && m_take) {
            m_take();
            // The stop flag is raised only after the picture, so the run ends after this seed with
            // the rows already drawn.
            m_state.stopRequested = 1;
        }
    }

private:
    harvest::RunState& m_state;
    harvest::HarvestHost& m_host;
    std::function<void()> m_take;
    int m_seeds = 0;
};

// Grabs the window's top-level widget into a pixmap and writes it as PNG. On failure it reports
// the path on stderr and returns false. On success it prints the size and the title, converted
// from the local code page to UTF-8.
bool save(mining::MainWindow& window, const char* path) {
    const QPixmap image = window.window().widget()->grab();
    if (!image.save(QString::fromLocal8Bit(path), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    std::printf("%s: %dx%d, title \"%s\"\n", path, image.width(), image.height(),
                text::localToUtf8(window.window().title()).c_str());
    return true;
}

}  // namespace

// Exits with 2 on a missing output path, otherwise 0 if the picture was saved and 1 if not.
// Without a mode the window is taken empty right after it opens.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--sample]\n", argv[0]);
        return 2;
    }
    // The overwrite flag is 0, so a platform already set in the environment is kept. This must
    // come before the Application is constructed, which reads it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::Application application(argc, argv);
    harvest::RunState state;
    QuietDialogs dialogs;
    ui::ToolkitEventPump pump;
    mining::MainWindow window(state, dialogs, pump, ui::Application::programDirectory());
    window.open();
    window.setContactLink(text::utf8ToLocal("联系作者"), [] {});
    window.setAnnouncement(text::utf8ToLocal("公告：欢迎使用 Sowmere 关键词挖掘工具"));

    // Any second argument other than the two known flags falls through to the plain picture.
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "--run") {
        // The keyword box is found by object name and filled through the meta-object system, as if
        // the user had typed the keywords.
        auto* keywords =
            window.window().widget()->findChild<QWidget*>(QStringLiteral("keywordBox"));
        QMetaObject::invokeMethod(
            keywords, "setPlainText",
            Q_ARG(QString, QString::fromUtf8("手机\n手机壳\n蓝牙耳机\n充电宝\n平板电脑")));
        // Stays false if the run ends before the third seed, for example with fewer than three
        // keywords.
        bool saved = false;
        PictureSlot slot(state, window.harvestHost(), [&] {
            pump.delayWithEvents(3 * ui::Window::kFrameMs);  // the last rows are drawn
            saved = save(window, argv[1]);
        });
        // Only the first of the six engine slots is filled; the others are null.
        window.setEngineSlots({&slot, nullptr, nullptr, nullptr, nullptr, nullptr});
        auto* start =
            window.window().widget()->findChild<QAbstractButton*>(QStringLiteral("startButton"));
        // saved is read as soon as click returns, so only a picture taken during the click counts.
        start->click();
        return saved ? 0 : 1;
    }
    if (mode == "--sample") {
        auto* keywords =
            window.window().widget()->findChild<QWidget*>(QStringLiteral("keywordBox"));
        QMetaObject::invokeMethod(keywords, "setPlainText",
                                  Q_ARG(QString, QString::fromUtf8("手机\n手机壳\n蓝牙耳机")));
        harvest::HarvestHost& host = window.harvestHost();
        // Four rows written straight into the table, each with the same fixed figure in column 3.
        const char* suggestions[] = {"手机报价", "手机排行榜", "手机壳定制", "手机壳批发"};
        for (const char* suggestion : suggestions) {
            host.appendRow();
            const int row = host.rowCount() - 1;
            host.setCell(row, 0, text::decimal(++state.rowSerial));
            host.setCell(row, 1, text::utf8ToLocal("百度相关：手机"));
            host.setCell(row, 2, text::utf8ToLocal(suggestion));
            host.setCell(row, 3, "12300000");
            host.setCell(row, 4, text::utf8ToLocal("否"));
        }
    }
    // Lets pending layout and paint events run so the grab shows the rows and texts set above.
    QCoreApplication::processEvents();
    return save(window, argv[1]) ? 0 : 1;
}
