#include "ui/Widgets.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <exception>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "ui/QtText.h"

namespace sowmere::ui {
namespace {

// The frame of a top-level window on the desktop the layout was drawn for: the client area is the
// outer size less this.
constexpr int kFrameWidth = 6;
constexpr int kFrameHeight = 26;

// Handlers are the program's own code; an exception must never travel through the toolkit's
// event dispatch, so one that escapes a handler ends here.
void callHandler(const std::function<void()>& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (const std::exception& e) {
        qCritical("unhandled exception in an event handler: %s", e.what());
    } catch (...) {
        qCritical("unhandled exception in an event handler");
    }
}

void place(QWidget* widget, const Geometry& geometry, std::string_view objectName) {
    widget->setGeometry(geometry.x, geometry.y, geometry.width, geometry.height);
    if (!objectName.empty()) widget->setObjectName(nameToQt(objectName));
}

// "\r\n" held by the program is one line break in the toolkit; a lone CR or LF also breaks the
// line on screen, as it would when pasted.
QString linesToQt(std::string_view gbk) {
    QString string = toQt(gbk);
    string.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return string;
}

text::Text linesFromQt(QString string) {
    string.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    return fromQt(string);
}

class TopLevelWidget final : public QWidget {
public:
    std::function<bool()> closeFilter;
    std::function<void()> closedHandler;
    bool closingByProgram = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!closingByProgram && closeFilter) {
            bool allow = true;
            try {
                allow = closeFilter();
            } catch (...) {
                allow = true;
            }
            if (!allow) {
                event->ignore();
                return;
            }
        }
        closingByProgram = false;
        closing = true;
        event->accept();
        QWidget::closeEvent(event);
    }

    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        if (closing) {
            closing = false;
            callHandler(closedHandler);
        }
    }

private:
    bool closing = false;
};

// Printable keys other than digits and "-" are swallowed; pasting goes through untouched.
class DigitsAndMinusFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QString typed = key->text();
            if (!typed.isEmpty() && !(key->modifiers() & Qt::ControlModifier)) {
                for (const QChar c : typed) {
                    if (c.isPrint() && !(c >= u'0' && c <= u'9') && c != u'-') return true;
                }
            }
        } else if (event->type() == QEvent::InputMethod) {
            // An input method commits text without key presses; only its digits and minus
            // signs get through, and what it is still composing is not the box's text.
            auto* input = static_cast<QInputMethodEvent*>(event);
            QString kept;
            for (const QChar c : input->commitString()) {
                if ((c >= u'0' && c <= u'9') || c == u'-') kept += c;
            }
            if (kept != input->commitString())
                input->setCommitString(kept, input->replacementStart(), input->replacementLength());
        }
        return QObject::eventFilter(watched, event);
    }
};

class LinkWidget final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> pressedHandler;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            callHandler(pressedHandler);
            return;
        }
        QLabel::mousePressEvent(event);
    }
};

// Paces what one top-level window draws. The toolkit asks a window to draw with an update
// request each time anything in it changes; during a run that is several times per row, and
// every drawing wakes the display connection. The pacer lets a request through when the last
// frame is at least one frame interval old and otherwise holds it for the frame timer, so the
// window is drawn at most once an interval and never later than one interval after a change.
// What the window's lists have to announce to their views is announced on the same frames.
// Input, timers and the close request are not held: only drawing waits.
class FramePacer final : public QObject {
public:
    explicit FramePacer(QWidget* window) : m_window(window) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (due()) {
                frame();
            } else {
                arm();
            }
        });
        // Every round of event processing looks whether a held frame has come due, so that a
        // run letting events run between its steps is drawn on time without waiting for the
        // timer.
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
                if (m_timer.isActive() && due()) frame();
            });
        }
        window->installEventFilter(this);
    }

    void setClock(std::function<std::int64_t()> nowMs) { m_now = std::move(nowMs); }

    // Something shown has changed without an update request of its own.
    void requestFrame() {
        if (!m_timer.isActive()) arm();
    }

    // Called at every frame, before drawing, for as long as `owner` lives.
    void addFlush(QObject* owner, std::function<void()> flush) {
        m_flushes.emplace_back(owner, std::move(flush));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || event->type() != QEvent::UpdateRequest || m_inFrame) {
            return QObject::eventFilter(watched, event);
        }
        if (due()) {
            frame();
        } else {
            arm();
        }
        return true;
    }

private:
    std::int64_t now() const {
        if (m_now) return m_now();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool due() const { return !m_drawn || now() - m_lastFrame >= Window::kFrameMs; }

    void arm() {
        const std::int64_t wait = m_drawn ? Window::kFrameMs - (now() - m_lastFrame) : 0;
        m_timer.start(static_cast<int>(std::clamp<std::int64_t>(wait, 0, Window::kFrameMs)));
    }

    void frame() {
        m_timer.stop();
        m_drawn = true;
        m_lastFrame = now();
        std::erase_if(m_flushes, [](const auto& f) { return f.first.isNull(); });
        for (const auto& f : m_flushes) f.second();
        // One drawing for everything held, the announcements just made included. It is sent
        // even to a hidden window: handling it is what lets the toolkit ask again later.
        QCoreApplication::removePostedEvents(m_window, QEvent::UpdateRequest);
        m_inFrame = true;
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_window, &request);
        m_inFrame = false;
    }

    QWidget* m_window;
    QTimer m_timer;
    std::function<std::int64_t()> m_now;
    std::int64_t m_lastFrame = 0;
    bool m_drawn = false;
    bool m_inFrame = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_flushes;
};

// At most `limit` GBK characters of `gbk` (a lead byte with the byte after it is one), for
// drawing; true when something was left out.
bool cutForDisplay(std::string_view& gbk, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t characters = 0; characters < limit; ++characters) {
        if (at >= gbk.size()) return false;
        at += static_cast<unsigned char>(gbk[at]) >= 0x80 && at + 1 < gbk.size() ? 2 : 1;
    }
    if (at >= gbk.size()) return false;
    gbk = gbk.substr(0, at);
    return true;
}

// The rows of a report list: GBK texts, kept in chunks so that a million rows grow without
// moving the earlier ones; toolkit strings are made only for the cells being drawn.
class ReportModel final : public QAbstractTableModel {
public:
    explicit ReportModel(std::vector<Column> columns) : m_columns(std::move(columns)) {}

    // What the view knows: the rows announced so far. The rows themselves are held at once;
    // the view hears of new rows and changed cells on the window's next frame.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_shownRows;
    }
    int heldRows() const { return m_rows; }

    // A caller other than the view may ask for a row not announced yet: it is announced first.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        if (!parent.isValid() && row >= m_shownRows && row < m_rows) {
            const_cast<ReportModel*>(this)->announce();
        }
        return QAbstractTableModel::index(row, column, parent);
    }

    void setPacer(FramePacer* pacer) {
        m_pacer = pacer;
        pacer->addFlush(this, [this] { announce(); });
    }

    // Tells the view of the rows appended and the cells changed since the last frame.
    void announce() {
        if (m_shownRows < m_rows) {
            beginInsertRows({}, m_shownRows, m_rows - 1);
            m_shownRows = m_rows;
            endInsertRows();
        }
        if (m_changedFirst <= m_changedLast) {
            const int first = m_changedFirst;
            const int last = m_changedLast;
            m_changedFirst = INT_MAX;
            m_changedLast = -1;
            emit dataChanged(index(first, 0), index(last, columnCount() - 1));
        }
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole) {
            std::string_view shown = cell(index.row(), index.column());
            if (!cutForDisplay(shown, ReportList::kShownCharacters)) return toQt(shown);
            return QString(toQt(shown) + QChar(u'\u2026'));
        }
        if (role == Qt::TextAlignmentRole) return alignment(index.column());
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 ||
            section >= static_cast<int>(m_columns.size())) {
            return {};
        }
        if (role == Qt::DisplayRole) return toQt(m_columns[section].gbkTitle);
        if (role == Qt::TextAlignmentRole) return alignment(section);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    void appendRow() {
        m_cells.resize(m_cells.size() + m_columns.size());
        ++m_rows;
        changed();
    }

    bool valid(int row, int column) const {
        return row >= 0 && row < m_rows && column >= 0 &&
               column < static_cast<int>(m_columns.size());
    }

    std::string_view cell(int row, int column) const {
        if (!valid(row, column)) return {};
        return m_cells[static_cast<std::size_t>(row) * m_columns.size() +
                       static_cast<std::size_t>(column)];
    }

    void setCell(int row, int column, std::string_view gbk) {
        if (!valid(row, column)) return;
        m_cells[static_cast<std::size_t>(row) * m_columns.size() + static_cast<std::size_t>(column)]
            .assign(gbk);
        if (row < m_shownRows) {
            m_changedFirst = std::min(m_changedFirst, row);
            m_changedLast = std::max(m_changedLast, row);
        }
        changed();
    }

    const std::vector<Column>& columns() const { return m_columns; }

private:
    QVariant alignment(int column) const {
        const Qt::Alignment align = m_columns[column].align == Align::Centre
                                        ? Qt::AlignHCenter | Qt::AlignVCenter
                                        : Qt::AlignLeft | Qt::AlignVCenter;
        return QVariant(static_cast<int>(align));
    }

    void changed() {
        if (m_pacer != nullptr) {
            m_pacer->requestFrame();
        } else {
            announce();
        }
    }

    std::vector<Column> m_columns;
    std::deque<text::Text> m_cells;  // row-major
    int m_rows = 0;
    int m_shownRows = 0;
    int m_changedFirst = INT_MAX;  // rows the view knows whose cells changed since the last frame
    int m_changedLast = -1;
    FramePacer* m_pacer = nullptr;
};

// The program's icon, drawn once: every top-level window carries it. Kept to the end of the
// process, so that it never outlives the toolkit's application in a static destructor.
const QIcon& programIcon() {
    static const QIcon* const icon = [] {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x1F, 0x5F, 0xA8));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(22);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("S"));
        painter.end();
        return new QIcon(pixmap);
    }();
    return *icon;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// Every fetched page passes through a few buffers of hundreds of KB (the body, its GBK form).
// The C library's allocator would map each of these fresh from the system and give it back when
// freed, so that every page paid a page fault for each 4 KB it wrote, which cost more than all
// the program's own work on the page. Buffers below 4 MiB therefore come from the heap, and up
// to 16 MiB of freed heap is kept for the next page; a bigger body (up to the 64 MiB cap) is
// still mapped and returned on its own.
void keepPageBuffers() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace

struct Application::Impl {
    QApplication application;
    Impl(int& argc, char** argv) : application(argc, argv) {}
};

Application::Application(int& argc, char** argv) {
    keepPageBuffers();
    m_impl = std::make_unique<Impl>(argc, argv);
}
Application::~Application() = default;

int Application::exec() { return QApplication::exec(); }

std::string Application::programDirectory() {
    return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

// ---------------------------------------------------------------------------------------------

struct Window::Impl {
    TopLevelWidget widget;
    // Held here and given to the window on its frames: the title goes to the display system
    // at each change otherwise.
    Text title;
    bool titleShown = true;
    FramePacer pacer{&widget};
};

Window::Window(std::string_view gbkTitle, int outerWidth, int outerHeight,
               std::string_view objectName)
    : m_impl(std::make_unique<Impl>()) {
    QWidget& w = m_impl->widget;
    w.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                     Qt::WindowCloseButtonHint);
    w.setWindowIcon(programIcon());
    w.setFixedSize(outerWidth - kFrameWidth, outerHeight - kFrameHeight);
    w.setWindowTitle(toQt(gbkTitle));
    m_impl->title = Text(gbkTitle);
    if (!objectName.empty()) w.setObjectName(nameToQt(objectName));
    Impl* impl = m_impl.get();
    impl->pacer.addFlush(&impl->widget, [impl] {
        if (impl->titleShown) return;
        impl->titleShown = true;
        impl->widget.setWindowTitle(toQt(impl->title));
    });
}

Window::~Window() = default;

void Window::setTitle(std::string_view gbkTitle) {
    if (m_impl->title == gbkTitle) return;
    m_impl->title = Text(gbkTitle);
    m_impl->titleShown = false;
    m_impl->pacer.requestFrame();
}
Text Window::title() const { return m_impl->title; }

void Window::setFrameClock(std::function<std::int64_t()> nowMs) {
    m_impl->pacer.setClock(std::move(nowMs));
}

void Window::show() {
    m_impl->widget.show();
    m_impl->widget.raise();
    m_impl->widget.activateWindow();
}

void Window::requestClose() {
    TopLevelWidget* widget = &m_impl->widget;
    QMetaObject::invokeMethod(
        widget,
        [widget] {
            widget->closingByProgram = true;
            widget->close();
        },
        Qt::QueuedConnection);
}

bool Window::isOpen() const { return m_impl->widget.isVisible(); }

void Window::bringToFront() {
    QWidget& w = m_impl->widget;
    if (w.isMinimized()) w.showNormal();
    w.show();
    w.raise();
    w.activateWindow();
}

void Window::setCloseFilter(std::function<bool()> allowClose) {
    m_impl->widget.closeFilter = std::move(allowClose);
}

void Window::onClosed(std::function<void()> handler) {
    m_impl->widget.closedHandler = std::move(handler);
}

QWidget* Window::widget() const { return &m_impl->widget; }

// ---------------------------------------------------------------------------------------------

struct Label::Impl {
    QLabel* label;
};

Label::Label(Window& window, Geometry geometry, std::string_view gbkText,
             std::string_view objectName)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->label = new QLabel(window.widget());
    m_impl->label->setTextFormat(Qt::PlainText);
    m_impl->label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_impl->label->setText(toQt(gbkText));
    place(m_impl->label, geometry, objectName);
}
Label::~Label() = default;
void Label::setText(std::string_view gbkText) { m_impl->label->setText(toQt(gbkText)); }
Text Label::text() const { return fromQt(m_impl->label->text()); }

// ---------------------------------------------------------------------------------------------

struct Frame::Impl {
    QFrame* frame;
};

Frame::Frame(Window& window, Geometry geometry, std::string_view objectName)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->frame = new QFrame(window.widget());
    m_impl->frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_impl->frame->setLineWidth(1);
    place(m_impl->frame, geometry, objectName);
    m_impl->frame->lower();  // behind the controls it frames
}
Frame::~Frame() = default;

// ---------------------------------------------------------------------------------------------

struct EditBox::Impl {
    QLineEdit* line = nullptr;
    QPlainTextEdit* lines = nullptr;
    QWidget* widget = nullptr;
};

EditBox::EditBox(Window& window, Geometry geometry, EditKind kind, std::string_view gbkText,
                 std::string_view objectName)
    : m_impl(std::make_unique<Impl>()) {
    if (kind == EditKind::MultiLineScrolling || kind == EditKind::MultiLinePlain) {
        auto* box = new QPlainTextEdit(window.widget());
        box->setVerticalScrollBarPolicy(
            kind == EditKind::MultiLineScrolling ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->setPlainText(linesToQt(gbkText));
        m_impl->lines = box;
        m_impl->widget = box;
    } else {
        auto* box = new QLineEdit(window.widget());
        if (kind == EditKind::SingleLineCentred) box->setAlignment(Qt::AlignCenter);
        if (kind == EditKind::Password) {
            box->setEchoMode(QLineEdit::Password);
            // The mask is "*" whatever the style would draw.
            box->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
        }
        box->setText(toQt(gbkText));
        m_impl->line = box;
        m_impl->widget = box;
    }
    place(m_impl->widget, geometry, objectName);
}

EditBox::~EditBox() = default;

Text EditBox::text() const {
    if (m_impl->lines) return linesFromQt(m_impl->lines->toPlainText());
    return fromQt(m_impl->line->text());
}

void EditBox::setText(std::string_view gbkText) {
    if (m_impl->lines) {
        m_impl->lines->setPlainText(linesToQt(gbkText));
    } else {
        m_impl->line->setText(toQt(gbkText));
    }
}

void EditBox::setDigitsAndMinusFilter() {
    m_impl->widget->installEventFilter(new DigitsAndMinusFilter(m_impl->widget));
}

void EditBox::onTextChanged(std::function<void()> handler) {
    auto call = [handler = std::move(handler)] { callHandler(handler); };
    if (m_impl->lines) {
        QObject::connect(m_impl->lines, &QPlainTextEdit::textChanged, m_impl->lines, call);
    } else {
        QObject::connect(m_impl->line, &QLineEdit::textChanged, m_impl->line, call);
    }
}

void EditBox::focus() { m_impl->widget->setFocus(Qt::OtherFocusReason); }
bool EditBox::hasFocus() const { return m_impl->widget->hasFocus(); }

// ---------------------------------------------------------------------------------------------

struct CheckBox::Impl {
    QCheckBox* box;
};

CheckBox::CheckBox(Window& window, Geometry geometry, std::string_view gbkCaption, bool ticked,
                   std::string_view objectName)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->box = new QCheckBox(toQt(gbkCaption), window.widget());
    m_impl->box->setChecked(ticked);
    place(m_impl->box, geometry, objectName);
}
CheckBox::~CheckBox() = default;
bool CheckBox::isTicked() const { return m_impl->box->isChecked(); }
void CheckBox::setTicked(bool ticked) { m_impl->box->setChecked(ticked); }

// ---------------------------------------------------------------------------------------------

struct Button::Impl {
    QPushButton* button;
};

Button::Button(Window& window, Geometry geometry, std::string_view gbkCaption,
               std::string_view objectName)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->button = new QPushButton(toQt(gbkCaption), window.widget());
    m_impl->button->setAutoDefault(false);
    place(m_impl->button, geometry, objectName);
}
Button::~Button() = default;

void Button::onPressed(std::function<void()> handler) {
    QObject::connect(m_impl->button, &QPushButton::clicked, m_impl->button,
                     [handler = std::move(handler)] { callHandler(handler); });
}

// ---------------------------------------------------------------------------------------------

struct LinkLabel::Impl {
    LinkWidget* link;
};

LinkLabel::LinkLabel(Window& window, Geometry geometry, std::string_view gbkCaption,
                     std::string_view objectName)
    : m_impl(std::make_unique<Impl>()) {
    auto* link = new LinkWidget(window.widget());
    link->setTextFormat(Qt::PlainText);
    link->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    link->setCursor(Qt::PointingHandCursor);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    link->setPalette(palette);
    link->setText(toQt(gbkCaption));
    m_impl->link = link;
    place(link, geometry, objectName);
}
LinkLabel::~LinkLabel() = default;
void LinkLabel::setText(std::string_view gbkText) { m_impl->link->setText(toQt(gbkText)); }
Text LinkLabel::text() const { return fromQt(m_impl->link->text()); }
void LinkLabel::onPressed(std::function<void()> handler) {
    m_impl->link->pressedHandler = std::move(handler);
}

// ---------------------------------------------------------------------------------------------

struct ReportList::Impl {
    QTableView* view = nullptr;
    ReportModel* model = nullptr;
};

ReportList::ReportList(Window& window, Geometry geometry, std::vector<Column> columns,
                       std::string_view objectName)
    : m_impl(std::make_unique<Impl>()) {
    auto* view = new QTableView(window.widget());
    auto* model = new ReportModel(std::move(columns));
    model->setParent(view);
    model->setPacer(&window.m_impl->pacer);
    view->setModel(model);
    view->setShowGrid(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    view->setWordWrap(false);
    view->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    view->setPalette(palette);

    QHeaderView* header = view->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < static_cast<int>(model->columns().size()); ++c) {
        view->setColumnWidth(c, model->columns()[c].width);
    }

    // A report list has no row headers; every row has the height of one line of text.
    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(view->fontMetrics().height() + 4);

    m_impl->view = view;
    m_impl->model = model;
    place(view, geometry, objectName);
}

ReportList::~ReportList() = default;

void ReportList::appendRow() { m_impl->model->appendRow(); }
int ReportList::rowCount() const { return m_impl->model->heldRows(); }
int ReportList::columnCount() const { return m_impl->model->columnCount(); }
void ReportList::setCell(int row, int column, std::string_view gbkText) {
    m_impl->model->setCell(row, column, gbkText);
}
Text ReportList::cellText(int row, int column) const {
    return Text(m_impl->model->cell(row, column));
}
std::string_view ReportList::cellView(int row, int column) const {
    return m_impl->model->cell(row, column);
}

}  // namespace sowmere::ui
