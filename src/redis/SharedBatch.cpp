#include "redis/SharedBatch.h"

#include <charconv>

namespace sowmere::redis {

namespace {

// The batch's keys, under its name N:
//   N:meta       hash: record, depth, max, unique ("0", "1" per engine, "all"), engines,
//                entries, cursorEntry, cursorPos, done
//   N:entry:I    hash: kw, depth, engines ("0,2": ascending engine numbers)
//   N:entryof    hash: "depth:keyword" → I
//   N:queued:E   set: keywords ever queued on engine E
//   N:written:E  set: with unique, the keys of the suggestions written on engine E (on 0 for
//                every engine with unique all)
//   N:pending    list of unit ids "I:E" waiting for a worker
//   N:taken:W    list of the unit ids worker W holds; N:lease:W lives while W's lease does
//   N:workers    set of the workers that hold or held units
//   N:result     hash: unit id → recording
//   N:sugg:ID    list: the unit's suggestions in row order, each its text then its key
//
// The scripts below run whole on the server, one at a time: what one decides, no other step
// sees half done. The queueing rules mirror the single process's keyword queue line for line
// (cli::KeywordQueue, src/cli/batch/KeywordQueue.h; tests/cli/QueueRulesTest.cpp holds the two
// equal: change both or neither), and the commit applies finished units strictly in queue order
// (entry by entry, each entry's engines in order), so the entries and their numbers come out as one
// process would number them, whichever worker finished first.
constexpr const char* kPrelude = R"lua(
local N = ARGV[1]
local function meta(field) return redis.call('HGET', N..':meta', field) end
local function splitEngines(text)
  local list = {}
  for e in string.gmatch(text, '[^,]+') do list[#list + 1] = tonumber(e) end
  return list
end
local function enqueue(e, kw, depth)
  if not string.find(kw, '[^ \t]') then return end
  if redis.call('SISMEMBER', N..':queued:'..e, kw) == 1 then return end
  local at = redis.call('HGET', N..':entryof', depth..':'..kw)
  if at then
    local engines = splitEngines(redis.call('HGET', N..':entry:'..at, 'engines'))
    engines[#engines + 1] = e
    table.sort(engines)
    redis.call('HSET', N..':entry:'..at, 'engines', table.concat(engines, ','))
    redis.call('RPUSH', N..':pending', at..':'..e)
  else
    local n = tonumber(meta('entries'))
    local max = tonumber(meta('max'))
    if max > 0 and n >= max then return end
    redis.call('HSET', N..':entryof', depth..':'..kw, n)
    redis.call('HSET', N..':entry:'..n, 'kw', kw, 'depth', depth, 'engines', tostring(e))
    redis.call('HSET', N..':meta', 'entries', n + 1)
    redis.call('RPUSH', N..':pending', n..':'..e)
  end
  redis.call('SADD', N..':queued:'..e, kw)
end
local function advance(budget)
  local ce = tonumber(meta('cursorEntry'))
  local cp = tonumber(meta('cursorPos'))
  local maxDepth = tonumber(meta('depth'))
  local unique = meta('unique') ~= '0'
  local uniqueAll = meta('unique') == 'all'
  while budget > 0 do
    if ce >= tonumber(meta('entries')) then
      redis.call('HSET', N..':meta', 'done', 1)
      break
    end
    local entry = redis.call('HMGET', N..':entry:'..ce, 'depth', 'engines')
    local engines = splitEngines(entry[2])
    if cp >= #engines then
      ce = ce + 1
      cp = 0
    else
      local e = engines[cp + 1]
      local id = ce..':'..e
      if redis.call('HEXISTS', N..':result', id) == 0 then break end
      local depth = tonumber(entry[1])
      local written = N..':written:'..(uniqueAll and 0 or e)
      local list = redis.call('LRANGE', N..':sugg:'..id, 0, -1)
      for k = 1, #list - 1, 2 do
        local s, key = list[k], list[k + 1]
        local repeated = unique and redis.call('SISMEMBER', written, key) == 1
        if not repeated then
          if unique then redis.call('SADD', written, key) end
          if depth < maxDepth then enqueue(e, s, depth + 1) end
        end
      end
      redis.call('DEL', N..':sugg:'..id)
      cp = cp + 1
      budget = budget - 1
    end
  end
  redis.call('HSET', N..':meta', 'cursorEntry', ce, 'cursorPos', cp)
end
)lua";

// ARGV: N, record, depth, max, unique, engines, then per seed: keyword, engines.
constexpr const char* kCreate = R"lua(
if redis.call('EXISTS', N..':meta') == 1 then return 0 end
redis.call('HSET', N..':meta', 'record', ARGV[2], 'depth', ARGV[3], 'max', ARGV[4],
           'unique', ARGV[5], 'engines', ARGV[6], 'entries', 0, 'cursorEntry', 0,
           'cursorPos', 0, 'done', 0)
for i = 7, #ARGV, 2 do
  for _, e in ipairs(splitEngines(ARGV[i + 1])) do enqueue(e, ARGV[i], 1) end
end
advance(1)
return 1
)lua";

// ARGV: N, worker, leaseMs. Returns the unit id and its entry's keyword and depth, or nil.
constexpr const char* kTake = R"lua(
if redis.call('EXISTS', N..':meta') == 0 then return nil end
while true do
  local id = redis.call('LMOVE', N..':pending', N..':taken:'..ARGV[2], 'LEFT', 'RIGHT')
  if not id then return nil end
  if redis.call('HEXISTS', N..':result', id) == 0 then
    redis.call('SADD', N..':workers', ARGV[2])
    redis.call('SET', N..':lease:'..ARGV[2], 1, 'PX', ARGV[3])
    local entry = string.match(id, '^(%d+):')
    local fields = redis.call('HMGET', N..':entry:'..entry, 'kw', 'depth')
    return {id, fields[1], fields[2]}
  end
  redis.call('LREM', N..':taken:'..ARGV[2], 0, id)
end
)lua";

// ARGV: N, worker, unit id, recording, then each suggestion's text and key.
constexpr const char* kFinish = R"lua(
local id = ARGV[3]
if redis.call('HSETNX', N..':result', id, ARGV[4]) == 1 then
  redis.call('DEL', N..':sugg:'..id)
  for i = 5, #ARGV do redis.call('RPUSH', N..':sugg:'..id, ARGV[i]) end
end
-- Only a unit whose lease ran out can be back in the queue: the long list is searched for it
-- then alone.
if redis.call('LREM', N..':taken:'..ARGV[2], 0, id) == 0 then
  redis.call('LREM', N..':pending', 0, id)
end
advance(1000000)
return 1
)lua";

// ARGV: N, worker, unit id.
constexpr const char* kGiveBack = R"lua(
if redis.call('LREM', N..':taken:'..ARGV[2], 0, ARGV[3]) > 0 then
  redis.call('LPUSH', N..':pending', ARGV[3])
end
return 1
)lua";

// ARGV: N, worker.
constexpr const char* kGiveBackAll = R"lua(
while redis.call('LMOVE', N..':taken:'..ARGV[2], N..':pending', 'RIGHT', 'LEFT') do end
return 1
)lua";

// ARGV: N.
constexpr const char* kRequeue = R"lua(
local moved = 0
for _, w in ipairs(redis.call('SMEMBERS', N..':workers')) do
  if redis.call('EXISTS', N..':lease:'..w) == 0 then
    while redis.call('LMOVE', N..':taken:'..w, N..':pending', 'RIGHT', 'LEFT') do
      moved = moved + 1
    end
    redis.call('SREM', N..':workers', w)
  end
end
return moved
)lua";

long long toNumber(const std::string& text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw SharedBatchDamaged("the shared batch holds '" + text + "' where a number belongs");
    return value;
}

std::string engineList(const std::vector<int>& engines) {
    std::string text;
    for (int e : engines) text += (text.empty() ? "" : ",") + std::to_string(e);
    return text;
}

}  // namespace

SharedBatch::SharedBatch(RedisClient& client, std::string name)
    : m_client(client), m_name(std::move(name)) {}

Reply SharedBatch::run(const char* script, std::vector<std::string> arguments) {
    // Each script is loaded once and then named by its digest: the server neither receives nor
    // hashes its text again. A server that has forgotten it (it restarted) gets it again.
    std::string& digest = m_digests[script];
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (digest.empty()) {
            const Reply loaded =
                m_client.command({"SCRIPT", "LOAD", std::string(kPrelude) + script});
            if (loaded.isError())
                throw SharedBatchDamaged("the queue's server refused a script: " + loaded.text);
            digest = loaded.text;
        }
        std::vector<std::string_view> command = {"EVALSHA", digest, "0", m_name};
        for (const std::string& argument : arguments) command.push_back(argument);
        Reply reply = m_client.command(command);
        if (reply.isError() && reply.text.rfind("NOSCRIPT", 0) == 0) {
            digest.clear();
            continue;
        }
        if (reply.isError())
            throw SharedBatchDamaged("the queue's server refused a step: " + reply.text);
        return reply;
    }
    throw SharedBatchDamaged("the queue's server keeps forgetting its scripts");
}

bool SharedBatch::create(const std::string& record, const SharedLimits& limits,
                         const std::vector<SharedSeed>& seeds) {
    std::vector<std::string> arguments = {
        record, std::to_string(limits.depth), std::to_string(limits.maxKeywords),
        limits.unique ? (limits.uniqueAll ? "all" : "1") : "0", std::to_string(limits.engines)};
    for (const SharedSeed& seed : seeds) {
        arguments.push_back(seed.keyword);
        arguments.push_back(engineList(seed.engines));
    }
    return run(kCreate, std::move(arguments)).integer == 1;
}

std::optional<std::string> SharedBatch::record() {
    const Reply reply = m_client.command({"HGET", key("meta"), "record"});
    if (reply.isNil()) return std::nullopt;
    return reply.text;
}

std::optional<SharedUnit> SharedBatch::take(const std::string& worker, long long leaseMs) {
    const Reply reply = run(kTake, {worker, std::to_string(leaseMs)});
    if (reply.isNil()) return std::nullopt;
    if (reply.elements.size() != 3 || reply.elements[1].isNil())
        throw SharedBatchDamaged("a unit of the shared batch names no entry");
    SharedUnit unit;
    unit.id = reply.elements[0].text;
    const std::size_t colon = unit.id.find(':');
    if (colon == std::string::npos) throw SharedBatchDamaged("a unit id without its engine");
    unit.entry = toNumber(unit.id.substr(0, colon));
    unit.engine = static_cast<int>(toNumber(unit.id.substr(colon + 1)));
    unit.keyword = reply.elements[1].text;
    unit.depth = static_cast<int>(toNumber(reply.elements[2].text));
    return unit;
}

void SharedBatch::renew(const std::string& worker, long long leaseMs) {
    m_client.command({"SET", key("lease:" + worker), "1", "PX", std::to_string(leaseMs)});
}

void SharedBatch::giveBack(const std::string& worker, const SharedUnit& unit) {
    run(kGiveBack, {worker, unit.id});
}

void SharedBatch::finish(const std::string& worker, const SharedUnit& unit,
                         const std::string& recording,
                         const std::vector<SharedSuggestion>& suggestions) {
    std::vector<std::string> arguments = {worker, unit.id, recording};
    for (const SharedSuggestion& suggestion : suggestions) {
        arguments.push_back(suggestion.text);
        arguments.push_back(suggestion.key);
    }
    run(kFinish, std::move(arguments));
}

void SharedBatch::giveBackAll(const std::string& worker) { run(kGiveBackAll, {worker}); }

long long SharedBatch::requeueExpired() { return run(kRequeue, {}).integer; }

SharedProgress SharedBatch::progress() {
    const auto replies =
        m_client.pipeline({{"HMGET", key("meta"), "done", "entries", "cursorEntry"},
                           {"LLEN", key("pending")},
                           {"SMEMBERS", key("workers")},
                           {"HLEN", key("result")}});
    SharedProgress progress;
    const Reply& fields = replies[0];
    if (fields.elements.size() != 3 || fields.elements[0].isNil()) return progress;
    progress.exists = true;
    progress.done = fields.elements[0].text == "1";
    progress.entries = toNumber(fields.elements[1].text);
    progress.committedEntries = toNumber(fields.elements[2].text);
    progress.pending = replies[1].integer;
    for (const Reply& worker : replies[2].elements)
        progress.taken += m_client.command({"LLEN", key("taken:" + worker.text)}).integer;
    progress.results = replies[3].integer;
    return progress;
}

std::optional<SharedEntry> SharedBatch::entry(long long index) {
    const Reply reply = m_client.command(
        {"HMGET", key("entry:" + std::to_string(index)), "kw", "depth", "engines"});
    if (reply.elements.size() != 3 || reply.elements[0].isNil()) return std::nullopt;
    SharedEntry entry;
    entry.keyword = reply.elements[0].text;
    entry.depth = static_cast<int>(toNumber(reply.elements[1].text));
    const std::string& engines = reply.elements[2].text;
    std::size_t start = 0;
    while (start < engines.size()) {
        std::size_t comma = engines.find(',', start);
        if (comma == std::string::npos) comma = engines.size();
        entry.engines.push_back(static_cast<int>(toNumber(engines.substr(start, comma - start))));
        start = comma + 1;
    }
    return entry;
}

std::optional<std::string> SharedBatch::recording(long long entry, int engine) {
    const Reply reply = m_client.command(
        {"HGET", key("result"), std::to_string(entry) + ":" + std::to_string(engine)});
    if (reply.isNil()) return std::nullopt;
    return reply.text;
}

}  // namespace sowmere::redis
