// The command's profile modes: the built-in profiles written out, one profile over a saved page.
#pragma once

#include <string>
#include <vector>

#include "cli/command/Messages.h"
#include "cli/options/Options.h"
#include "harvest/Engines.h"

namespace sowmere::cli {

// The directory that holds this program, where an engines.toml beside it is looked for.
std::string programDirectory();

// --dump-profiles: the built-in profiles, to -o (never over an existing file, which may be a
// repaired profile) or to standard output.
int dumpBuiltinProfiles(const Options& options, Streams& streams);

// --check-profile ENGINE PAGE [KEYWORD]: what the harvest sees of a saved page. The page is read
// as the fetcher reads a body (cut at a zero byte, UTF-8 to GBK); nothing is fetched.
int checkProfile(const Options& options, const std::vector<harvest::NamedProfile>& engines,
                 Streams& streams);

}  // namespace sowmere::cli
