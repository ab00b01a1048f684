#include "cli/resume/ResumeState.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace sowmere::cli {
namespace {

using Json = nlohmann::ordered_json;
// Written: 2, whose finished units take a compact line. Read: 2, and 1, all of whose lines are
// JSON, so that a batch interrupted by an earlier version still resumes.
constexpr int kStateVersion = 2;
constexpr const char* kHexDigits = "0123456789abcdef";

std::string toHex(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex.push_back(kHexDigits[c >> 4]);
        hex.push_back(kHexDigits[c & 0xF]);
    }
    return hex;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Throws on anything but lower-case hexadecimal digits in pairs.
std::string fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("a hexadecimal text of odd length");
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) throw std::runtime_error("a hexadecimal text with other signs");
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// A whole number of zero or more; a fraction or a number beyond the range is refused rather
// than converted.
long long count(const Json& object, const char* key) {
    const Json& value = object.at(key);
    if (!value.is_number_integer()) throw std::runtime_error(std::string(key) + " not a count");
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX)) {
            throw std::runtime_error(std::string(key) + " too large");
        }
        return static_cast<long long>(value.get<std::uint64_t>());
    }
    const long long n = value.get<long long>();
    if (n < 0) throw std::runtime_error(std::string("a negative ") + key);
    return n;
}

// A count in a compact line: decimal digits only, no more than fit.
long long compactCount(std::string_view field) {
    long long n = 0;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, n);
    if (field.empty() || field.front() == '-' || error != std::errc() || stop != end) {
        throw std::runtime_error("a count that is no whole number, or too large");
    }
    return n;
}

// An engine name a compact line can hold as one field.
bool compactName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && c != 0x7F;
    });
}

// "u ENTRY ENGINE SERIAL FAILURES OUTPUTBYTES FAILUREBYTES KEYWORD [SUGGESTION...]", the texts
// in hexadecimal, fields split by single spaces (an empty text is an empty field).
UnitRecord compactUnit(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (fields.size() < 8 || fields[0] != "u") throw std::runtime_error("a unit line cut short");
    UnitRecord unit;
    unit.entry = static_cast<std::size_t>(compactCount(fields[1]));
    if (!compactName(fields[2])) throw std::runtime_error("no engine name");
    unit.engine = std::string(fields[2]);
    unit.serial = compactCount(fields[3]);
    unit.failures = compactCount(fields[4]);
    unit.outputBytes = compactCount(fields[5]);
    unit.failureBytes = compactCount(fields[6]);
    unit.keyword = fromHex(std::string(fields[7]));
    for (std::size_t i = 8; i < fields.size(); ++i)
        unit.suggestions.push_back(fromHex(std::string(fields[i])));
    return unit;
}

}  // namespace

std::string stateBatchLine(const BatchFingerprint& batch, long long outputBytes,
                           long long failureBytes, const std::vector<std::string>& command) {
    Json fields = Json::object();
    for (const auto& [name, value] : batch) fields[name] = value;
    Json line{{"sowmere-mine-state", kStateVersion},
              {"batch", fields},
              {"outputBytes", outputBytes},
              {"failureBytes", failureBytes}};
    // After the fields every version reads, so that the batch line of one that does not keep
    // the command line reads as it always has.
    if (!command.empty()) line["command"] = command;
    // Arguments are the locale's bytes, not always UTF-8: kept as they are.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string stateUnitLine(const UnitRecord& unit) {
    // A finished unit, the line written most, takes the compact form: about half the bytes. A
    // dropdown's part or a unit with filtered suggestions keeps the JSON line, which names them.
    if (!unit.partial && unit.part == 0 && unit.filtered == 0 && compactName(unit.engine)) {
        std::string line = "u " + std::to_string(unit.entry) + " " + unit.engine + " " +
                           std::to_string(unit.serial) + " " + std::to_string(unit.failures) + " " +
                           std::to_string(unit.outputBytes) + " " +
                           std::to_string(unit.failureBytes) + " " + toHex(unit.keyword);
        for (const text::Text& suggestion : unit.suggestions) line += " " + toHex(suggestion);
        return line + "\n";
    }
    Json suggestions = Json::array();
    for (const text::Text& s : unit.suggestions) suggestions.push_back(toHex(s));
    Json line{{"entry", unit.entry},
              {"engine", unit.engine},
              {"keyword", toHex(unit.keyword)},
              {"suggestions", suggestions},
              {"serial", unit.serial},
              {"failures", unit.failures},
              {"outputBytes", unit.outputBytes},
              {"failureBytes", unit.failureBytes}};
    // Written only for the dropdown's parts and for filtered units, so that a batch of related
    // searches alone records what it always has.
    if (unit.part != 0) line["part"] = unit.part;
    if (unit.filtered > 0) line["filtered"] = unit.filtered;
    if (unit.partial) {
        line["partial"] = true;
        line["harvestedRows"] = unit.harvestedRows;
        line["failureLines"] = unit.failureLines;
        if (unit.hasSeedPage) line["seedPage"] = toHex(unit.seedPage);
    }
    return line.dump() + "\n";
}

namespace {

// The first line: the batch's fingerprint and the files' sizes after their headers.
void parseBatchLine(std::string_view line, StateContents& contents) {
    const Json object = Json::parse(line);
    if (!object.is_object()) throw std::runtime_error("not a JSON object");
    if (!object.contains("sowmere-mine-state") ||
        (count(object, "sowmere-mine-state") != kStateVersion &&
         count(object, "sowmere-mine-state") != 1)) {
        throw std::runtime_error("not a state file of this version");
    }
    for (const auto& [name, value] : object.at("batch").items()) {
        contents.batch.emplace_back(name, value.get<std::string>());
    }
    contents.outputBytes = count(object, "outputBytes");
    contents.failureBytes = count(object, "failureBytes");
    if (object.contains("command")) {
        for (const auto& word : object.at("command")) {
            contents.command.push_back(word.get<std::string>());
        }
    }
}

UnitRecord parseUnitLine(std::string_view line) {
    if (line.starts_with("u ")) return compactUnit(line);
    const Json object = Json::parse(line);
    if (!object.is_object()) throw std::runtime_error("not a JSON object");
    UnitRecord unit;
    unit.entry = static_cast<std::size_t>(count(object, "entry"));
    unit.engine = object.at("engine").get<std::string>();
    if (object.contains("part")) {
        const long long part = count(object, "part");
        if (part > 1'000'000) throw std::runtime_error("part too large");
        unit.part = static_cast<int>(part);
    }
    unit.keyword = fromHex(object.at("keyword").get<std::string>());
    for (const Json& s : object.at("suggestions")) {
        unit.suggestions.push_back(fromHex(s.get<std::string>()));
    }
    unit.serial = count(object, "serial");
    unit.failures = count(object, "failures");
    unit.outputBytes = count(object, "outputBytes");
    unit.failureBytes = count(object, "failureBytes");
    if (object.contains("filtered")) unit.filtered = count(object, "filtered");
    unit.partial = object.value("partial", false);
    if (unit.partial) {
        unit.harvestedRows = count(object, "harvestedRows");
        unit.failureLines = count(object, "failureLines");
        if (object.contains("seedPage")) {
            unit.hasSeedPage = true;
            unit.seedPage = fromHex(object.at("seedPage").get<std::string>());
        }
    }
    return unit;
}

}  // namespace

StateReader::StateReader(Source source, long long limit)
    : m_source(std::move(source)), m_left(limit) {}

bool StateReader::nextLine(std::string& line) {
    for (;;) {
        // The line in hand starts at m_start; the bytes before it are dropped only when more
        // are read, so that taking a line never moves the rest.
        const std::size_t end = m_buffer.find('\n', m_scanned);
        if (std::min(end, m_buffer.size()) - m_start > kMaxStateLineBytes) {
            ++m_lineNumber;
            throw std::runtime_error("a line longer than any a batch writes");
        }
        if (end != std::string::npos) {
            line.assign(m_buffer, m_start, end - m_start);
            m_wholeBytes += static_cast<long long>(end - m_start) + 1;
            m_start = m_scanned = end + 1;
            ++m_lineNumber;
            return true;
        }
        if (m_left == 0) return false;  // a line without its end was cut short by a kill
        m_buffer.erase(0, m_start);
        m_start = 0;
        m_scanned = m_buffer.size();
        std::size_t want = m_chunk.size();
        if (m_left > 0) want = static_cast<std::size_t>(std::min<long long>(m_left, want));
        const std::size_t got = m_source(m_chunk.data(), want);
        if (got == 0) {
            m_left = 0;
            continue;
        }
        if (m_left > 0) m_left -= static_cast<long long>(got);
        m_buffer.append(m_chunk.data(), got);
    }
}

void StateReader::readBatchLine(StateContents& contents) {
    std::string line;
    try {
        if (nextLine(line)) parseBatchLine(line, contents);
        // Every batch the command writes names its options; a file without them, whether or
        // not a torn line follows, belongs to no batch. Counted in whole lines, so that a file
        // read here reads the same once written back without its torn line.
        if (contents.batch.empty()) {
            m_lineNumber = std::min(m_lineNumber, 1LL);  // the batch line's own
            throw std::runtime_error("no batch line");
        }
    } catch (const std::exception& e) {
        contents = {};
        throw StateDamaged{"line " + std::to_string(m_lineNumber) + ": " + e.what()};
    }
}

bool StateReader::next(UnitRecord& unit) {
    std::string line;
    try {
        do {
            if (!nextLine(line)) return false;
            if (line.starts_with("p ")) m_poolStats = line.substr(2);
        } while (line.starts_with("p "));
        unit = parseUnitLine(line);
    } catch (const std::exception& e) {
        throw StateDamaged{"line " + std::to_string(m_lineNumber) + ": " + e.what()};
    }
    return true;
}

std::string statePoolLine(const std::string& statsJson) { return "p " + statsJson + "\n"; }

Checked<StateContents> readState(std::string_view bytes) {
    StateContents contents;
    StateReader reader(
        [&bytes](char* to, std::size_t n) {
            n = std::min(n, bytes.size());
            std::copy_n(bytes.data(), n, to);
            bytes.remove_prefix(n);
            return n;
        },
        static_cast<long long>(bytes.size()));
    try {
        reader.readBatchLine(contents);
        UnitRecord unit;
        while (reader.next(unit)) contents.units.push_back(std::move(unit));
    } catch (const StateDamaged& e) {
        return Refusal(e.what);
    }
    return contents;
}

Refusal StateChecker::check(const UnitRecord& unit) {
    ++m_line;
    const std::string where = "line " + std::to_string(m_line) + ": ";
    if (unit.serial < m_serial || unit.failures < m_failures || unit.outputBytes < m_outputBytes) {
        return Refusal(where + "a total or the output's size goes back");
    }
    // Every row takes at least two bytes, counted from the header on: the records of one
    // entry held for --unique=all all carry the sizes after the entry's last row, so the
    // bytes are compared in total, not unit by unit. Compared as halves, so that no huge
    // value overflows.
    if (unit.serial > (unit.outputBytes - m_headerBytes) / 2) {
        return Refusal(where + "more rows than the output's bytes can hold");
    }
    if (static_cast<long long>(unit.suggestions.size()) > unit.serial) {
        return Refusal(where + "more suggestions than rows");
    }
    if (unit.partial && unit.failureLines > unit.failures) {
        return Refusal(where + "more failure lines than failures");
    }
    if (!unit.partial) {
        // Units finish in the queue's order, an entry's units together and the entries in
        // turn: a unit finished twice is one of the entry in hand, or of an entry gone back to.
        if (m_finishedAny && unit.entry < m_entry) {
            return Refusal(where + "a unit finished twice, or out of the queue's order");
        }
        if (!m_finishedAny || unit.entry != m_entry) m_entryUnits.clear();
        if (!m_entryUnits.insert({unit.engine, unit.part}).second) {
            return Refusal(where + "a unit finished twice");
        }
        m_finishedAny = true;
        m_entry = unit.entry;
    }
    m_serial = unit.serial;
    m_failures = unit.failures;
    m_outputBytes = unit.outputBytes;
    return {};
}

Refusal stateInconsistency(const StateContents& contents) {
    StateChecker checker(contents.outputBytes);
    for (const UnitRecord& unit : contents.units) {
        if (Refusal wrong = checker.check(unit)) return wrong;
    }
    return {};
}

void StateSummary::add(const UnitRecord& unit) {
    if (!unit.partial) ++finishedUnits;
    endSerial = unit.serial;
    endOutputBytes = unit.outputBytes;
    endFailureBytes = unit.failureBytes;
    // Only the last record can be a unit still to finish; an earlier one was finished by the
    // run that followed it.
    if (unit.partial) {
        partial = unit;
    } else {
        partial.reset();
    }
}

StateSummary summariseState(const StateContents& contents) {
    StateSummary summary;
    summary.batch = contents.batch;
    summary.outputBytes = summary.endOutputBytes = contents.outputBytes;
    summary.failureBytes = summary.endFailureBytes = contents.failureBytes;
    for (const UnitRecord& unit : contents.units) summary.add(unit);
    return summary;
}

long long lastSerialOf(std::string_view bytes, bool jsonLines) {
    if (bytes.empty()) return 0;
    if (bytes.back() != '\n') return -1;
    bytes.remove_suffix(1);
    const std::size_t start = bytes.rfind('\n');
    const std::string_view line = bytes.substr(start == std::string_view::npos ? 0 : start + 1);
    if (jsonLines) {
        const Json object = Json::parse(line, nullptr, false);
        if (!object.is_object() || !object.contains("serial")) return -1;
        const Json& value = object.at("serial");
        if (!value.is_number_integer() || value.get<long long>() < 1) return -1;
        return value.get<long long>();
    }
    // TSV: the serial is the first cell; the header's first cell is no number.
    const std::string_view cell = line.substr(0, line.find('\t'));
    if (cell.empty() || cell.size() > 18 || cell.find_first_not_of("0123456789") != cell.npos) {
        return start == std::string_view::npos ? 0 : -1;
    }
    return std::stoll(std::string(cell));
}

std::vector<std::string> fingerprintDifferences(const BatchFingerprint& recorded,
                                                const BatchFingerprint& wanted) {
    std::vector<std::string> differences;
    for (const auto& [name, value] : wanted) {
        bool same = false;
        for (const auto& [recordedName, recordedValue] : recorded) {
            if (recordedName == name) same = recordedValue == value;
        }
        if (!same) differences.push_back(name);
    }
    for (const auto& [name, value] : recorded) {
        bool known = false;
        for (const auto& entry : wanted) known = known || entry.first == name;
        if (!known) differences.push_back(name);
    }
    return differences;
}

std::string shellCommandLine(const std::vector<std::string>& words) {
    std::string line = "sowmere-mine";
    for (const std::string& word : words) {
        // Letters, digits, a few signs and bytes beyond ASCII (a Chinese seed) need no quotes.
        const bool shellSafe = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80 ||
                   std::string_view("-_=./,:@+%").find(c) != std::string_view::npos ||
                   std::isalnum(static_cast<unsigned char>(c));
        });
        if (shellSafe) {
            line += " " + word;
            continue;
        }
        std::string quoted = "'";
        for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += " " + quoted + "'";
    }
    return line;
}

}  // namespace sowmere::cli
