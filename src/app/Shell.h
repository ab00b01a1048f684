// The program's windows and run-wide state wired over the given services.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "app/FileLocation.h"
#include "app/LoginWindow.h"
#include "harvest/Engines.h"
#include "harvest/HarvestHost.h"
#include "harvest/RunState.h"
#include "net/PageSource.h"
#include "profiles/EngineSet.h"
#include "ui/Dialogs.h"
#include "ui/EventPump.h"

namespace sowmere::mining {
class MainWindow;
}

namespace sowmere::app {

// The program's windows and run-wide state wired together over the given services; runProgram
// adds the toolkit application, the real page fetcher, dialogs and event pump.
class Shell {
public:
    Shell(net::PageSource& pages, ui::Dialogs& dialogs, ui::EventPump& pump, FileLocation files,
          std::string makerServer);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Opens the login window and runs its opening to the end. False when the update check
    // ended the start-up.
    bool start();
    // The engines the window's slots harvest with (the built-ins until this is called), read
    // from the profile file before start(). A refused file's message is shown once, when the
    // main window has opened and shown its announcement.
    void useEngines(profiles::EngineSet engines);
    bool anyWindowOpen();
    // Whether the window whose opening or run a fetch serves has been closed, so that the fetch
    // can be given up: the login window until the main window opens, the main window after.
    bool fetchingWindowClosed();
    // The announcement as fetched, whole; the main window's label shows its beginning.
    const Text& announcement() const { return m_announcement; }

    LoginWindow& loginWindow() { return *m_login; }
    // Null until a login has passed.
    mining::MainWindow* mainWindow() { return m_main.get(); }
    harvest::RunState& runState() { return m_state; }

private:
    void openMainWindow();
    void openContactPages();

    net::PageSource& m_pages;
    ui::Dialogs& m_dialogs;
    ui::EventPump& m_pump;
    FileLocation m_files;
    std::string m_makerServer;
    harvest::RunState m_state;
    // The slots refer to these profiles, so they go before the slots.
    profiles::EngineSet m_engines{harvest::builtinEngines(), {}, std::nullopt};
    // The engine slots hold the main window's harvest host, so they go before it.
    std::unique_ptr<mining::MainWindow> m_main;
    std::array<std::unique_ptr<harvest::EngineSlot>, 6> m_slots;
    std::unique_ptr<LoginWindow> m_login;
    Text m_announcement;
};

}  // namespace sowmere::app
