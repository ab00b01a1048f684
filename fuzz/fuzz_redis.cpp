// The shared batch's outside bytes: a queue address typed by the user (read, and shown without
// its password), and what a server sends (read within the bounds of the queue's replies).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "redis/QueueAddress.h"
#include "redis/RedisClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto address = sowmere::redis::parseQueueAddress(bytes, error)) {
        // What is taken writes back as an address that reads the same.
        const auto again = sowmere::redis::parseQueueAddress(describe(*address), error);
        if (!again || again->host != address->host || again->port != address->port ||
            again->db != address->db || again->name != address->name)
            __builtin_trap();
    }
    // Shown, a typed address never grows by more than the mark that replaces a password.
    if (sowmere::redis::withoutPassword(bytes).size() > bytes.size() + 3) __builtin_trap();
    for (const auto& reply : sowmere::redis::readReplies(bytes, error)) {
        if (reply.text.size() > sowmere::redis::kMaxReplyBytes) __builtin_trap();
    }
    return 0;
}
