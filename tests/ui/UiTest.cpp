/*
 * Tests of the widget layer build the program's window and controls with GBK texts and find the Qt
 * widget behind a control by its object name. They drive it with QTest key and mouse clicks, the
 * clipboard, input-method events or posted events. Checks compare what a control reads back in GBK
 * with what Qt holds as UTF-16. A QApplication must exist before any widget, which
 * ensureApplication or the fixture's first base provides. The last tests cover the event pump's
 * waits, message boxes and the input held back during a fetch wait step.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/Fakes.h"
#include "support/Gbk.h"
#include "ui/Dialogs.h"
#include "ui/EventPump.h"
#include "ui/FetchWait.h"
#include "ui/Widgets.h"

namespace sowmere::ui {
namespace {

using testing::gbk;

// As a base of UiTest it is built before the fixture's members, so the QApplication exists by the
// time m_window creates its widget.
struct ApplicationFirst {
    ApplicationFirst() { testing::ensureApplication(); }
};

class UiTest : public ::testing::Test, private ApplicationFirst {
protected:
    // findChild searches every descendant of the window's widget by object name and gives null
    // when none matches, which is why callers assert before use.
    template <typename T>
    T* find(const char* name) {
        return m_window.widget()->findChild<T*>(QString::fromUtf8(name));
    }

    // The 614 by 540 asked for is larger than the client area the next test finds, 608 by 514, by
    // 6 and 26.
    Window m_window{gbk(u8" 窗口"), 614, 540, "testWindow"};
};

// Equal minimum and maximum sizes keep the window from being resized, and a title set in GBK reads
// back byte for byte.
TEST_F(UiTest, WindowHasFixedClientAreaAndGbkTitle) {
    EXPECT_EQ(m_window.widget()->size(), QSize(608, 514));
    EXPECT_EQ(m_window.widget()->minimumSize(), m_window.widget()->maximumSize());
    EXPECT_EQ(m_window.widget()->windowTitle(), QString::fromUtf8(u8" 窗口"));
    m_window.setTitle(gbk(u8" Sowmere     开始挖掘~~~"));
    EXPECT_EQ(m_window.title(), gbk(u8" Sowmere     开始挖掘~~~"));
    EXPECT_EQ(m_window.widget()->parent(), nullptr);
}

// A user's close goes through the close filter, which can refuse it. requestClose only posts the
// close, which runs at the next event processing without asking the filter and fires onClosed
// once.
TEST_F(UiTest, RequestedCloseWaitsForEventsAndSkipsTheCloseFilter) {
    int filterAsked = 0;
    int closed = 0;
    m_window.setCloseFilter([&] {
        ++filterAsked;
        return false;
    });
    m_window.onClosed([&] { ++closed; });
    m_window.show();
    ASSERT_TRUE(m_window.isOpen());

    // The user's close is refused by the filter.
    m_window.widget()->close();
    EXPECT_EQ(filterAsked, 1);
    EXPECT_TRUE(m_window.isOpen());
    EXPECT_EQ(closed, 0);

    m_window.requestClose();
    EXPECT_TRUE(m_window.isOpen());  // deferred until events run
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_window.isOpen());
    EXPECT_EQ(filterAsked, 1);
    EXPECT_EQ(closed, 1);
}

// QApplication::exec must return by itself once both windows are closed, the second 20 ms after
// the first, so the loop has to keep running past the first close. The safety timer quits after
// ten seconds and marks the run, turning a hang into a failure.
TEST_F(UiTest, EventLoopEndsOnceNoWindowIsOpen) {
    Window second(gbk(u8" 失 败"), 197, 250, "second");
    m_window.show();
    second.show();
    bool timedOut = false;
    QTimer::singleShot(0, m_window.widget(), [&] { m_window.requestClose(); });
    QTimer::singleShot(20, second.widget(), [&] { second.requestClose(); });
    QTimer safety;  // ends a loop that would otherwise run forever
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, &safety, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    safety.start(10000);
    QApplication::exec();
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(second.isOpen());
}

// The box's text is CR LF lines however they came in: set in code, typed with Return, or pasted
// with bare LF or CR ends. The three CR LF of the set text give four blocks, the last one empty.
TEST_F(UiTest, MultiLineBoxHoldsCrLfLinesHoweverEntered) {
    EditBox box(m_window, {16, 24, 160, 200}, EditKind::MultiLineScrolling, {}, "box");
    auto* edit = find<QPlainTextEdit>("box");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    int changes = 0;
    box.onTextChanged([&] { ++changes; });

    const std::string lines = gbk(u8"百度\r\n\r\nb\r\n");
    box.setText(lines);
    EXPECT_EQ(edit->document()->blockCount(), 4);  // shown as lines, not as CR characters
    EXPECT_EQ(box.text(), lines);
    EXPECT_GT(changes, 0);

    box.setText({});
    // Key clicks reach the edit only while its window is shown and it has focus.
    m_window.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("c"));
    EXPECT_EQ(box.text(), "ab\r\nc");

    // Pasted lines with bare LF or CR ends read back with CR LF as well.
    box.setText({});
    QApplication::clipboard()->setText(QStringLiteral("x\ny\rz\r\n"));
    edit->paste();
    EXPECT_EQ(box.text(), "x\r\ny\r\nz\r\n");
}

// Typed characters other than ASCII digits and "-" are dropped, so "1a2 .-3x" gives "12-3", while
// Backspace still edits. Text pasted with Ctrl+V passes unfiltered.
TEST_F(UiTest, DigitsAndMinusFilterStopsTypingButNotPasting) {
    EditBox box(m_window, {312, 424, 48, 20}, EditKind::SingleLineCentred, "1000", "delay");
    box.setDigitsAndMinusFilter();
    auto* edit = find<QLineEdit>("delay");
    ASSERT_NE(edit, nullptr);
    // Only the centring bit is compared; other alignment flags may be set as well.
    EXPECT_EQ(edit->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(box.text(), "1000");

    box.setText({});
    m_window.show();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("1a2 .-3x"));
    EXPECT_EQ(box.text(), "12-3");
    QTest::keyClick(edit, Qt::Key_Backspace);  // editing keys still work
    EXPECT_EQ(box.text(), "12-");

    box.setText({});
    QApplication::clipboard()->setText(QStringLiteral("1500.9abc"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box.text(), "1500.9abc");
}

// Text an input method commits arrives without key presses; the filter must see it too.
TEST_F(UiTest, DigitsAndMinusFilterKeepsOnlyDigitsAndMinusOfCommittedText) {
    EditBox box(m_window, {312, 424, 48, 20}, EditKind::SingleLineCentred, {}, "delay");
    box.setDigitsAndMinusFilter();
    auto* edit = find<QLineEdit>("delay");
    ASSERT_NE(edit, nullptr);
    m_window.show();
    edit->setFocus();
    // Each commit is appended to "7". Letters, Chinese, full-width digits, blanks, points, commas
    // and plus are dropped, so "12a三-4" keeps "12-4".
    const std::vector<std::pair<QString, std::string>> cases = {
        {QStringLiteral("1500"), "1500"},
        {QString::fromUtf8("12a三-4"), "12-4"},
        {QString::fromUtf8("一千"), ""},
        {QString::fromUtf8("１２"), ""},  // full-width digits are no more typed than by keys
        {QStringLiteral(" .,+"), ""},
    };
    for (const auto& [committed, kept] : cases) {
        SCOPED_TRACE(committed.toStdString());
        box.setText("7");
        // An event with only a commit string, sent straight to the edit, as an input method
        // delivers text without key presses.
        QInputMethodEvent event;
        event.setCommitString(committed);
        QCoreApplication::sendEvent(edit, &event);
        EXPECT_EQ(box.text(), "7" + kept);
    }
}

// Geometry is the rectangle given, in the window's coordinates. The check box starts ticked and a
// click toggles it, and the link runs its handler on a left click only.
TEST_F(UiTest, LabelsChecksAndLinksCarryGbkTexts) {
    Label label(m_window, {16, 0, 88, 24}, gbk(u8"请输入关键词："), "label");
    CheckBox check(m_window, {24, 312, 60, 24}, gbk(u8"  百度"), true, "check");
    LinkLabel link(m_window, {16, 248, 160, 20}, {}, "link");
    int pressed = 0;
    link.onPressed([&] { ++pressed; });

    EXPECT_EQ(label.text(), gbk(u8"请输入关键词："));
    EXPECT_EQ(find<QLabel>("label")->geometry(), QRect(16, 0, 88, 24));
    EXPECT_EQ(find<QAbstractButton>("check")->text(), QString::fromUtf8(u8"  百度"));
    EXPECT_TRUE(check.isTicked());
    find<QAbstractButton>("check")->click();
    EXPECT_FALSE(check.isTicked());

    link.setText(gbk(u8"失败：2"));
    EXPECT_EQ(link.text(), gbk(u8"失败：2"));
    m_window.show();
    QTest::mouseClick(find<QLabel>("link"), Qt::RightButton);
    EXPECT_EQ(pressed, 0);
    QTest::mouseClick(find<QLabel>("link"), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
}

// The handler throws, yet click() returns normally and the count shows the handler ran, so the
// exception stops in the control layer.
TEST_F(UiTest, ButtonHandlerExceptionStopsAtTheLayer) {
    Button button(m_window, {0, 0, 80, 24}, gbk(u8"开始挖掘"), "button");
    int pressed = 0;
    button.onPressed([&] {
        ++pressed;
        throw std::runtime_error("handler fault");
    });
    find<QAbstractButton>("button")->click();
    EXPECT_EQ(pressed, 1);
}

// The view is set up as a report: no grid, one cell selected at a time, a header that cannot be
// clicked, no sorting and no row numbers. Widths and header alignment come from the column list.
// Cells go in and out as GBK while the model shows UTF-16.
TEST_F(UiTest, ReportListLooksLikeAReportViewAndHoldsGbkCells) {
    ReportList list(m_window, {200, 16, 400, 400},
                    {{gbk(u8" 编号"), 45, Align::Left}, {gbk(u8"来源"), 100, Align::Centre}},
                    "list");
    auto* view = find<QTableView>("list");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), QRect(200, 16, 400, 400));
    EXPECT_FALSE(view->showGrid());
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectItems);
    EXPECT_FALSE(view->horizontalHeader()->sectionsClickable());
    EXPECT_FALSE(view->isSortingEnabled());
    EXPECT_FALSE(view->verticalHeader()->isVisible());
    EXPECT_EQ(view->columnWidth(0), 45);
    EXPECT_EQ(view->columnWidth(1), 100);
    QAbstractItemModel* model = view->model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8(u8" 编号"));
    // Only horizontal bits are compared; the role may carry vertical ones too.
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt() &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);

    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.columnCount(), 2);
    list.appendRow();
    list.appendRow();
    list.setCell(1, 1, gbk(u8"百度相关：手机"));
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.cellText(1, 1), gbk(u8"百度相关：手机"));
    EXPECT_EQ(list.cellText(1, 0), "");
    EXPECT_EQ(model->data(model->index(1, 1)).toString(), QString::fromUtf8(u8"百度相关：手机"));
    EXPECT_EQ(
        model->data(model->index(1, 0), Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
        Qt::AlignLeft);

    // Out of range: nothing is written, nothing is read.
    list.setCell(2, 0, "x");
    list.setCell(0, 2, "x");
    list.setCell(-1, 0, "x");
    EXPECT_EQ(list.cellText(2, 0), "");
    EXPECT_EQ(list.cellText(0, -1), "");
    EXPECT_EQ(list.rowCount(), 2);
}

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Counts, then lets the event through: the base filter returns false, so the widget still
    // paints.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// A run at delay 0: a row, a label and the title change, then pending events run, faster than
// the frame clock ticks. The window draws once a frame at most, while the list holds every row
// the moment it is appended; the last state is on screen one frame after the last change.
TEST_F(UiTest, ChangesFasterThanTheFrameClockAreDrawnOnceAFrameWithEveryRowHeld) {
    std::int64_t now = 0;
    // The window reads time from this clock, so frames follow the test's counter, which moves 1 ms
    // per row and a frame period at the end.
    m_window.setFrameClock([&now] { return now; });
    ReportList list(m_window, {200, 16, 400, 400}, {{"n", 45, Align::Left}}, "list");
    Label label(m_window, {16, 0, 88, 24}, "", "progress");
    m_window.show();
    ToolkitEventPump pump;
    now = 1000;
    // Lets the window draw its first frame before the counters are installed, so they count the
    // run alone.
    pump.delayWithEvents(2 * Window::kFrameMs);  // the window's first drawing
    auto* view = find<QTableView>("list");
    ASSERT_NE(view, nullptr);
    PaintCounter tablePaints(view->viewport());
    PaintCounter labelPaints(find<QLabel>("progress"));
    int announcements = 0;
    // Counts the model's announcements of inserted rows. These come in batches, while
    // list.rowCount grows at once, as the asserts in the loop check.
    QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, view,
                     [&] { ++announcements; });

    const int rows = 1000;  // one per millisecond: 33 rows a frame
    for (int i = 1; i <= rows; ++i) {
        list.appendRow();
        list.setCell(i - 1, 0, std::to_string(i));
        label.setText(std::to_string(i));
        m_window.setTitle(std::to_string(i));
        ASSERT_EQ(list.rowCount(), i);
        ASSERT_EQ(list.cellText(i - 1, 0), std::to_string(i));
        ASSERT_EQ(m_window.title(), std::to_string(i));
        pump.processPendingEvents();
        ++now;
    }
    // The run spans rows milliseconds of the clock, so rows / kFrameMs frame periods pass; two
    // more allow for a partial frame at each end.
    const int framesAtMost = rows / Window::kFrameMs + 2;
    EXPECT_LE(tablePaints.paints, framesAtMost);
    EXPECT_LE(labelPaints.paints, framesAtMost);
    EXPECT_LE(announcements, framesAtMost);
    EXPECT_GE(tablePaints.paints, 10);  // the list is still drawn during the run
    EXPECT_GE(labelPaints.paints, 10);

    // One more frame period and two frames of waiting let the last batch be announced and drawn.
    now += Window::kFrameMs;
    pump.delayWithEvents(2 * Window::kFrameMs);
    EXPECT_EQ(view->model()->rowCount(), rows);
    EXPECT_EQ(label.text(), std::to_string(rows));
    EXPECT_EQ(m_window.widget()->windowTitle(), QString::number(rows));
    // Changes to rows the view already knows are drawn too: the last one, which the view has
    // followed into sight.
    const int paintsBefore = tablePaints.paints;
    list.setCell(rows - 1, 0, "changed");
    now += Window::kFrameMs;
    pump.delayWithEvents(2 * Window::kFrameMs);
    EXPECT_EQ(view->model()->data(view->model()->index(rows - 1, 0)).toString(), u"changed");
    EXPECT_GT(tablePaints.paints, paintsBefore);
}

// The list draws at most the first 1,000 characters of a cell, cut between characters, then
// "…"; the cell itself keeps every byte.
TEST_F(UiTest, ReportListDrawsTheStartOfAHugeCellAndKeepsEveryByte) {
    ReportList list(m_window, {200, 16, 400, 400}, {{"c", 100, Align::Left}}, "list");
    const std::string han = gbk(u8"汉");
    auto repeat = [](const std::string& unit, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += unit;
        return out;
    };
    struct Case {
        const char* name;
        std::string cell;
        QString drawn;
    };
    const QString a999 = QString(999, u'a');
    const QString ellipsis(QChar(u'\u2026'));
    // Worked numbers: "4 MiB" repeats a two-byte character 2u << 20 = 2,097,152 times, 4,194,304
    // bytes. In "lead byte last" the unpaired byte is the thousandth character, drawn as U+FFFD,
    // and no "…" follows because nothing is cut.
    const Case cases[] = {
        {"1000 ASCII", repeat("a", 1000), QString(1000, u'a')},
        {"1001 ASCII", repeat("a", 1001), QString(1000, u'a') + ellipsis},
        {"1000 Chinese", repeat(han, 1000), QString(1000, u'汉')},
        {"1001 Chinese", repeat(han, 1001), QString(1000, u'汉') + ellipsis},
        // The thousandth character is a two-byte one: it is drawn whole.
        {"cut after a pair", repeat("a", 999) + han + "b", a999 + u'汉' + ellipsis},
        {"lead byte last", repeat("a", 999) + "\xB0", a999 + QString::fromUtf8(u8"\uFFFD")},
        {"4 MiB", repeat(han, 2u << 20), QString(1000, u'汉') + ellipsis},
    };
    QAbstractItemModel* model = find<QTableView>("list")->model();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        list.appendRow();
        const int row = static_cast<int>(i);
        list.setCell(row, 0, cases[i].cell);
        EXPECT_EQ(list.cellText(row, 0), cases[i].cell);
        // cellView spans all the stored bytes, the full 4 MiB in the last case.
        EXPECT_EQ(list.cellView(row, 0).size(), cases[i].cell.size());
        EXPECT_EQ(model->data(model->index(row, 0)).toString(), cases[i].drawn);
    }
}

// A zero or negative delay returns at once without running events. A positive one runs events
// until its whole time has passed, unless cancelDelays ends it. processPendingEvents runs what is
// queued and returns.
TEST(EventPumpTest, DelayWaitsItsFullTimeWhileEventsRunAndZeroDoesNotWait) {
    testing::ensureApplication();
    ToolkitEventPump pump;
    int posted = 0;
    QObject context;

    // Queued, so it runs only when events are processed.
    QMetaObject::invokeMethod(
        &context, [&] { ++posted; }, Qt::QueuedConnection);
    pump.delayWithEvents(0);
    pump.delayWithEvents(-5);
    EXPECT_EQ(posted, 0);  // no events ran

    QElapsedTimer clock;
    clock.start();
    pump.delayWithEvents(40);
    EXPECT_GE(clock.elapsed(), 40);
    EXPECT_EQ(posted, 1);

    // Only a quit ends a wait early.
    QTimer::singleShot(10, &context, [&] { pump.cancelDelays(); });
    clock.restart();
    pump.delayWithEvents(20000);
    // The bound is wide for slow machines; a wait that ran its course would take 20 seconds.
    EXPECT_LT(clock.elapsed(), 5000);

    QMetaObject::invokeMethod(
        &context, [&] { ++posted; }, Qt::QueuedConnection);
    pump.processPendingEvents();
    EXPECT_EQ(posted, 2);
}

// message shows a box with the fixed title "提示：", no parent and application modality, and returns
// true for Ok and false for Cancel. answer queues a zero timer before the call. The timer fires
// inside the box's own event loop, records what the active modal box shows and presses the given
// button.
TEST(DialogsTest, MessageBoxHasTheProgramTitleNoOwnerAndBlocksEveryWindow) {
    testing::ensureApplication();
    struct Seen {
        QString title, text;
        // Starts true so that a box the timer never found fails the no-parent check.
        bool hasParent = true;
        Qt::WindowModality modality = Qt::NonModal;
        QMessageBox::StandardButtons buttons;
    };
    ToolkitDialogs dialogs;
    auto answer = [](Seen& seen, QMessageBox::StandardButton press) {
        QTimer::singleShot(0, qApp, [&seen, press] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            seen = {box->windowTitle(), box->text(), box->parentWidget() != nullptr,
                    box->windowModality(), box->standardButtons()};
            box->button(press)->click();
        });
    };

    Seen ok;
    answer(ok, QMessageBox::Ok);
    EXPECT_TRUE(dialogs.message(gbk(u8"   挖掘完毕")));
    EXPECT_EQ(ok.title, QString::fromUtf8(u8"提示："));
    EXPECT_EQ(ok.text, QString::fromUtf8(u8"   挖掘完毕"));
    EXPECT_FALSE(ok.hasParent);
    EXPECT_EQ(ok.modality, Qt::ApplicationModal);
    EXPECT_EQ(ok.buttons, QMessageBox::Ok);

    Seen cancel;
    answer(cancel, QMessageBox::Cancel);
    EXPECT_FALSE(dialogs.message(gbk(u8"退出？"), Buttons::OkCancel));
    EXPECT_EQ(cancel.buttons, QMessageBox::Ok | QMessageBox::Cancel);
}

// An exception out of a handler that ran in a wait's step leaves no filter behind: the input it
// held back and every later input reach the window at the next event point.
TEST(FetchWaitTest, StepLeftByAnException_StillHandsInputOn) {
    testing::ensureApplication();
    QLineEdit box;
    box.show();
    box.setFocus();
    QCoreApplication::processEvents();
    // Throws out of its event handler, as a faulty handler would during a wait step.
    struct Thrower final : QObject {
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User) throw std::runtime_error("handler fault");
            return QObject::event(e);
        }
    } thrower;
    // Posts a key press to the box's QWindow, the route platform input takes, so it meets whatever
    // filter a step installs.
    auto type = [&](QChar c) {
        QCoreApplication::postEvent(box.windowHandle(), new QKeyEvent(QEvent::KeyPress, Qt::Key_A,
                                                                      Qt::NoModifier, QString(c)));
    };
    FetchWait wait;

    type(u'a');
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // The step runs the posted events: the key press is held back and the User event throws out of
    // the step.
    EXPECT_THROW(wait.step(), std::runtime_error);
    EXPECT_EQ(box.text(), QString()) << "held back during the step";
    // The next ordinary event processing delivers the held "a", so no filter was left installed.
    QCoreApplication::processEvents();
    EXPECT_EQ(box.text(), QStringLiteral("a")) << "handed on at the next event point";
    type(u'b');
    QCoreApplication::processEvents();
    EXPECT_EQ(box.text(), QStringLiteral("ab"));

    // The next step holds input back again, as before.
    type(u'c');
    wait.step();
    EXPECT_EQ(box.text(), QStringLiteral("ab"));
    QCoreApplication::processEvents();
    EXPECT_EQ(box.text(), QStringLiteral("abc"));
}

}  // namespace
}  // namespace sowmere::ui
