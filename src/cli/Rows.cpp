#include "cli/Rows.h"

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
    // A blocked seed's line says so in a cell of its own after the window's line; so does a
    // block whose matching stopped early, with the block and the reason in a further cell.
    std::string failure(const FailureRecord& failure, bool toTerminal) const override {
        std::string kind;
        if (failure.kind == FailureKind::Blocked) kind = "\tblocked";
        if (failure.kind == FailureKind::PatternFailed) {
            kind = "\tpattern-failed\t" +
                   (toTerminal ? failure.detail : text::utf8ToLocal(failure.detail));
        }
        return toTerminal ? localToUtf8(failure.line) + kind + "\n" : failure.line + kind + "\r\n";
    }
};

// UTF-8 with a byte-order mark, so that a spreadsheet program reads it as UTF-8, and quoting
// as RFC 4180 has it: a field with a comma, a quote, a CR or an LF is quoted, quotes doubled.
class CsvFormat final : public RowFormat {
public:
    std::string header() const override {
        std::string line = "\xEF\xBB\xBF";
        for (const text::Text& title : harvest::columnTitles())
            line += (line.size() > 3 ? "," : "") + localToUtf8(title);
        return line + "\r\n";
    }
    std::string row(const MinedRow& row) const override {
        std::string line;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            if (c > 0) line.push_back(',');
            appendField(line, localToUtf8(row.cells[c]));
        }
        line.append("\r\n");
        return line;
    }
    std::string failure(const FailureRecord& failure, bool) const override {
        std::string kind;
        if (failure.kind == FailureKind::Blocked) kind = ",blocked";
        if (failure.kind == FailureKind::PatternFailed) {
            kind = ",pattern-failed,";
            appendField(kind, failure.detail);
        }
        return localToUtf8(failure.line) + kind + "\n";
    }

private:
    static void appendField(std::string& out, const std::string& field) {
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

// One JSON object per line with named fields, UTF-8. A failure is an object of its own kind,
// so that a stream holding both can tell them apart.
class JsonLinesFormat final : public RowFormat {
public:
    std::string header() const override { return {}; }
    std::string row(const MinedRow& row) const override {
        nlohmann::ordered_json object{
            {"serial", std::stoll(row.cells[0].empty() ? "0" : row.cells[0])},
            {"source", localToUtf8(row.cells[1])},
            {"engine", row.engine},
            {"seed", localToUtf8(row.seed)},
            {"suggestion", localToUtf8(row.cells[2])},
            {"count", localToUtf8(row.cells[3])},
            {"withheld", row.withheld},
            {"depth", row.depth},
        };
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
};

}  // namespace

std::unique_ptr<RowFormat> makeRowFormat(OutputFormat format) {
    switch (format) {
        case OutputFormat::Csv:
            return std::make_unique<CsvFormat>();
        case OutputFormat::Jsonl:
            return std::make_unique<JsonLinesFormat>();
        case OutputFormat::Tsv:
            break;
    }
    return std::make_unique<TsvFormat>();
}

}  // namespace sowmere::cli
