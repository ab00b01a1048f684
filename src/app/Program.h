// The whole program: its windows, services and start-up, wired together.
#pragma once

#include <optional>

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

// "--version" and "--help" as the program's first argument: the answer printed to standard
// output, and the exit status to end with at once; nothing for any other command line, which
// starts the windows.
std::optional<int> answerCommandLine(int argc, char** argv);

// Starts the program: the login window first, the main window after a passing login; returns
// when no window of the program is open any more.
int runProgram(int argc, char** argv);

}  // namespace sowmere::app
