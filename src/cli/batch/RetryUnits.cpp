/*
 * Reads a batch's failure lines back into the units a retry should mine. linesOf splits the bytes,
 * fieldsOf takes a line's engine, keyword, kind, detail and depth in the batch's format, placeLine
 * finds the engine from the failure label when a format gives only a combined line, and partOf
 * tells a dropdown part from the related searches. failedUnits keys units by engine, keyword and
 * part and keeps one only if its latest fetch-failed, blocked or retried line was a failure;
 * RetryUnits indexes the result.
 */
#include "cli/batch/RetryUnits.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/batch/Variants.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

// A failure line's parts, GBK: the window's line (label and keyword) or the engine and keyword
// where the format names them, the kind, the detail.
struct FailureFields {
    // Unset for TSV and CSV lines until placeLine resolves the label.
    std::optional<std::size_t> engine;
    text::Text keyword;
    text::Text line;
    // A line with no kind cell keeps this default, a kind failedUnits passes over.
    std::string kind = "keyword-missing";
    text::Text detail;
    int depth = 1;
};

// The lines of `bytes`, CR LF, LF or CR ended; a CSV record's quoted line breaks kept whole.
std::vector<std::string_view> linesOf(std::string_view bytes, bool csvQuotes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // An escaped "" toggles twice and leaves the state as it was; line ends inside quotes stay
        // in the record.
        if (csvQuotes && c == '"') quoted = !quoted;
        if (quoted || (c != '\n' && c != '\r')) continue;
        lines.push_back(bytes.substr(start, i - start));
        // CR LF ends one line, not two; empty lines are kept: "a\r\nb\n\nc" gives "a", "b", "" and
        // "c".
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

std::vector<std::string> tsvCells(std::string_view line) {
    std::vector<std::string> cells(1);
    for (char c : line) {
        // At most three cells (line, kind, detail); later tabs stay in the detail, so "X\tY\tZ\tW"
        // gives X, Y and "Z\tW". There is always a first cell.
        if (c == '\t' && cells.size() < 3) {
            cells.emplace_back();
        } else {
            cells.back().push_back(c);
        }
    }
    return cells;
}

// An RFC 4180 record, the writer's guard ("'" before a field a spreadsheet would run) taken off.
std::vector<std::string> csvFields(std::string_view record) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char c = record[i];
        // Inside quotes a doubled quote is one literal quote; anywhere else a quote only toggles
        // the state.
        if (quoted && c == '"' && i + 1 < record.size() && record[i + 1] == '"') {
            fields.back().push_back('"');
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    for (std::string& field : fields) {
        // The guard comes off only before one of = + - @ tab CR: "'=A1" becomes "=A1", "'abc"
        // stays.
        if (field.size() > 1 && field[0] == '\'' &&
            std::string_view("=+-@\t\r").find(field[1]) != std::string_view::npos)
            field.erase(0, 1);
    }
    return fields;
}

std::optional<FailureFields> fieldsOf(std::string_view line, OutputFormat format,
                                      const std::vector<harvest::NamedProfile>& engines) {
    FailureFields f;
    if (format == OutputFormat::Jsonl || format == OutputFormat::Xlsx) {
        // XLSX batches are read as JSON Lines too. Parsed without exceptions: malformed text gives
        // a discarded value, which is no object and so no failure line.
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object() || !object.contains("failure") || !object["failure"].is_string() ||
            !object.contains("engine") || !object["engine"].is_string() ||
            !object.contains("seed") || !object["seed"].is_string()) {
            return std::nullopt;
        }
        const std::string name = object["engine"].get<std::string>();
        const auto found = std::find_if(engines.begin(), engines.end(),
                                        [&](const auto& e) { return e.name == name; });
        // An engine name outside the list makes the line no unit.
        if (found == engines.end()) return std::nullopt;
        f.engine = static_cast<std::size_t>(found - engines.begin());
        f.keyword = text::utf8ToLocal(object["seed"].get<std::string>());
        f.kind = object["failure"].get<std::string>();
        if (object.contains("detail") && object["detail"].is_string())
            f.detail = text::utf8ToLocal(object["detail"].get<std::string>());
        if (object.contains("depth") && object["depth"].is_number_integer())
            f.depth = static_cast<int>(std::clamp(object["depth"].get<long long>(), 1LL, 100LL));
        return f;
    }
    std::vector<std::string> cells;
    if (format == OutputFormat::Tsv) {
        cells = tsvCells(line);
    } else {
        cells = csvFields(line);
        // CSV cells are UTF-8 and converted; TSV cells are taken as they stand.
        for (std::string& cell : cells) cell = text::utf8ToLocal(cell);
    }
    f.line = cells[0];
    if (cells.size() > 1) f.kind = cells[1];
    if (cells.size() > 2) f.detail = cells[2];
    return f;
}

// The engine a window's line names by its failure label, the longest label that fits, and the
// keyword after it.
bool placeLine(FailureFields& f, const std::vector<harvest::NamedProfile>& engines) {
    std::size_t longest = 0;
    for (std::size_t e = 0; e < engines.size(); ++e) {
        const text::Text& label = engines[e].profile.failureLabel;
        // Empty labels never match; with prefixes of 4 and 6 bytes the 6-byte label wins and the
        // keyword is what follows those 6 bytes.
        if (!label.empty() && label.size() > longest && f.line.starts_with(label)) {
            longest = label.size();
            f.engine = e;
        }
    }
    if (!f.engine) return false;
    f.keyword = f.line.substr(longest);
    return true;
}

// The part a line is of: a dropdown's when its detail starts with the dropdown's label and one
// of the keyword's typed texts (the longest that fits: "手机 a" before "手机"), else the
// related searches'.
int partOf(const FailureFields& f, const Options& options,
           const std::vector<harvest::NamedProfile>& engines) {
    const harvest::EngineProfile& profile = engines[*f.engine].profile;
    // With no dropdown on the engine or in the options, every line belongs to the related
    // searches.
    if (!profile.dropdown || !options.dropdown) return 0;
    const text::Text& label = profile.dropdown->sourceLabel;
    int part = 0;
    std::size_t longest = 0;
    // Parts are laid out as at depth 1, so the variants' typed texts are candidates too.
    for (const UnitPart& p : unitParts(options, true, f.keyword, 1)) {
        if (!p.dropdown) continue;
        const text::Text named = label + p.typed;
        // The detail must end at the typed text or go on after a space, so a detail of label plus
        // "ab" does not fit typed text "a".
        const bool fits = f.detail == named || f.detail.starts_with(named + " ");
        if (fits && (part == 0 || p.typed.size() > longest)) {
            part = p.part;
            longest = p.typed.size();
        }
    }
    return part;
}

}  // namespace

std::vector<FailedUnit> failedUnits(std::string_view lines, OutputFormat format,
                                    const Options& options,
                                    const std::vector<harvest::NamedProfile>& engines) {
    std::vector<FailedUnit> units;
    std::vector<bool> pending;
    std::map<std::tuple<std::size_t, text::Text, int>, std::size_t> index;
    for (std::string_view line : linesOf(lines, format == OutputFormat::Csv)) {
        std::optional<FailureFields> f = fieldsOf(line, format, engines);
        if (!f) continue;
        if (!f->engine && !placeLine(*f, engines)) continue;
        // Only the batch's engines: a line of another batch's file is none of this one's units.
        if (std::find(options.engines.begin(), options.engines.end(), *f->engine) ==
            options.engines.end())
            continue;
        const bool failed = f->kind == "fetch-failed" || f->kind == "blocked";
        // Other kinds are skipped; a "retried" line only matters for a unit already seen.
        if (!failed && f->kind != "retried") continue;
        const int part = partOf(*f, options, engines);
        // A related line is not retried when this run mines no related searches.
        if (part == 0 && !options.related) continue;
        const auto key = std::make_tuple(*f->engine, f->keyword, part);
        const auto found = index.find(key);
        if (found != index.end()) {
            // The latest line decides: fetch-failed, retried, blocked leaves the unit pending;
            // fetch-failed then retried drops it. A repeat keeps the first line's depth and place.
            pending[found->second] = failed;
        } else if (failed) {
            index.emplace(key, units.size());
            units.push_back({*f->engine, f->keyword, part, f->depth});
            pending.push_back(true);
        }
    }
    // Units in the order of their first failed line, those taken up by a later retried line left
    // out.
    std::vector<FailedUnit> still;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (pending[i]) still.push_back(std::move(units[i]));
    }
    return still;
}

RetryUnits::RetryUnits(const std::vector<FailedUnit>& units) {
    // emplace keeps the first depth when two units share a key.
    for (const FailedUnit& unit : units)
        m_units.emplace(std::make_tuple(unit.engine, unit.keyword, unit.part), unit.depth);
}

int RetryUnits::depthOf(std::size_t engine, const text::Text& keyword, int part) const {
    const auto found = m_units.find(std::make_tuple(engine, keyword, part));
    // 0 lies outside the 1..100 depths failedUnits gives.
    return found == m_units.end() ? 0 : found->second;
}

}  // namespace sowmere::cli
