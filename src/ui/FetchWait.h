// What the windows do while a fetch waits for its server.
#pragma once

#include <memory>

namespace sowmere::ui {

// What the windows do while a fetch waits for its server. They repaint, and a window can be
// closed (its close filter asks as usual); every other input (keys, clicks, the wheel, text
// from an input method) is held back and handed on, in its order, at the next point where
// pending events run, so no handler runs in the middle of a fetch. Message boxes opened while
// a close is asked work normally.
//
// The toolkit's own "exclude user input" mode is not enough here: it holds back the window
// system's close request along with the clicks and keys, so the window could still not be
// closed. Instead, every event is let run and the input among them is taken out and queued
// again.
class FetchWait {
public:
    FetchWait();
    ~FetchWait();
    FetchWait(const FetchWait&) = delete;
    FetchWait& operator=(const FetchWait&) = delete;

    // One step of the wait: lets repaints, closes and other non-input events run once, then
    // returns. Called every few tens of milliseconds while a fetch waits.
    void step();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sowmere::ui
