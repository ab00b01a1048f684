// Where a shared batch lives: redis://HOST[:PORT][/DB]/NAME.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sowmere::redis {

struct QueueAddress {
    std::string host;
    int port = 6379;
    int db = 0;
    // The batch's name: every key of the batch starts with it, so that several batches share
    // one server.
    std::string name;
};

// Reads a queue address; on a fault, nothing and `error` says what is wrong in plain words.
// The host is a name, an IPv4 address or an IPv6 address in brackets; the port 1 to 65535; the
// database 0 to 15 (a server's default count); the name 1 to 200 printable ASCII characters
// other than blanks, braces and slashes, so that it reads the same in every key and log line.
std::optional<QueueAddress> parseQueueAddress(std::string_view text, std::string& error);

// An address as typed, fit to be shown: a password in it (user:password@ or password@) is
// replaced by "***", whatever else is wrong with the address.
std::string withoutPassword(std::string_view typed);

// The address written back, as the user would type it.
std::string describe(const QueueAddress& address);

}  // namespace sowmere::redis
