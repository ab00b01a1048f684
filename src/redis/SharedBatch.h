// A batch shared by workers on several machines, kept on a Redis server: its record, its
// keyword queue, the units still to mine, those taken (each worker's own list, kept alive by a
// lease), and the recordings of the units done, committed in queue order.
#pragma once

#include <map>
#include <optional>
#include <span>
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

// Thrown when the store holds what this program did not write there (a foreign key under the
// batch's name, values out of the batch's limits or that do not fit each other), or the server
// refuses a step for good.
struct SharedBatchDamaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SharedBatch {
public:
    SharedBatch(RedisClient& client, std::string name);

    // Seeds queued in one step: each step holds the server briefly, whatever the batch's size.
    static constexpr std::size_t kSeedsPerStep = 1000;
    // How long an enqueue holds a batch it is filling without a sign of life; a failed enqueue's
    // remains may be removed once it has run out.
    static constexpr long long kFillLeaseMs = 30'000;
    // The most entries a batch may hold (its keyword cap's highest value).
    static constexpr long long kMaxEntries = 1'000'000'000'000;

    // An enqueue fills a batch in steps: begun with its record (what the workers need to mine it,
    // as the caller writes it), its seeds added in order a part at a time, and sealed once whole.
    // Until then workers see no batch, and a retry finds either the batch whole or remains it may
    // remove. Each step names the enqueue by its token.
    enum class Begun {
        Started,  // the batch is this enqueue's to fill
        Queued,   // a whole batch of that name exists; nothing is changed
        Filling,  // another enqueue is filling a batch of that name now
        Remains,  // a failed enqueue's batch is in the way: discardPart() removes it
    };
    Begun begin(const std::string& token, const std::string& record, const SharedLimits& limits);
    // Queues the seeds numbered from `first` (the count of seeds added before); a part sent again
    // after its reply was lost is not queued twice. False when the batch is no longer this
    // enqueue's.
    bool addSeeds(const std::string& token, long long first, std::span<const SharedSeed> seeds);
    // Marks the batch whole; false when it is no longer this enqueue's.
    bool seal(const std::string& token);
    // Removes part of a batch that was never made whole and that no enqueue holds (or only the
    // one of `token`, which gives it up); true while more of it is left.
    bool discardPart(const std::string& token);
    // All of the above in one go: false when a batch of that name exists or is being filled.
    bool create(const std::string& record, const SharedLimits& limits,
                const std::vector<SharedSeed>& seeds);
    // The batch's record; nothing when there is no such batch, or it is still being queued.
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

    // Commits what the units done allow (the steps that hand in units do it too, a part at a
    // time); whether the batch is done.
    bool advance();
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
