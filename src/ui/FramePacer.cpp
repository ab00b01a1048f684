#include "ui/FramePacer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "ui/Widgets.h"

namespace sowmere::ui {

FramePacer::FramePacer(QWidget* window) : m_window(window) {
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

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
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

std::int64_t FramePacer::now() const {
    if (m_now) return m_now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool FramePacer::due() const { return !m_drawn || now() - m_lastFrame >= Window::kFrameMs; }

void FramePacer::arm() {
    const std::int64_t wait = m_drawn ? Window::kFrameMs - (now() - m_lastFrame) : 0;
    m_timer.start(static_cast<int>(std::clamp<std::int64_t>(wait, 0, Window::kFrameMs)));
}

void FramePacer::frame() {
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

}  // namespace sowmere::ui
