// sowmere-mine's batch shared by workers on several machines through a Redis server:
//   enqueue --queue URL [batch options] [seeds]   records the batch and its seeds
//   work --queue URL                              mines units until the batch is done
//   collect --queue URL -o OUT [-f FORMAT]         writes the batch's rows as one process would
#pragma once

#include "cli/io/OutputFile.h"
#include "profiles/EngineSet.h"

namespace sowmere::cli {

// collect before the workers are done: nothing written, try again later.
inline constexpr int kExitNotFinished = 4;

// argv[1] is the shared command's word.
int runShared(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
              OutputFile& err);

}  // namespace sowmere::cli
