#pragma once

#include <vector>

#include "cli/Options.h"
#include "harvest/Engines.h"
#include "profiles/EngineSet.h"

namespace sowmere::cli {

// The whole command: reads the command line and mines the batch it describes. Returns the exit
// status.
int runMine(int argc, const char* const* argv);

// The same with the engines to mine with given: the names of --engines are theirs.
int runMine(int argc, const char* const* argv, const std::vector<harvest::NamedProfile>& engines);

// The same with the engines as the profile file gave them: a refused file is an error unless
// --builtin-profiles, which also sets an accepted file aside.
int runMine(int argc, const char* const* argv, const profiles::EngineSet& loaded);

}  // namespace sowmere::cli
