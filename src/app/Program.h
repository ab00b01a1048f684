// The whole program: its windows, services and start-up, wired together.
#pragma once

namespace sowmere::net {
class PageFetcher;
}
namespace sowmere::ui {
class FetchWait;
}

namespace sowmere::app {

class Shell;

// While a fetch waits, the windows repaint and can be closed; closing the window the fetch
// works for (after saying OK where the window asks) gives the fetch up at once.
void keepWindowsAliveDuringFetches(net::PageFetcher& fetcher, ui::FetchWait& wait, Shell& shell);

// Starts the program: the login window first, the main window after a passing login; returns
// when no window of the program is open any more. The window takes no command line: whatever
// the toolkit does not take for itself is ignored.
int runProgram(int argc, char** argv);

}  // namespace sowmere::app
