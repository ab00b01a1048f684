// The shared commands' common steps: their messages, the queue address, the link to the server.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/io/OutputFile.h"
#include "cli/shared/SharedRecord.h"
#include "harvest/Engines.h"
#include "profiles/EngineSet.h"
#include "redis/QueueAddress.h"
#include "redis/ServerLink.h"

namespace sowmere::cli::shared {

inline constexpr const char* kName = "sowmere-mine";
inline constexpr int kDefaultPatienceSeconds = 60;
inline constexpr const char* kPatienceHelp =
    "seconds to wait for a server that is away, restarting or busy (default 60)";

// "sowmere-mine: MESSAGE" on `err`; returns `status`.
int say(OutputFile& err, const std::string& message, int status);

// The recorded batch with its engines as indexes into the engines this process knows, in the
// record's order; refused, saying why, when one of them is not known here.
Checked<Options> batchOfRecord(RecordedBatch record,
                               const std::vector<harvest::NamedProfile>& engines);

std::optional<redis::QueueAddress> queueAddress(const std::string& url, OutputFile& err);

// The link every shared command keeps to the server: a stop asked for by SIGINT or SIGTERM
// abandons whatever it waits for.
redis::ServerLink::Settings linkSettings(int patienceSeconds);

// Reads a shared command's own options; an exit status when it is not to run (its help was
// asked for, or its command line is refused).
std::optional<int> parseCommand(CLI::App& app, int argc, const char* const* argv, OutputFile& out,
                                OutputFile& err, const std::string& word);

// Names this process to the server: a worker's units, an enqueue's hold on the batch it fills.
std::string workerName();

// The commands themselves; argv[1] is the command's word.
int enqueue(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
            OutputFile& err);
int work(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
         OutputFile& err);
int collect(int argc, const char* const* argv, const profiles::EngineSet& loaded, OutputFile& out,
            OutputFile& err);

}  // namespace sowmere::cli::shared
