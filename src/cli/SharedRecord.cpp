/*
 * Turns a batch's settings into one line of JSON and reads such a line back into settings. Words
 * are GBK in memory and UTF-8 in the JSON. The two uniqueness flags travel as one string. Reading
 * gives back no record, with a message in `error`, for a record of another version, a missing or
 * mistyped field, or a value outside the command line's bounds.
 */
#include "cli/SharedRecord.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "text/CodePage.h"

namespace sowmere::cli {

namespace {

// Each word is converted on its own, so the output keeps the input's order and count.
std::vector<std::string> utf8Words(const std::vector<text::Text>& words) {
    std::vector<std::string> out;
    for (const text::Text& word : words) out.push_back(text::localToUtf8(word));
    return out;
}

std::vector<text::Text> gbkWords(const std::vector<std::string>& words) {
    std::vector<text::Text> out;
    for (const std::string& word : words) out.push_back(text::utf8ToLocal(word));
    return out;
}

}  // namespace

std::string writeBatchRecord(const BatchRecord& r) {
    // The version written here must equal the one readBatchRecord accepts. `uniqueAll` wins over
    // `unique`: both set gives "all". `dump(-1, …)` gives one compact line, and `replace` puts
    // U+FFFD for bytes that are not valid UTF-8 instead of throwing.
    return nlohmann::json{{"version", 1},
                          {"engines", r.engines},
                          {"delayMs", r.delayMs},
                          {"longTail", r.longTail},
                          {"depth", r.depth},
                          {"maxKeywords", r.maxKeywords},
                          {"unique", r.uniqueAll ? "all"
                                     : r.unique  ? "engine"
                                                 : "no"},
                          {"noCounts", r.noCounts},
                          {"include", utf8Words(r.include)},
                          {"includeAll", r.includeAll},
                          {"exclude", utf8Words(r.exclude)}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<BatchRecord> readBatchRecord(const std::string& text, std::string& error) {
    // Without exceptions, text that is not JSON parses to a discarded value, which is not an
    // object, so it gets the version message below.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    BatchRecord r;
    try {
        // A "version" that is there but not a number makes `value` throw, which the catch reports
        // as damage.
        if (!j.is_object() || j.value("version", 0) != 1) {
            error = "the batch was queued by another version of sowmere-mine";
            return std::nullopt;
        }
        // `at` throws for a missing key and `get` throws for a wrong type; the catch below turns
        // both into the damaged-record message.
        r.engines = j.at("engines").get<std::vector<std::string>>();
        r.delayMs = j.at("delayMs").get<int>();
        r.longTail = j.at("longTail").get<bool>();
        r.depth = j.at("depth").get<int>();
        r.maxKeywords = j.at("maxKeywords").get<long long>();
        const std::string unique = j.at("unique").get<std::string>();
        if (unique != "no" && unique != "engine" && unique != "all")
            throw std::invalid_argument("");
        // "all" sets both flags and "engine" sets only `unique`, the reverse of the mapping in
        // writeBatchRecord.
        r.unique = unique != "no";
        r.uniqueAll = unique == "all";
        r.noCounts = j.at("noCounts").get<bool>();
        r.include = gbkWords(j.at("include").get<std::vector<std::string>>());
        r.includeAll = j.at("includeAll").get<bool>();
        r.exclude = gbkWords(j.at("exclude").get<std::vector<std::string>>());
    } catch (const std::exception&) {
        error = "the batch's record on the server is damaged";
        return std::nullopt;
    }
    // Within what the command line takes: a record made elsewhere must not make this process
    // keep a hundred million depths or wait for a year.
    if (r.engines.empty() || r.delayMs < 0 || r.delayMs > 3'600'000 || r.depth < 1 ||
        r.depth > 100 || r.maxKeywords < 0 || r.maxKeywords > 1'000'000'000) {
        // For example, depth 0, depth 101 or an empty engine list all land here, although they
        // parsed cleanly.
        error = "the batch's record on the server is damaged";
        return std::nullopt;
    }
    return r;
}

}  // namespace sowmere::cli
