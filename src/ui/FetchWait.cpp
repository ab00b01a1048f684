#include "ui/FetchWait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <utility>
#include <vector>

namespace sowmere::ui {

namespace {

// Input from the user: held back during a wait. Window-system input reaches the program's
// top-level windows first, so taking it there keeps it from every widget inside; input-method
// text goes straight to the focused widget and is taken there. Enter, leave and hover only
// change what is drawn and go through.
bool isHeldBack(const QObject* receiver, const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
            return receiver->isWindowType();
        case QEvent::InputMethod:
            return true;
        default:
            return false;
    }
}

}  // namespace

struct FetchWait::Impl final : QObject {
    bool stepping = false;
    int loopLevel = 0;  // the event-loop level of the step; a message box runs above it
    std::vector<std::pair<QPointer<QObject>, QEvent*>> heldBack;

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!stepping || QThread::currentThread()->loopLevel() != loopLevel ||
            !isHeldBack(receiver, event))
            return false;
        heldBack.emplace_back(receiver, event->clone());
        return true;
    }

    ~Impl() override {
        for (auto& [receiver, event] : heldBack) delete event;
    }
};

FetchWait::FetchWait() : m_impl(std::make_unique<Impl>()) {}

FetchWait::~FetchWait() = default;

void FetchWait::step() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || m_impl->stepping) return;
    m_impl->stepping = true;
    m_impl->loopLevel = QThread::currentThread()->loopLevel();
    application->installEventFilter(m_impl.get());
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    application->removeEventFilter(m_impl.get());
    m_impl->stepping = false;
    // Queued again in their order, behind what is pending now: the next point where pending
    // events run hands them on (a later step holds them back once more).
    for (auto& [receiver, event] : std::exchange(m_impl->heldBack, {})) {
        if (receiver)
            QCoreApplication::postEvent(receiver, event);
        else
            delete event;
    }
}

}  // namespace sowmere::ui
