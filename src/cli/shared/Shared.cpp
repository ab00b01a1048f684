#include "cli/shared/Shared.h"

#include "cli/shared/SharedCommand.h"

namespace sowmere::cli {

int runShared(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
              OutputFile& err) {
    const std::string_view word = argv[1];
    if (word == "enqueue") return shared::enqueue(argc, argv, loaded, out, err);
    if (word == "work") return shared::work(argc, argv, loaded, out, err);
    return shared::collect(argc, argv, loaded, out, err);
}

}  // namespace sowmere::cli
