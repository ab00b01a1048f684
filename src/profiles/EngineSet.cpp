/*
 * Finds the profile file and builds the engines in force from it. candidates lists the paths in
 * the order they are tried, and locateProfileFile takes the first that exists in any form.
 * loadEngineFile reads that file, parses it and merges its engines over the built-ins; a read or
 * parse refusal keeps the built-ins and records why. loadEngineSet gives the built-ins and no file
 * when no candidate exists.
 */
#include "profiles/EngineSet.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "files/ReadFile.h"

namespace sowmere::profiles {
namespace {

constexpr const char* kFileName = "engines.toml";

std::string join(const std::string& directory, const std::string& name) {
    // For example, "/opt/app" and "engines.toml" give "/opt/app/engines.toml", and "/opt/app/"
    // gets no second slash; an empty directory gives the bare name, relative to the working
    // directory.
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace

ProfilePlaces ProfilePlaces::fromEnvironment(std::string programDirectory) {
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string(value) : std::string();
    };
    return {std::move(programDirectory), variable("XDG_CONFIG_HOME"), variable("HOME")};
}

std::vector<std::string> ProfilePlaces::candidates() const {
    std::vector<std::string> out;
    if (!programDirectory.empty()) out.push_back(join(programDirectory, kFileName));
    // A relative configuration directory is ignored, as the desktop's base-directory rule says.
    if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') {
        out.push_back(join(join(xdgConfigHome, "sowmere"), kFileName));
    } else if (!home.empty()) {
        out.push_back(join(join(home, ".config/sowmere"), kFileName));
    }
    return out;
}

std::optional<std::string> locateProfileFile(const ProfilePlaces& places) {
    for (const std::string& path : places.candidates()) {
        struct stat status {};
        // Anything but "not there" counts as there: an unreadable file is reported, not skipped.
        if (::lstat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR))
            return path;
    }
    return std::nullopt;
}

EngineSet loadEngineFile(const std::string& path) {
    EngineSet set;
    set.file = path;
    // The built-ins are set before reading, so each early return below still carries them.
    set.engines = harvest::builtinEngines();
    // Only a regular file: a pipe or device put in its place never blocks the program.
    const files::Result<std::string> read = files::readFile(path, kMaxProfileFileBytes);
    if (!read.ok()) {
        set.refusal = Refusal{path, 0, {}, read.error().reason()};
        return set;
    }
    ParsedProfiles parsed = parseProfiles(*read, path);
    if (parsed.refusal) {
        set.refusal = std::move(parsed.refusal);
        return set;
    }
    set.engines = mergeProfiles(harvest::builtinEngines(), parsed.engines);
    return set;
}

EngineSet loadEngineSet(const ProfilePlaces& places) {
    if (auto path = locateProfileFile(places)) return loadEngineFile(*path);
    return EngineSet{harvest::builtinEngines(), {}, std::nullopt};
}

}  // namespace sowmere::profiles
