// SIGINT and SIGTERM as a request to stop cleanly, and the batch's pacing that heeds it.
#pragma once

#include "cli/batch/Batch.h"

namespace sowmere::cli {

// The first SIGINT or SIGTERM asks for a clean stop; the handler then gives way to the default,
// so that a second one ends the process at once.
void installStopHandlers();
// Whether a stop was asked for since the handlers were installed.
bool stopSignalled();

class SignalPacing final : public Pacing {
public:
    bool stopRequested() override { return stopSignalled(); }
    void wait(int ms) override;
};

}  // namespace sowmere::cli
