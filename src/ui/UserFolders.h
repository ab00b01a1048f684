// The program's name for the desktop and its per-user folders.
#pragma once

#include <string>

namespace sowmere::ui {

// Names the program to the desktop: its per-user data folder ends in "Sowmere" and its windows
// belong to the desktop entry "sowmere". Called once the Application exists.
void nameProgram();

// The program's per-user data folder, ~/.local/share/Sowmere on Linux (file system encoding),
// not created here; empty when the system names none.
std::string perUserDataDirectory();

// The user's documents folder (file system encoding); empty when the system names none.
std::string documentsDirectory();

}  // namespace sowmere::ui
