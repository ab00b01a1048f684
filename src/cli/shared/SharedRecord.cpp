#include "cli/shared/SharedRecord.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "text/CodePage.h"

namespace sowmere::cli {

namespace {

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

// A whole number within [low, high]; a fraction, another type or a number beyond the range is
// refused rather than converted.
long long wholeNumber(const nlohmann::json& object, const char* key, long long low,
                      long long high) {
    const nlohmann::json& value = object.at(key);
    if (!value.is_number_integer()) throw std::invalid_argument(key);
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(high) || static_cast<long long>(n) < low)
            throw std::out_of_range(key);
        return static_cast<long long>(n);
    }
    const auto n = value.get<long long>();
    if (n < low || n > high) throw std::out_of_range(key);
    return n;
}

}  // namespace

std::string writeBatchRecord(const BatchRecord& r) {
    const bool sources = r.dropdown || !r.related;
    nlohmann::json json{{"version", sources ? 2 : 1},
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
                        {"exclude", utf8Words(r.exclude)}};
    if (sources) {
        json["related"] = r.related;
        json["dropdown"] = r.dropdown;
        json["variantNames"] = r.variantNames;
        json["variants"] = utf8Words(r.variants);
    }
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<BatchRecord> readBatchRecord(const std::string& text, std::string& error) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    BatchRecord r;
    try {
        const bool ours = j.is_object() && j.contains("version") &&
                          j["version"].is_number_integer() &&
                          (j["version"] == 1 || j["version"] == 2);
        if (!ours) {
            error = "the batch was queued by another version of sowmere-mine";
            return std::nullopt;
        }
        r.engines = j.at("engines").get<std::vector<std::string>>();
        // Within what the command line takes: a record made elsewhere must not make this
        // process keep a hundred million depths or wait for a year.
        r.delayMs = static_cast<int>(wholeNumber(j, "delayMs", 0, 3'600'000));
        r.longTail = j.at("longTail").get<bool>();
        r.depth = static_cast<int>(wholeNumber(j, "depth", 1, 100));
        r.maxKeywords = wholeNumber(j, "maxKeywords", 0, 1'000'000'000);
        const std::string unique = j.at("unique").get<std::string>();
        if (unique != "no" && unique != "engine" && unique != "all")
            throw std::invalid_argument("");
        r.unique = unique != "no";
        r.uniqueAll = unique == "all";
        r.noCounts = j.at("noCounts").get<bool>();
        r.include = gbkWords(j.at("include").get<std::vector<std::string>>());
        r.includeAll = j.at("includeAll").get<bool>();
        r.exclude = gbkWords(j.at("exclude").get<std::vector<std::string>>());
        if (j["version"] == 2) {
            r.related = j.at("related").get<bool>();
            r.dropdown = j.at("dropdown").get<bool>();
            r.variantNames = j.at("variantNames").get<std::vector<std::string>>();
            r.variants = gbkWords(j.at("variants").get<std::vector<std::string>>());
            if (!r.related && !r.dropdown) throw std::invalid_argument("sources");
        }
    } catch (const std::exception&) {
        error = "the batch's record on the server is damaged";
        return std::nullopt;
    }
    if (r.engines.empty()) {
        error = "the batch's record on the server is damaged";
        return std::nullopt;
    }
    return r;
}

}  // namespace sowmere::cli
