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
    // However the step ends (an exception from a handler that ran in it included), the filter
    // comes off and the input it held back is queued again; a filter left behind would swallow
    // every later input at this loop level.
    struct Stepping {
        QCoreApplication* application;
        Impl& impl;
        Stepping(QCoreApplication* a, Impl& i) : application(a), impl(i) {
            impl.stepping = true;
            impl.loopLevel = QThread::currentThread()->loopLevel();
            application->installEventFilter(&impl);
        }
        ~Stepping() {
            application->removeEventFilter(&impl);
            impl.stepping = false;
            // Queued again in their order, behind what is pending now: the next point where
            // pending events run hands them on (a later step holds them back once more).
            for (auto& [receiver, event] : std::exchange(impl.heldBack, {})) {
                if (receiver)
                    QCoreApplication::postEvent(receiver, event);
                else
                    delete event;
            }
        }
        Stepping(const Stepping&) = delete;
        Stepping& operator=(const Stepping&) = delete;
    } stepping(application, *m_impl);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace sowmere::ui
