#include "cli/shared/SharedCommand.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>

#include "cli/batch/StopSignal.h"
#include "cli/options/OptionChecks.h"
#include "cli/options/Options.h"

namespace sowmere::cli::shared {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;

int say(OutputFile& err, const std::string& message, int status) {
    err.write(std::string(kName) + ": " + message + "\n");
    return status;
}

Checked<Options> batchOfRecord(RecordedBatch record,
                               const std::vector<harvest::NamedProfile>& engines) {
    std::vector<std::size_t>& indexes = record.options.engines;
    indexes.clear();
    for (const std::string& name : record.engines) {
        const auto found = std::find_if(engines.begin(), engines.end(),
                                        [&](const auto& e) { return e.name == name; });
        if (found == engines.end()) {
            return Refusal("the batch mines engine '" + name +
                           "', which this machine's engine profiles do not have");
        }
        indexes.push_back(static_cast<std::size_t>(found - engines.begin()));
    }
    return std::move(record.options);
}

std::optional<redis::QueueAddress> queueAddress(const std::string& url, OutputFile& err) {
    std::string error;
    auto address = redis::parseQueueAddress(url, error);
    if (!address) say(err, "--queue " + redis::withoutPassword(url) + ": " + error, kExitUsage);
    return address;
}

// The link every shared command keeps to the server: a stop asked for by SIGINT or SIGTERM
// abandons whatever it waits for.
redis::ServerLink::Settings linkSettings(int patienceSeconds) {
    redis::ServerLink::Settings settings;
    settings.patience = std::chrono::seconds(patienceSeconds);
    settings.client.connectTimeout = kConnectTimeout;
    settings.client.stopRequested = [] { return stopSignalled(); };
    return settings;
}

// Reads a shared command's own options; an exit status when it is not to run (its help was
// asked for, or its command line is refused).
std::optional<int> parseCommand(CLI::App& app, int argc, const char* const* argv, OutputFile& out,
                                OutputFile& err, const std::string& word) {
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::Success& e) {
        std::ostringstream text;
        app.exit(e, text, text);
        out.write(text.str());
        return kExitFinished;
    } catch (const CLI::ParseError& e) {
        return say(err, word + ": " + plainError(e), kExitUsage);
    }
    return std::nullopt;
}

// Names this process to the server: a worker's units, an enqueue's hold on the batch it fills.
std::string workerName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::random_device random;
    return std::string(host) + ":" + std::to_string(::getpid()) + ":" +
           std::to_string(random() % 100000);
}

}  // namespace sowmere::cli::shared
