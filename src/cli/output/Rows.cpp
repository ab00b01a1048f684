#include "cli/output/Rows.h"

#include <algorithm>
#include <climits>
#include <nlohmann/json.hpp>

#include "harvest/EngineProfile.h"
#include "harvest/TsvRow.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

using text::localToUtf8;

const char* kindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::KeywordMissing:
            return "keyword-missing";
        case FailureKind::Blocked:
            return "blocked";
        case FailureKind::PatternFailed:
            return "pattern-failed";
        case FailureKind::DropdownMalformed:
            return "dropdown-malformed";
        case FailureKind::FetchFailed:
            return "fetch-failed";
        case FailureKind::Retried:
            return "retried";
    }
    return "keyword-missing";
}

// The window's export: GBK, a TAB after every cell, CR LF. Failure lines are the window's
// failure log, byte for byte.
class TsvFormat final : public RowFormat {
public:
    std::string header() const override { return harvest::tsvHeader(); }
    std::string row(const MinedRow& row) const override {
        std::string line;
        for (const text::Text& cell : row.cells) harvest::appendTsvCell(line, cell);
        harvest::endTsvRow(line);
        return line;
    }
    // A blocked seed's line says so in a cell of its own after the window's line; so do a
    // block whose matching stopped early and a seed page that never came, with the block and
    // the reason, or the reason, in a further cell.
    std::string failure(const FailureRecord& failure, bool toTerminal) const override {
        std::string kind;
        if (failure.kind == FailureKind::Blocked) kind = "\tblocked";
        if (failure.kind == FailureKind::PatternFailed ||
            failure.kind == FailureKind::DropdownMalformed ||
            failure.kind == FailureKind::FetchFailed) {
            kind = std::string("\t") + kindName(failure.kind) + "\t" +
                   (toTerminal ? failure.detail : text::utf8ToLocal(failure.detail));
        }
        if (failure.kind == FailureKind::Retried) {
            kind = "\tretried";
            if (!failure.detail.empty())
                kind += "\t" + (toTerminal ? failure.detail : text::utf8ToLocal(failure.detail));
        }
        return toTerminal ? localToUtf8(failure.line) + kind + "\n" : failure.line + kind + "\r\n";
    }
};

// UTF-8 with a byte-order mark, so that a spreadsheet program reads it as UTF-8, and quoting
// as RFC 4180 has it: a field with a comma, a quote, a CR or an LF is quoted, quotes doubled.
// Extra columns follow the five: "变体", the seed variant that found the row, "引擎", the
// engines that surfaced it, and "站内数", the source's own number.
class CsvFormat final : public RowFormat {
public:
    explicit CsvFormat(ExtraColumns extra) : m_extra(extra) {}
    std::string header() const override {
        std::string line = "\xEF\xBB\xBF";
        for (const text::Text& title : harvest::columnTitles())
            line += (line.size() > 3 ? "," : "") + localToUtf8(title);
        if (m_extra.variant) line += ",变体";
        if (m_extra.engines) line += "," + localToUtf8(enginesTitle());
        if (m_extra.siteNumber) line += ",站内数";
        return line + "\r\n";
    }
    std::string row(const MinedRow& row) const override {
        std::string line;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            if (c > 0) line.push_back(',');
            appendField(line, localToUtf8(row.cells[c]));
        }
        if (m_extra.variant) {
            line.push_back(',');
            appendField(line, localToUtf8(row.variant));
        }
        if (m_extra.engines) {
            std::string names;
            for (const std::string& e : row.engines) names += (names.empty() ? "" : ",") + e;
            line.push_back(',');
            appendField(line, names);
        }
        if (m_extra.siteNumber) {
            line.push_back(',');
            appendField(line, localToUtf8(row.siteNumber));
        }
        line.append("\r\n");
        return line;
    }
    // A failure is a record of its own: the window's line, then its kind when it is not a
    // missing keyword, then the detail; ended as the rows are, except on a terminal.
    std::string failure(const FailureRecord& failure, bool toTerminal) const override {
        std::string line;
        appendField(line, localToUtf8(failure.line));
        if (failure.kind == FailureKind::Blocked) line += ",blocked";
        if (failure.kind == FailureKind::PatternFailed ||
            failure.kind == FailureKind::DropdownMalformed ||
            failure.kind == FailureKind::FetchFailed) {
            line += std::string(",") + kindName(failure.kind) + ",";
            appendField(line, failure.detail);
        }
        if (failure.kind == FailureKind::Retried) {
            line += ",retried";
            if (!failure.detail.empty()) {
                line += ",";
                appendField(line, failure.detail);
            }
        }
        return line + (toTerminal ? "\n" : "\r\n");
    }

private:
    ExtraColumns m_extra;

    // A field a spreadsheet would take as a formula (one that begins with "=", "+", "-", "@", a
    // tab or a CR) gets a leading "'", as spreadsheets expect, so that a page's text can never
    // run as a formula; the text after it is the page's own.
    static void appendField(std::string& out, const std::string& text) {
        std::string field = text;
        if (!field.empty() &&
            std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos)
            field.insert(0, 1, '\'');
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            out.append(field);
            return;
        }
        out.push_back('"');
        for (char c : field) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }
};

// The count as a number, null when there is none.
nlohmann::ordered_json countNumber(const text::Text& count) {
    const std::optional<long long> value = countValue(count);
    if (!value) return nullptr;
    return *value;
}

// One JSON object per line with named fields, UTF-8. A failure is an object of its own kind,
// so that a stream holding both can tell them apart. With seed variants each row also names
// its variant (null when no variant found it); with --no-counts "withheld" is null.
class JsonLinesFormat final : public RowFormat {
public:
    explicit JsonLinesFormat(ExtraColumns extra) : m_extra(extra) {}
    std::string header() const override { return {}; }
    std::string row(const MinedRow& row) const override {
        nlohmann::ordered_json object{
            {"serial", std::stoll(row.cells[0].empty() ? "0" : row.cells[0])},
            {"source", localToUtf8(row.cells[1])},
            {"engine", row.engine},
            {"seed", localToUtf8(row.seed)},
            {"suggestion", localToUtf8(row.cells[2])},
            {"count", localToUtf8(row.cells[3])},
            {"countNumber", countNumber(row.cells[3])},
            {"withheld", row.withheld},
            {"depth", row.depth > 0 ? nlohmann::ordered_json(row.depth) : nullptr},
        };
        if (!row.counted) object["withheld"] = nullptr;
        if (m_extra.variant) {
            object["variant"] = row.variant.empty()
                                    ? nlohmann::ordered_json()
                                    : nlohmann::ordered_json(localToUtf8(row.variant));
        }
        if (m_extra.engines) {
            object["engines"] = row.engines.empty() ? nlohmann::ordered_json()
                                                    : nlohmann::ordered_json(row.engines);
        }
        if (m_extra.siteNumber) object["siteNumber"] = countNumber(row.siteNumber);
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    std::string failure(const FailureRecord& failure, bool) const override {
        nlohmann::ordered_json object{
            {"failure", kindName(failure.kind)},
            {"line", localToUtf8(failure.line)},
            {"engine", failure.engine},
            {"seed", localToUtf8(failure.seed)},
            {"depth", failure.depth},
        };
        if (!failure.detail.empty()) object["detail"] = failure.detail;
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }

private:
    ExtraColumns m_extra;
};

}  // namespace

// The window's TSV for the eyes: its cells in UTF-8, each line ended by LF.
class TerminalTsvFormat final : public RowFormat {
public:
    std::string header() const override { return shown(m_tsv.header()); }
    std::string row(const MinedRow& row) const override { return shown(m_tsv.row(row)); }
    std::string failure(const FailureRecord& failure, bool toTerminal) const override {
        return m_tsv.failure(failure, toTerminal);
    }

private:
    static std::string shown(const std::string& line) {
        std::string utf8 = localToUtf8(line);
        if (utf8.ends_with("\r\n")) utf8.erase(utf8.size() - 2, 1);
        return utf8;
    }
    TsvFormat m_tsv;
};

std::unique_ptr<RowFormat> makeRowFormat(OutputFormat format, ExtraColumns extra, bool asText) {
    switch (format) {
        case OutputFormat::Csv:
            return std::make_unique<CsvFormat>(extra);
        case OutputFormat::Jsonl:
        case OutputFormat::Xlsx:
            return std::make_unique<JsonLinesFormat>(extra);
        case OutputFormat::Tsv:
            break;
    }
    if (asText) return std::make_unique<TerminalTsvFormat>();
    return std::make_unique<TsvFormat>();
}

std::optional<long long> countValue(const text::Text& count) {
    long long value = 0;
    bool digits = false;
    for (std::size_t i = 0; i < count.size(); ++i) {
        const char c = count[i];
        if (c >= '0' && c <= '9') {
            if (value > (LLONG_MAX - 9) / 10) return std::nullopt;
            value = value * 10 + (c - '0');
            digits = true;
        } else if (c == ',' || c == '\'') {
            continue;
        } else if (static_cast<unsigned char>(c) == 0xA1 && i + 1 < count.size() &&
                   static_cast<unsigned char>(count[i + 1]) == 0xAF) {
            ++i;  // "’" in GBK
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    return value;
}

ExtraColumns columnsOf(const Options& options) {
    if (!options.earlierColumns) return kEveryColumn;
    return {.variant = !options.variantNames.empty(), .engines = options.uniqueAll};
}

bool writtenWithEarlierColumns(OutputFormat format, std::string_view firstLine) {
    if (firstLine.ends_with('\r')) firstLine.remove_suffix(1);
    if (format == OutputFormat::Csv) {
        std::string every = CsvFormat(kEveryColumn).header();
        every.resize(every.size() - 2);  // CR LF
        return !firstLine.empty() && firstLine != every;
    }
    if (format == OutputFormat::Jsonl || format == OutputFormat::Xlsx) {
        // Its first row holds every field, "siteNumber" the last of them, null or not.
        if (firstLine.empty()) return false;
        const auto object = nlohmann::json::parse(firstLine, nullptr, false);
        return object.is_object() && !object.contains("siteNumber");
    }
    return false;
}

const text::Text& enginesTitle() {
    static const text::Text title = text::utf8ToLocal("引擎");
    return title;
}

}  // namespace sowmere::cli
