// Paces a top-level window's drawing: at most once a frame, and within a frame of a change.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QWidget;

namespace sowmere::ui {

// Paces what one top-level window draws. The toolkit asks a window to draw with an update
// request each time anything in it changes; during a run that is several times per row, and
// every drawing wakes the display connection. The pacer lets a request through when the last
// frame is at least one frame interval old and otherwise holds it for the frame timer, so the
// window is drawn at most once an interval and never later than one interval after a change.
// What the window's lists have to announce to their views is announced on the same frames.
// Input, timers and the close request are not held: only drawing waits.
class FramePacer final : public QObject {
public:
    explicit FramePacer(QWidget* window);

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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::int64_t now() const;
    bool due() const;
    void arm();
    void frame();

    QWidget* m_window;
    QTimer m_timer;
    std::function<std::int64_t()> m_now;
    std::int64_t m_lastFrame = 0;
    bool m_drawn = false;
    bool m_inFrame = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_flushes;
};

}  // namespace sowmere::ui
