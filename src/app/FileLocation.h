// Where Config.ini and the exports go: beside the program or in the per-user folder.
#pragma once

#include <string>

#include "mining/Export.h"

namespace sowmere::app {

// The folder that holds Config.ini and receives the exports, chosen once at start-up.
struct FileLocation {
    // Beside the program: a portable copy or a build folder.
    FileLocation(std::string directory);  // NOLINT: the usual case, as the tests build it
    FileLocation(std::string directory, bool besideProgram, std::string settingsFallback = {});

    // Where the exports go and how their messages name the folder: "软件目录 " beside the
    // program; otherwise `exportDirectory` as "用户文档目录 " with its path (made at the first
    // export), or, when there is none, `directory` as "用户数据目录 " with its path, since the
    // user did not pick either.
    mining::ExportFolder exportFolder() const;

    std::string directory;  // file system encoding
    bool besideProgram = true;
    // Whose Config.ini is read while `directory` has none yet: the program's folder when the
    // files go to the per-user folder, so that a copy set up read-only with its Config.ini
    // still finds it (what the login then writes goes to `directory`). Empty: none.
    std::string settingsFallback;
    // Away from the program: the visible folder for the exports (file system encoding). Empty:
    // they go to `directory`.
    std::string exportDirectory;
};

// True when a file can really be created in `directory` (it is removed again at once). The
// permission bits do not tell: root passes them everywhere, and a read-only mount or an
// access-control list can refuse what they allow.
bool canCreateFilesIn(const std::string& directory);

// The program's own folder when files can be created there, as for a portable copy; otherwise
// (installed under /usr/bin) the per-user data folder, created with its missing parents as
// owner-only (0700) because Config.ini holds the password in plain text, with the program's
// folder as the settings fallback. A folder that already exists is taken as it stands. When no
// per-user folder is known the program's folder stays, and writes there fail as they would have.
// Away from the program the exports go to "Sowmere" in the user's documents folder, where a file
// manager shows them, when one is known.
FileLocation chooseFileLocation(const std::string& programDirectory,
                                const std::string& perUserDirectory,
                                const std::string& documentsDirectory = {});

}  // namespace sowmere::app
