// Where the profile file is looked for, and the engines in force once it is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "harvest/Engines.h"
#include "profiles/ProfileFile.h"

namespace sowmere::profiles {

// A profile file larger than this is refused unread: the five built-in engines take 4 KB.
constexpr std::size_t kMaxProfileFileBytes = 1u << 20;

// Where a profile file may stand: beside the program, else in the user's configuration
// directory ($XDG_CONFIG_HOME, or ~/.config when that is unset or not an absolute path).
struct ProfilePlaces {
    std::string programDirectory;
    std::string xdgConfigHome;  // as the environment gives it; may be empty
    std::string home;           // likewise

    static ProfilePlaces fromEnvironment(std::string programDirectory);
    // The places in the order they are tried, those the environment does not give left out.
    std::vector<std::string> candidates() const;
};

// The first candidate that exists in any form (a dangling link or a directory included, so that
// a wrong one is reported rather than passed over); none: the built-ins run.
std::optional<std::string> locateProfileFile(const ProfilePlaces& places);

// The engines that run and where they come from.
struct EngineSet {
    std::vector<harvest::NamedProfile> engines;
    std::string file;                // the profile file read; empty: none was found
    std::optional<Refusal> refusal;  // the file was refused; `engines` are the built-ins
};

// The built-ins with the profile file's engines over them; a refused file leaves the built-ins
// alone and is never written to.
EngineSet loadEngineFile(const std::string& path);
EngineSet loadEngineSet(const ProfilePlaces& places);

}  // namespace sowmere::profiles
