#include "redis/SharedBatch.h"

#include <algorithm>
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
-- What the server holds is checked against the batch's own limits before it is used: a record
-- changed by hand stops the step with a reason, never a script error or a batch that cannot end.
local function damaged(what) error({err = 'DAMAGED ' .. what}) end
local function whole(value, low, high, what)
  local n = tonumber(value)
  if not n or n ~= math.floor(n) or n < low or n > high then damaged(what) end
  return n
end
local function splitEngines(text)
  local list = {}
  for e in string.gmatch(text, '[^,]+') do list[#list + 1] = tonumber(e) end
  return list
end
local function limits()
  local f = redis.call('HMGET', N..':meta', 'depth', 'max', 'engines', 'entries', 'cursorEntry',
                       'cursorPos')
  local L = {}
  L.depth = whole(f[1], 1, 100, 'its depth is out of range')
  L.max = whole(f[2], 0, 1000000000, 'its keyword cap is out of range')
  L.engines = whole(f[3], 1, 1000, 'its engine count is out of range')
  L.entries = whole(f[4], 0, L.max > 0 and L.max or 1000000000000, 'its entry count is out of range')
  L.ce = whole(f[5], 0, L.entries, 'its commit cursor is out of range')
  L.cp = whole(f[6], 0, L.engines, 'its commit cursor is out of range')
  return L
end
-- Entry I's keyword, depth and engines, each within the batch's limits.
local function readEntry(L, i)
  local f = redis.call('HMGET', N..':entry:'..i, 'kw', 'depth', 'engines')
  if not f[1] then damaged('entry '..i..' is missing') end
  local depth = whole(f[2], 1, L.depth, 'entry '..i..' has a depth out of range')
  if type(f[3]) ~= 'string' or not string.match(f[3], '^%d+[%d,]*$') then
    damaged('entry '..i..' has no engines')
  end
  local engines = splitEngines(f[3])
  local last = -1
  for _, e in ipairs(engines) do
    if e <= last or e >= L.engines then damaged('entry '..i..' has an engine out of range') end
    last = e
  end
  return f[1], depth, engines
end
local function enqueue(L, e, kw, depth)
  if not string.find(kw, '[^ \t]') then return end
  if redis.call('SISMEMBER', N..':queued:'..e, kw) == 1 then return end
  local at = redis.call('HGET', N..':entryof', depth..':'..kw)
  if at then
    at = whole(at, 0, L.entries - 1, 'its keyword index is out of range')
    local _, _, engines = readEntry(L, at)
    engines[#engines + 1] = e
    table.sort(engines)
    redis.call('HSET', N..':entry:'..at, 'engines', table.concat(engines, ','))
    redis.call('RPUSH', N..':pending', at..':'..e)
  else
    local n = L.entries
    if L.max > 0 and n >= L.max then return end
    redis.call('HSET', N..':entryof', depth..':'..kw, n)
    redis.call('HSET', N..':entry:'..n, 'kw', kw, 'depth', depth, 'engines', tostring(e))
    L.entries = n + 1
    redis.call('HSET', N..':meta', 'entries', L.entries)
    redis.call('RPUSH', N..':pending', n..':'..e)
  end
  redis.call('SADD', N..':queued:'..e, kw)
end
-- Commits at most `budget` units done, in queue order; every step that may follow a finished unit
-- runs it, so that no one step holds the server long.
local function advance(budget)
  local L = limits()
  local ce, cp = L.ce, L.cp
  local unique = meta('unique') ~= '0'
  local uniqueAll = meta('unique') == 'all'
  while budget > 0 do
    if ce >= L.entries then
      if meta('done') ~= '1' then redis.call('HSET', N..':meta', 'done', 1) end
      break
    end
    local _, depth, engines = readEntry(L, ce)
    if cp >= #engines then
      ce = ce + 1
      cp = 0
    else
      local e = engines[cp + 1]
      local id = ce..':'..e
      if redis.call('HEXISTS', N..':result', id) == 0 then break end
      local written = N..':written:'..(uniqueAll and 0 or e)
      local list = redis.call('LRANGE', N..':sugg:'..id, 0, -1)
      for k = 1, #list - 1, 2 do
        local s, key = list[k], list[k + 1]
        local repeated = unique and redis.call('SISMEMBER', written, key) == 1
        if not repeated then
          if unique then redis.call('SADD', written, key) end
          if depth < L.depth then enqueue(L, e, s, depth + 1) end
        end
      end
      redis.call('DEL', N..':sugg:'..id)
      cp = cp + 1
      budget = budget - 1
    end
  end
  -- Written only when it moved: a worker asking for work in vain writes nothing.
  if ce ~= L.ce or cp ~= L.cp then
    redis.call('HSET', N..':meta', 'cursorEntry', ce, 'cursorPos', cp)
  end
  L.ce, L.cp = ce, cp
  return L
end
-- Nothing waits for a worker: unless a worker holds the unit the commit waits for, or it is done,
-- no worker will ever finish the batch.
local function checkNotStuck(L)
  if meta('done') == '1' or L.ce >= L.entries or redis.call('LLEN', N..':pending') > 0 then
    return
  end
  local _, _, engines = readEntry(L, L.ce)
  if L.cp >= #engines then return end
  local id = L.ce..':'..engines[L.cp + 1]
  if redis.call('HEXISTS', N..':result', id) == 1 then return end
  for _, w in ipairs(redis.call('SMEMBERS', N..':workers')) do
    if redis.call('LPOS', N..':taken:'..w, id) then return end
  end
  damaged('unit '..id..' is neither queued, taken nor done')
end
-- Whether the enqueue holding `token` may go on filling the batch: its hold may have lapsed while
-- the server was away, but nobody else has taken the batch since.
local function filling(token)
  if meta('ready') ~= '0' then return false end
  local holder = redis.call('GET', N..':filler')
  return holder == false or holder == token
end
)lua";

// ARGV: N, token, leaseMs, record, depth, max, unique, engines. 1: the batch is begun (or was, by
// this token); 0: a batch of that name is queued; -1: another enqueue is filling it; 2: a failed
// enqueue's remains are in the way.
constexpr const char* kBegin = R"lua(
if redis.call('EXISTS', N..':meta') == 1 then
  if meta('ready') ~= '0' then return 0 end
  local holder = redis.call('GET', N..':filler')
  if holder == ARGV[2] then return 1 end
  if holder then return -1 end
  return 2
end
redis.call('HSET', N..':meta', 'record', ARGV[4], 'depth', ARGV[5], 'max', ARGV[6],
           'unique', ARGV[7], 'engines', ARGV[8], 'entries', 0, 'cursorEntry', 0,
           'cursorPos', 0, 'done', 0, 'ready', 0, 'seeds', 0)
redis.call('SET', N..':filler', ARGV[2], 'PX', ARGV[3])
return 1
)lua";

// ARGV: N, token, leaseMs, first seed's number, then per seed: keyword, engines. A chunk sent again
// after its reply was lost is not queued twice.
constexpr const char* kAddSeeds = R"lua(
if not filling(ARGV[2]) then return -1 end
local done = whole(meta('seeds'), 0, 1000000000000, 'its seed count is out of range')
local first = tonumber(ARGV[4])
local count = (#ARGV - 4) / 2
if done == first + count then return 1 end
if done ~= first then damaged('its seed count does not follow the enqueue') end
local L = limits()
for i = 5, #ARGV, 2 do
  for _, e in ipairs(splitEngines(ARGV[i + 1])) do enqueue(L, e, ARGV[i], 1) end
end
redis.call('HSET', N..':meta', 'seeds', first + count)
redis.call('SET', N..':filler', ARGV[2], 'PX', ARGV[3])
return 1
)lua";

// ARGV: N, token. The batch is whole: workers may take it.
constexpr const char* kSeal = R"lua(
if redis.call('EXISTS', N..':meta') == 0 then return -1 end
if meta('ready') ~= '0' then return 1 end
if not filling(ARGV[2]) then return -1 end
redis.call('HSET', N..':meta', 'ready', 1)
redis.call('DEL', N..':filler')
advance(1)
return 1
)lua";

// ARGV: N, token. Removes a batch that was never made whole and that no enqueue but the token's
// holds, a part at a time: 1 while more is left, 0 once it is gone (or it is not such a batch).
constexpr const char* kDiscard = R"lua(
if redis.call('GET', N..':filler') == ARGV[2] then redis.call('DEL', N..':filler') end
if redis.call('EXISTS', N..':meta') == 0 or meta('ready') ~= '0' or
   redis.call('EXISTS', N..':filler') == 1 then return 0 end
local n = tonumber(meta('entries')) or 0
if n ~= n or n < 0 then n = 0 end
n = math.floor(math.min(n, 1000000000000))
local stop = math.max(0, n - 10000)
for i = n - 1, stop, -1 do redis.call('UNLINK', N..':entry:'..i) end
if stop > 0 then
  redis.call('HSET', N..':meta', 'entries', stop)
  return 1
end
local engines = math.floor(math.min(math.max(tonumber(meta('engines')) or 0, 0), 1000))
for e = 0, engines - 1 do redis.call('UNLINK', N..':queued:'..e, N..':written:'..e) end
redis.call('UNLINK', N..':entryof', N..':pending', N..':meta')
return 0
)lua";

// ARGV: N, worker, leaseMs. Returns the unit id and its entry's keyword and depth, or nil.
constexpr const char* kTake = R"lua(
if redis.call('EXISTS', N..':meta') == 0 or meta('ready') == '0' then return nil end
local L = advance(1000)
while true do
  local id = redis.call('LMOVE', N..':pending', N..':taken:'..ARGV[2], 'LEFT', 'RIGHT')
  if not id then break end
  if redis.call('HEXISTS', N..':result', id) == 0 then
    redis.call('SADD', N..':workers', ARGV[2])
    redis.call('SET', N..':lease:'..ARGV[2], 1, 'PX', ARGV[3])
    local entry, engine = string.match(id, '^(%d+):(%d+)$')
    if not entry then damaged('a unit id is not one') end
    entry = whole(entry, 0, L.entries - 1, 'a unit names an entry out of range')
    local kw, depth = readEntry(L, entry)
    return {id, kw, tostring(depth)}
  end
  redis.call('LREM', N..':taken:'..ARGV[2], 0, id)
end
checkNotStuck(L)
return nil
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
advance(1000)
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

// ARGV: N. Commits what the units done allow; whether the batch is done.
constexpr const char* kAdvance = R"lua(
if redis.call('EXISTS', N..':meta') == 0 or meta('ready') == '0' then return 0 end
checkNotStuck(advance(1000))
return meta('done') == '1' and 1 or 0
)lua";

SharedBatchDamaged damaged(const std::string& what) {
    return SharedBatchDamaged("the batch's record on the server is damaged (" + what + ")");
}

long long toNumber(const std::string& text, long long low, long long high, const char* what) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw damaged(what);
    return value;
}

std::string engineList(const std::vector<int>& engines) {
    std::string text;
    for (int e : engines) text += (text.empty() ? "" : ",") + std::to_string(e);
    return text;
}

bool scriptId(const Reply& reply) {
    if (reply.kind != Reply::Kind::Text || reply.text.size() != 40) return false;
    return std::all_of(reply.text.begin(), reply.text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A step's error reply in the program's words: what the scripts find out of range, or what a
// value of the wrong kind makes fail, is a damaged record; the rest is the server's refusal.
SharedBatchDamaged refusal(const std::string& error) {
    if (error.rfind("DAMAGED ", 0) == 0) {
        std::string what = error.substr(8);
        // Newer servers add where in the script the error was raised.
        if (const std::size_t at = what.find(" script: "); at != std::string::npos) what.resize(at);
        return damaged(what);
    }
    if (error.find("user_script") != std::string::npos || error.rfind("WRONGTYPE", 0) == 0)
        return damaged("a value of the wrong kind");
    return SharedBatchDamaged("the queue's server refused a step: " + error);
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
            if (loaded.isError()) throw refusal(loaded.text);
            // It is named back to the server in every step: anything but a digest is refused.
            if (!scriptId(loaded))
                throw RedisBadReply("the queue's server answered a script with what is not its id");
            digest = loaded.text;
        }
        std::vector<std::string_view> command = {"EVALSHA", digest, "0", m_name};
        for (const std::string& argument : arguments) command.push_back(argument);
        Reply reply = m_client.command(command);
        if (reply.isError() && reply.text.rfind("NOSCRIPT", 0) == 0) {
            digest.clear();
            continue;
        }
        if (reply.isError()) throw refusal(reply.text);
        return reply;
    }
    throw SharedBatchDamaged("the queue's server keeps forgetting its scripts");
}

SharedBatch::Begun SharedBatch::begin(const std::string& token, const std::string& record,
                                      const SharedLimits& limits) {
    const long long answer =
        run(kBegin, {token, std::to_string(kFillLeaseMs), record, std::to_string(limits.depth),
                     std::to_string(limits.maxKeywords),
                     limits.unique ? (limits.uniqueAll ? "all" : "1") : "0",
                     std::to_string(limits.engines)})
            .integer;
    switch (answer) {
        case 1:
            return Begun::Started;
        case 0:
            return Begun::Queued;
        case -1:
            return Begun::Filling;
        default:
            return Begun::Remains;
    }
}

bool SharedBatch::addSeeds(const std::string& token, long long first,
                           std::span<const SharedSeed> seeds) {
    std::vector<std::string> arguments = {token, std::to_string(kFillLeaseMs),
                                          std::to_string(first)};
    arguments.reserve(3 + 2 * seeds.size());
    for (const SharedSeed& seed : seeds) {
        arguments.push_back(seed.keyword);
        arguments.push_back(engineList(seed.engines));
    }
    return run(kAddSeeds, std::move(arguments)).integer == 1;
}

bool SharedBatch::seal(const std::string& token) { return run(kSeal, {token}).integer == 1; }

bool SharedBatch::discardPart(const std::string& token) {
    return run(kDiscard, {token}).integer == 1;
}

bool SharedBatch::create(const std::string& record, const SharedLimits& limits,
                         const std::vector<SharedSeed>& seeds) {
    const std::string token = "create";
    Begun begun = begin(token, record, limits);
    if (begun == Begun::Remains) {
        while (discardPart(token)) {
        }
        begun = begin(token, record, limits);
    }
    if (begun != Begun::Started) return false;
    const std::span<const SharedSeed> all(seeds);
    for (std::size_t at = 0; at < all.size(); at += kSeedsPerStep) {
        const auto chunk = all.subspan(at, std::min(kSeedsPerStep, all.size() - at));
        if (!addSeeds(token, static_cast<long long>(at), chunk)) return false;
    }
    return seal(token);
}

std::optional<std::string> SharedBatch::record() {
    const Reply reply = m_client.command({"HMGET", key("meta"), "record", "ready"});
    if (reply.elements.size() != 2 || reply.elements[0].isNil()) return std::nullopt;
    if (reply.elements[1].text == "0") return std::nullopt;  // still being queued
    return reply.elements[0].text;
}

std::optional<SharedUnit> SharedBatch::take(const std::string& worker, long long leaseMs) {
    const Reply reply = run(kTake, {worker, std::to_string(leaseMs)});
    if (reply.isNil()) return std::nullopt;
    if (reply.elements.size() != 3 || reply.elements[1].isNil())
        throw damaged("a unit names no entry");
    SharedUnit unit;
    unit.id = reply.elements[0].text;
    const std::size_t colon = unit.id.find(':');
    if (colon == std::string::npos) throw damaged("a unit id without its engine");
    unit.entry =
        toNumber(unit.id.substr(0, colon), 0, kMaxEntries, "a unit's entry is out of range");
    unit.engine = static_cast<int>(
        toNumber(unit.id.substr(colon + 1), 0, 999, "a unit's engine is out of range"));
    unit.keyword = reply.elements[1].text;
    unit.depth = static_cast<int>(
        toNumber(reply.elements[2].text, 1, 100, "a unit's depth is out of range"));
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

bool SharedBatch::advance() { return run(kAdvance, {}).integer == 1; }

SharedProgress SharedBatch::progress() {
    const auto replies =
        m_client.pipeline({{"HMGET", key("meta"), "done", "entries", "cursorEntry", "ready"},
                           {"LLEN", key("pending")},
                           {"SMEMBERS", key("workers")},
                           {"HLEN", key("result")}});
    SharedProgress progress;
    const Reply& fields = replies[0];
    if (fields.elements.size() != 4 || fields.elements[0].isNil()) return progress;
    progress.exists = true;
    progress.done = fields.elements[0].text == "1" && fields.elements[3].text != "0";
    progress.entries =
        toNumber(fields.elements[1].text, 0, kMaxEntries, "its entry count is out of range");
    progress.committedEntries =
        toNumber(fields.elements[2].text, 0, progress.entries, "its commit cursor is out of range");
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
    const std::string what = "entry " + std::to_string(index) + " holds a value out of range";
    SharedEntry entry;
    entry.keyword = reply.elements[0].text;
    entry.depth = static_cast<int>(toNumber(reply.elements[1].text, 1, 100, what.c_str()));
    const std::string& engines = reply.elements[2].text;
    std::size_t start = 0;
    while (start < engines.size()) {
        std::size_t comma = engines.find(',', start);
        if (comma == std::string::npos) comma = engines.size();
        const int engine =
            static_cast<int>(toNumber(engines.substr(start, comma - start), 0, 999, what.c_str()));
        if (!entry.engines.empty() && engine <= entry.engines.back()) throw damaged(what);
        entry.engines.push_back(engine);
        start = comma + 1;
    }
    if (entry.engines.empty()) throw damaged(what);
    return entry;
}

std::optional<std::string> SharedBatch::recording(long long entry, int engine) {
    const Reply reply = m_client.command(
        {"HGET", key("result"), std::to_string(entry) + ":" + std::to_string(engine)});
    if (reply.isNil()) return std::nullopt;
    return reply.text;
}

}  // namespace sowmere::redis
