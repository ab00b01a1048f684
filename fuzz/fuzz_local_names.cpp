// The redirect check's reading of a hosts file and a host name: any bytes, no crash; a name
// the file gives the loopback address is local, and a file that names nothing changes no
// answer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/AddressRanges.h"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

// A name that stands in a hosts file line as one word, and is not empty once its trailing
// dots are gone.
bool oneWord(const std::string& name) {
    if (name.find_first_of(" \t\r\n#%") != std::string::npos) return false;
    return name.find_first_not_of('.') != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string name = input.ConsumeRandomLengthString(256);
    const std::string machine = input.ConsumeRandomLengthString(64);
    const std::string hosts = input.ConsumeRemainingBytesAsString();

    const bool local = sowmere::net::isLocalName(name, hosts, machine);
    check(sowmere::net::isLocalName(name, hosts + "\n# a comment\n", machine) == local);
    check(sowmere::net::isLocalName(name, "", machine) <= local);
    if (oneWord(name))
        check(sowmere::net::isLocalName(name, hosts + "\n127.0.0.1\t" + name + "\n", machine));
    sowmere::net::isInternalHost(name);
    return 0;
}
