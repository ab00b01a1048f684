// The shared batch's store on a real redis-server over loopback: units taken and handed in per
// second by 1, 4 and 16 workers (threads, each with its own connection, fetching nothing, so
// that the store alone sets the pace), and the server's memory per keyword kept.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harvest/HarvestRecording.h"
#include "redis/RedisClient.h"
#include "redis/SharedBatch.h"
#include "support/RedisServer.h"

using namespace sowmere;

namespace {

testing::RedisServer& server() {
    static testing::RedisServer instance;
    return instance;
}

// A recording the size of a real unit's: ten suggestions of a few Chinese characters, with
// their counts.
std::string recordingOf(const std::vector<std::string>& suggestions) {
    harvest::HarvestRecording recording;
    recording.finished = true;
    for (const std::string& s : suggestions) {
        harvest::RecordedEvent event;
        event.kind = harvest::RecordedEvent::Kind::Suggestion;
        event.text = s;
        event.count = "12,345,678";
        recording.events.push_back(event);
    }
    return harvest::encodeRecording(recording);
}

// The server's processor time so far, user and system, in seconds: what a unit costs the store
// whatever else the machine is doing.
double serverCpu(redis::RedisClient& client) {
    const std::string info = client.command({"INFO", "cpu"}).text;
    auto field = [&](const std::string& name) {
        const std::size_t at = info.find(name + ":");
        return std::stod(info.substr(at + name.size() + 1));
    };
    return field("used_cpu_user") + field("used_cpu_sys");
}

long long usedMemory(redis::RedisClient& client) {
    const std::string info = client.command({"INFO", "memory"}).text;
    const std::size_t at = info.find("used_memory:");
    return std::stoll(info.substr(at + 12));
}

// 1,000 seeds at depth 2 with the unique rule, each unit bringing ten new suggestions: 11,000
// units, the commit queueing 10,000 keywords.
void BM_SharedUnits(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    static int run = 0;
    for (auto _ : state) {
        const std::string name = "bench" + std::to_string(++run);
        auto admin = redis::RedisClient::connect(server().address(name), std::chrono::seconds(5));
        redis::SharedBatch batch(*admin, name);
        redis::SharedLimits limits;
        limits.depth = 2;
        limits.unique = true;
        std::vector<redis::SharedSeed> seeds;
        for (int i = 0; i < 1000; ++i)
            seeds.push_back({"\xD6\xD6\xD7\xD3" + std::to_string(i), {0}});
        const long long before = usedMemory(*admin);
        const double cpuBefore = serverCpu(*admin);
        batch.create("{}", limits, seeds);

        std::atomic<long long> units{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                auto client =
                    redis::RedisClient::connect(server().address(name), std::chrono::seconds(5));
                redis::SharedBatch mine(*client, name);
                const std::string worker = "w" + std::to_string(w);
                for (;;) {
                    const auto unit = mine.take(worker, 60'000);
                    if (!unit) {
                        if (mine.progress().done) return;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    std::vector<std::string> suggestions;
                    std::vector<redis::SharedSuggestion> keyed;
                    for (int k = 0; k < 10; ++k) {
                        suggestions.push_back(unit->keyword + "\xB4\xCA" + std::to_string(k));
                        keyed.push_back({suggestions.back(), suggestions.back()});
                    }
                    mine.finish(worker, *unit, recordingOf(suggestions), keyed);
                    ++units;
                }
            });
        }
        for (auto& t : threads) t.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["units"] = static_cast<double>(units.load());
        state.counters["units_per_s"] = static_cast<double>(units.load()) / seconds;
        const double cpu = serverCpu(*admin) - cpuBefore;
        state.counters["server_us_per_unit"] = cpu * 1e6 / static_cast<double>(units.load());
        state.counters["server_bound_units_per_s"] = static_cast<double>(units.load()) / cpu;
        const auto progress = batch.progress();
        state.counters["entries"] = static_cast<double>(progress.entries);
        const long long after = usedMemory(*admin);
        state.counters["bytes_per_entry"] =
            static_cast<double>(after - before) / static_cast<double>(progress.entries);
        const long long uniqueSet =
            admin->command({"MEMORY", "USAGE", name + ":written:0", "SAMPLES", "0"}).integer;
        const long long members = admin->command({"SCARD", name + ":written:0"}).integer;
        state.counters["unique_set_bytes_per_keyword"] =
            static_cast<double>(uniqueSet) / static_cast<double>(members);
        admin->command({"FLUSHDB"});
    }
}
BENCHMARK(BM_SharedUnits)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
