// A batch shared by workers on several machines, kept on a Redis server: its record, its
// keyword queue, the units still to mine, those taken (each worker's own list, kept alive by a
// lease), and the recordings of the units done, committed in queue order.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "redis/RedisClient.h"

namespace sowmere::redis {

// The queue's rules, as one process applies them: breadth first, a keyword at most once per
// engine, one entry per (depth, keyword) mined on its engines in their order, at most
// `maxKeywords` entries, and with `unique` a suggestion written at most once per engine.
struct SharedLimits {
    int depth = 1;
    long long maxKeywords = 0;
    bool unique = false;
    bool uniqueAll = false;  // with `unique`: one set of written suggestions for every engine
    int engines = 1;         // engines are numbered 0.. in the order an entry mines them
};

// A suggestion of a unit's rows, as the commit needs it: the text queued deeper, and the key the
// unique rule compares (the text normalised as the batch compares keywords).
struct SharedSuggestion {
    std::string text;
    std::string key;
};

struct SharedSeed {
    std::string keyword;
    std::vector<int> engines;  // ascending
};

// One keyword on one engine, as a worker takes it.
struct SharedUnit {
    long long entry = 0;
    int engine = 0;
    std::string keyword;
    int depth = 1;
    std::string id;  // "entry:engine"
};

struct SharedEntry {
    std::string keyword;
    int depth = 1;
    std::vector<int> engines;
};

struct SharedProgress {
    bool exists = false;
    bool done = false;
    long long entries = 0;
    long long committedEntries = 0;  // entries whose every unit is committed
    long long pending = 0;           // units waiting for a worker
    long long taken = 0;             // units held by workers
    long long results = 0;           // units done
};

// Thrown when the store holds what this program did not write there: a foreign key under the
// batch's name, or values that do not fit each other.
struct SharedBatchDamaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SharedBatch {
public:
    SharedBatch(RedisClient& client, std::string name);

    // Creates the batch with its record (what the workers need to mine it, as the caller
    // writes it) and its seeds, queued in order. False when a batch of that name exists: nothing
    // is changed then.
    bool create(const std::string& record, const SharedLimits& limits,
                const std::vector<SharedSeed>& seeds);
    // The batch's record; nothing when there is no such batch.
    std::optional<std::string> record();

    // Takes the next unit for `worker`, or nothing when none waits now. The worker's lease
    // starts (or is renewed) for `leaseMs`.
    std::optional<SharedUnit> take(const std::string& worker, long long leaseMs);
    // Keeps the worker's lease alive for another `leaseMs`.
    void renew(const std::string& worker, long long leaseMs);
    // Gives a unit back unmined (the worker stops): it is the next one taken.
    void giveBack(const std::string& worker, const SharedUnit& unit);
    // The unit is done: its recording and the suggestions of its rows in order (those the
    // batch's filters keep, before the unique rule, which the commit applies) are kept, the unit
    // leaves the worker's list, and the batch commits in queue order as far as the units done
    // allow, queueing the keywords their rows bring, in one step. A unit done twice (its lease ran
    // out while it was mined) keeps the first recording.
    void finish(const std::string& worker, const SharedUnit& unit, const std::string& recording,
                const std::vector<SharedSuggestion>& suggestions);
    // Gives back every unit `worker` holds, as a worker does when it starts again or comes back
    // to a server it lost: a unit whose taking it never heard of is not held for ever.
    void giveBackAll(const std::string& worker);
    // Units held by workers whose lease ran out go back to the front of the queue. Returns how
    // many.
    long long requeueExpired();

    SharedProgress progress();
    // What collecting needs: an entry, and a unit's recording.
    std::optional<SharedEntry> entry(long long index);
    std::optional<std::string> recording(long long entry, int engine);

private:
    std::string key(const std::string& part) const { return m_name + ":" + part; }
    Reply run(const char* script, std::vector<std::string> arguments);

    RedisClient& m_client;
    std::string m_name;
    std::map<const char*, std::string> m_digests;  // script → its digest on the server
};

}  // namespace sowmere::redis
