// sowmere-mine's proxy list: one proxy URL a line, each one client of the batch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options/Refusal.h"

namespace sowmere::cli {

// Whether `url` names a proxy the fetcher can go through: http://, https:// or socks5h://, an
// optional user:password@, a host, an optional port (1 to 65535), and at most a "/" after it.
// Refused, saying why, when it does not.
Refusal proxyUrlProblem(std::string_view url);

// A proxy file: one URL a line (LF or CR LF); blank lines and lines starting with "#" (after
// spaces) are skipped, spaces around a URL trimmed. A line that names no proxy refuses the whole
// file, naming the line; a file that names none is refused too. The proxies in the order given;
// a proxy named twice is one client.
Checked<std::vector<std::string>> readProxyList(std::string_view bytes);

// How a proxy is shown in messages and the statistics: its URL without the password.
std::string proxyLabel(std::string_view url);

// The environment variable a proxy's password may be kept in, out of the command line and `ps`.
inline constexpr const char* kProxyPasswordVariable = "SOWMERE_PROXY_PASSWORD";
// `url` with `password` (none: null or empty) put in when it names a user and no password
// ("http://alice@host:3128"); as given otherwise.
std::string withProxyPassword(std::string_view url, const char* password);

}  // namespace sowmere::cli
