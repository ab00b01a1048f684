#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/batch/RetryUnits.h"
#include "harvest/Engines.h"

// A failure file of any bytes, read in each format as --retry-failed reads it: never a crash,
// and every unit it gives is one of the batch's engines and parts, each once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sowmere::cli;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const Options options = [] {
        Options o;
        o.engines = {0, 2, 4};
        o.dropdown = true;
        o.variants = {"a", "ab", "\xD4\xF5\xC3\xB4"};  // 怎么 in GBK
        return o;
    }();
    const auto& engines = sowmere::harvest::builtinEngines();
    for (OutputFormat format : {OutputFormat::Tsv, OutputFormat::Csv, OutputFormat::Jsonl}) {
        const std::vector<FailedUnit> units = failedUnits(bytes, format, options, engines);
        const RetryUnits retry(units);
        if (retry.size() != units.size()) __builtin_trap();
        for (const FailedUnit& unit : units) {
            if (unit.engine != 0 && unit.engine != 2 && unit.engine != 4) __builtin_trap();
            if (unit.part < 0 || unit.part > 7 || unit.depth < 1 || unit.depth > 100)
                __builtin_trap();
        }
    }
    return 0;
}
