// The command's standard streams and the one home of its "sowmere-mine: " lines.
#pragma once

#include <string>

#include "cli/io/OutputFile.h"

namespace sowmere::cli {

struct Streams {
    OutputFile out;
    OutputFile err;
    Streams();
};

// The system's words for an errno value.
std::string reason(int error);

// "sowmere-mine: MESSAGE" on standard error; returns the usage error's exit status.
int usage(Streams& streams, const std::string& message);

}  // namespace sowmere::cli
