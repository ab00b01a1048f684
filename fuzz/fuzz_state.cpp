#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/resume/ResumeState.h"

// A state file of any bytes: read or refused, never a crash; what is read writes back to lines
// that read the same again, and its records' agreement is judged without a crash. The same bytes
// as an output's end give a serial or none.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sowmere::cli;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The same bytes as the end of an output whose last row --resume looks for.
    for (bool jsonLines : {false, true}) {
        if (lastSerialOf(bytes, jsonLines) < -1) __builtin_trap();
    }
    const auto reading = readState(bytes);
    if (!reading) {
        if (reading.refusal().why().empty()) __builtin_trap();
        return 0;
    }
    const StateContents& c = *reading;
    const Refusal inconsistency = stateInconsistency(c);
    if (inconsistency && !inconsistency.why().starts_with("line ")) __builtin_trap();
    std::string again = stateBatchLine(c.batch, c.outputBytes, c.failureBytes, c.command);
    for (const UnitRecord& unit : c.units) again += stateUnitLine(unit);
    const auto second = readState(again);
    if (!second || second->units.size() != c.units.size() || second->batch != c.batch ||
        second->command != c.command) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < c.units.size(); ++i) {
        const UnitRecord& a = c.units[i];
        const UnitRecord& b = second->units[i];
        if (a.keyword != b.keyword || a.suggestions != b.suggestions || a.seedPage != b.seedPage ||
            a.partial != b.partial || a.serial != b.serial || a.entry != b.entry ||
            a.part != b.part || a.filtered != b.filtered) {
            __builtin_trap();
        }
    }
    return 0;
}
