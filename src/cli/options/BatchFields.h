// One table of a batch's fields: option, help, range, and what the state and a record say of each.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options/Options.h"
#include "harvest/Engines.h"
#include "text/Text.h"

namespace sowmere::cli {

// What makes two invocations the same batch: the arguments that decide which pages are fetched
// and which rows are written, by name, as texts.
using BatchFingerprint = std::vector<std::pair<std::string, std::string>>;

// The whole numbers an option takes: the command line and a record read from a server are held
// to the same bounds.
struct ValueRange {
    long long low = 0;
    long long high = 0;
    const char* unit = "";  // said after the number ("milliseconds"); empty for a plain count
    // The option left out stands for 0 ("no cap"), which a record may therefore hold.
    bool zeroWhenNotGiven = false;
    bool holds(long long n) const {
        return (n >= low && n <= high) || (zeroWhenNotGiven && n == 0);
    }
};

// What a fingerprint's values are made of.
struct FingerprintSource {
    const Options& options;
    const std::vector<harvest::NamedProfile>& engines;
    std::string_view seeds;  // "COUNT DIGEST" of the seeds queued
    OutputFormat format;  // the output's as asked: a workbook's, not that of the rows kept for it
};

// A shared batch as its record holds it: the engines by name (a worker finds them among its
// own profiles), the rest as the command line would have set it.
struct RecordedBatch {
    std::vector<std::string> engines;
    Options options;
};

// One field of a batch. Where its spelling differs by place (--unique is yes, no or all in the
// fingerprint, engine, no or all in a record), the row says each.
struct BatchField {
    std::string_view names{};  // the command line's, "-d,--delay"; empty for the seeds
    std::string_view help{};   // the help's words for it
    std::optional<ValueRange> range{};

    // The fingerprint's key, empty when the field is not in it, and its value there: none leaves
    // the key out, for a field named only when given, so that the state of a batch without it
    // reads as it always has.
    std::string_view fingerprintKey{};
    std::optional<std::string> (*fingerprint)(const FingerprintSource&) = nullptr;

    // The record's keys, none when a shared batch does not record it; a field of version 2 is
    // written only in the record of a batch that asks the dropdown.
    std::vector<std::string_view> recordKeys{};
    int recordVersion = 1;
    void (*record)(const BatchField&, const RecordedBatch&, nlohmann::json&) = nullptr;
    // Throws (std::exception) when the record holds no such value, or one the command line
    // would refuse.
    void (*read)(const BatchField&, const nlohmann::json&, RecordedBatch&) = nullptr;
};

// Every field, in the order the fingerprint names them.
const std::vector<BatchField>& batchFields();

// The field an option names by its long name ("--delay"); it must be one of the table's.
const BatchField& batchField(std::string_view longName);

// The fingerprint a state file records of a batch and --resume compares.
BatchFingerprint batchFingerprint(const Options& options,
                                  const std::vector<harvest::NamedProfile>& engines,
                                  std::string_view seeds, OutputFormat format);

// A 64-bit FNV-1a digest, in hexadecimal, of texts joined by LF: the seeds' identity.
class TextDigest {
public:
    void add(std::string_view text);
    std::string hex() const;

private:
    std::uint64_t m_hash = 0xcbf29ce484222325ULL;
};
std::string digestOfTexts(const std::vector<text::Text>& texts);

}  // namespace sowmere::cli
