#include "profiles/EngineSet.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/RegularFile.h"

namespace sowmere::profiles {
namespace {

constexpr const char* kFileName = "engines.toml";

std::string join(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

Refusal fileRefusal(const std::string& path, std::string reason) {
    return Refusal{path, 0, {}, std::move(reason)};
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

FileBytes readBoundedFile(const std::string& path, std::size_t maxBytes) {
    files::FileRead read = files::readRegularFile(path, maxBytes);
    FileBytes out;
    switch (read.outcome) {
        case files::FileRead::Outcome::Read:
            out.bytes = std::move(read.bytes);
            break;
        case files::FileRead::Outcome::Missing:
            out.refusal =
                fileRefusal(path, std::string("cannot be opened: ") + std::strerror(read.error));
            break;
        case files::FileRead::Outcome::NotRegular:
            out.refusal = fileRefusal(path, "is not a regular file");
            break;
        case files::FileRead::Outcome::TooLarge:
            out.refusal =
                fileRefusal(path, "is larger than " + std::to_string(maxBytes) + " bytes");
            break;
        case files::FileRead::Outcome::Failed:
            out.refusal =
                fileRefusal(path, std::string("cannot be read: ") + std::strerror(read.error));
            break;
    }
    return out;
}

EngineSet loadEngineFile(const std::string& path) {
    EngineSet set;
    set.file = path;
    set.engines = harvest::builtinEngines();
    FileBytes read = readBoundedFile(path);
    if (read.refusal) {
        set.refusal = std::move(read.refusal);
        return set;
    }
    ParsedProfiles parsed = parseProfiles(read.bytes, path);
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
