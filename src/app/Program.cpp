#include "app/Program.h"

#include "app/FileLocation.h"
#include "app/MakerServer.h"
#include "app/Shell.h"
#include "net/PageFetcher.h"
#include "profiles/EngineSet.h"
#include "ui/Dialogs.h"
#include "ui/EventPump.h"
#include "ui/FetchWait.h"
#include "ui/UserFolders.h"
#include "ui/Widgets.h"

namespace sowmere::app {

void keepWindowsAliveDuringFetches(net::PageFetcher& fetcher, ui::FetchWait& wait, Shell& shell) {
    fetcher.setWaitHook([&wait, &shell] {
        wait.step();
        return shell.fetchingWindowClosed() ? net::WaitAnswer::Abandon
                                            : net::WaitAnswer::KeepWaiting;
    });
}

int runProgram(int argc, char** argv) {
    ui::Application application(argc, argv);
    net::PageFetcher fetcher;
    ui::ToolkitDialogs dialogs;
    ui::ToolkitEventPump pump;
    ui::nameProgram();
    // Decided once: every later write (the remembered account, each export) goes to this folder.
    const FileLocation files = chooseFileLocation(
        ui::Application::programDirectory(), ui::perUserDataDirectory(), ui::documentsDirectory());
    Shell shell(fetcher, dialogs, pump, files, makerServerAddress());
    ui::FetchWait fetchWait;
    keepWindowsAliveDuringFetches(fetcher, fetchWait, shell);
    shell.useEngines(profiles::loadEngineSet(
        profiles::ProfilePlaces::fromEnvironment(ui::Application::programDirectory())));
    shell.start();
    // Close requests made during the opening are carried out here; when they closed every
    // window (the update check ended the start-up) there is no event loop to run.
    pump.processPendingEvents();
    if (!shell.anyWindowOpen()) return 0;
    return application.exec();
}

}  // namespace sowmere::app
