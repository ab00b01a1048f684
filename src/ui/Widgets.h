// The thin wrappers over the toolkit's controls: the application, windows, labels, boxes, lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/Text.h"

class QWidget;

namespace sowmere::ui {

using text::Text;

// Every text crossing this interface is GBK; object names are UTF-8 (tests find controls by
// them). Positions and sizes are pixels of the window's client area.
struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The toolkit application; one per process, created before the first window.
class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    // Runs the event loop until no window of the program is open any more.
    int exec();
    // The directory that holds the program file (platform file-name encoding).
    static std::string programDirectory();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A top-level window, not modal, without owner, not resizable, carrying the program's icon.
class Window {
public:
    Window(std::string_view gbkTitle, int outerWidth, int outerHeight, std::string_view objectName);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void setTitle(std::string_view gbkTitle);
    Text title() const;
    void show();
    // Deferred: the window closes the next time pending events run.
    void requestClose();
    bool isOpen() const;
    void bringToFront();
    // Asked when the user closes the window (not for requestClose); false keeps it open.
    void setCloseFilter(std::function<bool()> allowClose);
    // Called once the window has closed, by the user or by requestClose.
    void onClosed(std::function<void()> handler);

    // The window draws on its own clock: whatever changes, the title, the labels and the lists
    // are shown within one frame (kFrameMs) of the change, and drawn at most once a frame
    // however fast they change. The data behind them (title(), a list's rows and cells) is
    // current at once. The clock is the monotonic millisecond clock unless a test sets another.
    static constexpr int kFrameMs = 33;
    void setFrameClock(std::function<std::int64_t()> nowMs);

    QWidget* widget() const;

private:
    friend class ReportList;  // its rows are announced to the view on the window's frames
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class Label {
public:
    Label(Window& window, Geometry geometry, std::string_view gbkText,
          std::string_view objectName = {});
    ~Label();
    void setText(std::string_view gbkText);
    Text text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A thin-bordered box without text that frames an area.
class Frame {
public:
    Frame(Window& window, Geometry geometry, std::string_view objectName = {});
    ~Frame();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

enum class EditKind {
    SingleLine,
    SingleLineCentred,
    Password,            // shows "*" for every character
    MultiLineScrolling,  // vertical scroll bar
    MultiLinePlain,      // no scroll bars
};

// Multi-line boxes hold their lines with CR LF: text() reads "\r\n" between lines however they
// were typed or pasted, and setText shows CR LF-ended lines as lines.
class EditBox {
public:
    EditBox(Window& window, Geometry geometry, EditKind kind, std::string_view gbkText = {},
            std::string_view objectName = {});
    ~EditBox();
    Text text() const;
    void setText(std::string_view gbkText);
    // Typed printable characters other than "0"-"9" and "-", whether by keys or committed by an
    // input method, are ignored; pasting is not filtered.
    void setDigitsAndMinusFilter();
    void onTextChanged(std::function<void()> handler);
    // Enter or Return in a single-line box.
    void onEnter(std::function<void()> handler);
    void focus();
    bool hasFocus() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class CheckBox {
public:
    CheckBox(Window& window, Geometry geometry, std::string_view gbkCaption, bool ticked,
             std::string_view objectName = {});
    ~CheckBox();
    bool isTicked() const;
    void setTicked(bool ticked);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class Button {
public:
    Button(Window& window, Geometry geometry, std::string_view gbkCaption,
           std::string_view objectName = {});
    ~Button();
    void onPressed(std::function<void()> handler);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A hyperlink label that acts when the left mouse button is pressed on it.
class LinkLabel {
public:
    LinkLabel(Window& window, Geometry geometry, std::string_view gbkCaption,
              std::string_view objectName = {});
    ~LinkLabel();
    void setText(std::string_view gbkText);
    Text text() const;
    void onPressed(std::function<void()> handler);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

enum class Align { Left, Centre };

struct Column {
    Text gbkTitle;
    int width = 0;
    Align align = Align::Left;
};

// Rows first..last of a list, both included.
struct RowRange {
    int first = 0;
    int last = 0;
    bool operator==(const RowRange&) const = default;
};

// Puts a text (GBK) on the desktop's clipboard as plain text.
void copyToClipboard(std::string_view gbkText);

// A report-view list: column headers, cells selected without full-row highlight (several at
// once with Shift and Ctrl), no grid, header clicks doing nothing. Rows live in a model, not in
// one widget item per cell. A cell keeps every byte it is given; the list draws at most its
// first kShownCharacters characters followed by "…", so that a huge cell costs no more to draw
// than an ordinary one; its tooltip is its text up to the same bound, with the cell's length
// when that was cut. While the view is scrolled to its end it follows the rows being appended;
// scrolled anywhere else it stays there.
class ReportList {
public:
    ReportList(Window& window, Geometry geometry, std::vector<Column> columns,
               std::string_view objectName = {});
    ~ReportList();
    static constexpr std::size_t kShownCharacters = 1000;
    void appendRow();
    int rowCount() const;
    int columnCount() const;
    void setCell(int row, int column, std::string_view gbkText);
    Text cellText(int row, int column) const;
    // The held text of a cell without a copy; valid until the next change of the list.
    std::string_view cellView(int row, int column) const;
    // The rows holding a selected cell, as ascending ranges that neither touch nor overlap.
    std::vector<RowRange> selectedRows() const;
    // Replaces what the copy key (Ctrl+C) does in the list: by default it copies the current cell.
    void onCopy(std::function<void()> handler);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sowmere::ui
