#include "app/Program.h"

#include <cstdio>
#include <string_view>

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

std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string_view option = argv[1];
    if (option == "--version") {
        std::printf("sowmere %s (%.*s)\n", SOWMERE_VERSION, static_cast<int>(kVersionTag.size()),
                    kVersionTag.data());
    } else if (option == "--help") {
        std::printf(
            "Usage: sowmere [--version | --help]\n"
            "Mines the related searches of search engines for keywords, in a window.\n"
            "\n"
            "  --version  print the version and exit\n"
            "  --help     print this help and exit\n"
            "\n"
            "Without options the login window opens. For runs without a window see "
            "sowmere-mine --help.\n");
    } else {
        return std::nullopt;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int runProgram(int argc, char** argv) {
    if (const auto answered = answerCommandLine(argc, argv)) return *answered;
    ui::Application application(argc, argv);
    net::PageFetcher fetcher;
    ui::ToolkitDialogs dialogs;
    ui::ToolkitEventPump pump;
    ui::nameProgram();
    // Decided once: every later write (the remembered account, each export) goes to this folder.
    const FileLocation files = chooseFileLocation(
        ui::Application::programDirectory(), ui::perUserDataDirectory(), ui::documentsDirectory());
    Shell shell(fetcher, dialogs, pump, files, makerServerAddress());
    shell.rememberChoicesIn(ui::perUserConfigDirectory());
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
