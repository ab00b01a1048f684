/*
 * Binds the command's output and error streams to the process's standard descriptors, names errno
 * values, and writes prefixed usage errors.
 */
#include "cli/command/Messages.h"

#include <unistd.h>

#include <cstring>

#include "cli/options/Options.h"

namespace sowmere::cli {

Streams::Streams() {
    out.useStream(STDOUT_FILENO, "standard output");
    err.useStream(STDERR_FILENO, "standard error");
}

std::string reason(int error) { return std::strerror(error); }

// Callers return this result directly as their exit status, so every usage refusal ends with the
// same code.
int usage(Streams& streams, const std::string& message) {
    streams.err.write("sowmere-mine: " + message + "\n");
    return kExitUsage;
}

}  // namespace sowmere::cli
