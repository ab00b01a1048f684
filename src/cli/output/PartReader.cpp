/*
 * Reads back the rows of one output file of the mining command, whichever of its formats the file
 * is in. ByteSource implementations hand over bytes a chunk at a time, and readLine cuts them into
 * counted lines, each capped at kMaxPartLineBytes. On the first call, next() has recognise() judge
 * the format from the first line, then hands each call to the TSV, CSV or JSON Lines reader. Every
 * reader fills a MinedRow with GBK cells and works out the engine from the source cell by the
 * longest matching block label. Any malformed input throws a PartError carrying the part's name
 * and the line its row began on.
 */
#include "cli/output/PartReader.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "harvest/EngineProfile.h"
#include "harvest/TsvRow.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

// A source's own number as a CSV cell holds it: digits, or nothing for a row without one.
bool isSiteNumber(std::string_view cell) {
    // Unlike isSerial, an empty cell passes here. At most 18 digits, so any value that passes fits
    // a long long, whose maximum has 19 digits.
    return cell.size() <= 18 &&
           std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each refill of the line buffer asks the source for up to 64 KiB.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The five window titles, joined by commas and converted to UTF-8 once, with no byte-order mark.
// recognise() compares the start of the first line against this.
const std::string& csvTitles() {
    static const std::string titles = [] {
        std::string line;
        for (const text::Text& title : harvest::columnTitles())
            line += (line.empty() ? "" : ",") + text::localToUtf8(title);
        return line;
    }();
    return titles;
}

// A serial must be 1 to 18 decimal digits, so it always fits a long long.
bool isSerial(std::string_view cell) {
    return !cell.empty() && cell.size() <= 18 &&
           std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The fields of one CSV record (without its line end), RFC 4180; nothing when a quote is open
// at its end or stray text follows a closing quote.
std::optional<std::vector<std::string>> csvFields(std::string_view record) {
    // An empty record yields one empty field, and a trailing comma yields a final empty field. For
    // example, "a," gives "a" and "".
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (true) {
        std::string field;
        if (i < record.size() && record[i] == '"') {
            ++i;
            bool closed = false;
            while (i < record.size()) {
                if (record[i] == '"') {
                    // A doubled quote inside a quoted field stands for one literal quote.
                    if (i + 1 < record.size() && record[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                field.push_back(record[i++]);
            }
            if (!closed) return std::nullopt;
            // After the closing quote, only a comma or the end of the record may follow. For
            // example, "ab"c is refused.
            if (i < record.size() && record[i] != ',') return std::nullopt;
        } else {
            const std::size_t comma = record.find(',', i);
            const std::size_t stop = comma == std::string_view::npos ? record.size() : comma;
            field.assign(record.substr(i, stop - i));
            i = stop;
        }
        // The writer's guard against a cell read as a formula.
        if (field.size() >= 2 && field[0] == '\'' &&
            std::string_view("=+-@\t\r").find(field[1]) != std::string_view::npos) {
            // Only a single guarding "'" is removed. For example, "'=1" reads back as "=1", and
            // "'x" stays as it is.
            field.erase(0, 1);
        }
        fields.push_back(std::move(field));
        if (i >= record.size()) break;
        ++i;  // the comma
    }
    return fields;
}

// Whether the CSV text so far leaves a quoted field open (the record goes on past its line).
bool quoteOpen(std::string_view text) { return std::count(text.begin(), text.end(), '"') % 2 == 1; }

}  // namespace

// Shown as "name:3: what", or as "name: what" when line is 0.
std::string PartError::describe() const {
    return file + (line > 0 ? ":" + std::to_string(line) : "") + ": " + what;
}

// Hands out the front of the view and drops it, so later calls continue from there. Once the view
// is empty, the call returns 0.
std::size_t MemorySource::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, m_bytes.size());
    std::memcpy(buffer, m_bytes.data(), n);
    m_bytes.remove_prefix(n);
    return n;
}

namespace {

files::FileReader openPart(const std::string& path) {
    files::Result<files::FileReader> opened = files::FileReader::open(path);
    if (opened) return std::move(opened).value();
    const files::IoError& error = opened.error();
    if (error.kind == files::IoError::Kind::NotRegular)
        throw PartError{path, 0, "is not a regular file"};
    throw PartError{path, 0, std::string("cannot be opened: ") + std::strerror(error.error)};
}

}  // namespace

FileSource::FileSource(const std::string& path) : m_file(openPart(path)) {}

std::size_t FileSource::read(char* buffer, std::size_t size) {
    const files::Result<std::size_t> got = m_file.read(buffer, size);
    if (!got) throw PartError{m_file.path(), 0, got.error().reason()};
    return *got;
}

PartReader::PartReader(ByteSource& source, std::string name,
                       const std::vector<harvest::NamedProfile>& engines)
    : m_source(source), m_name(std::move(name)) {
    // Only blocks that have a source label can name an engine.
    for (const auto& engine : engines) {
        for (const auto& block : engine.profile.blocks) {
            if (!block.sourceLabel.empty()) m_labels.emplace_back(block.sourceLabel, engine.name);
        }
    }
    // Longest label first, so a label that is a prefix of another cannot take its rows. Labels of
    // equal length keep the engines' order.
    std::stable_sort(m_labels.begin(), m_labels.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void PartReader::fail(const std::string& what, long long line) const {
    // The default of -1 reports the line on which the current row began.
    throw PartError{m_name, line < 0 ? m_rowLine : line, what};
}

bool PartReader::readLine(std::string& line) {
    line.clear();
    while (true) {
        const std::size_t newline = m_buffer.find('\n', m_pos);
        const std::size_t stop = newline == std::string::npos ? m_buffer.size() : newline;
        // The cap is checked before appending, so a line with no newline is refused before the
        // string grows past kMaxPartLineBytes.
        if (line.size() + (stop - m_pos) > kMaxPartLineBytes) {
            fail("a line longer than " + std::to_string(kMaxPartLineBytes) + " bytes", m_line + 1);
        }
        line.append(m_buffer, m_pos, stop - m_pos);
        if (newline != std::string::npos) {
            m_pos = newline + 1;
            ++m_line;
            return true;
        }
        // When the buffer runs out without a newline, the part read so far stays in `line`, and
        // the buffer is refilled from the source.
        m_buffer.clear();
        m_pos = 0;
        if (m_end) break;
        m_buffer.resize(kChunk);
        const std::size_t n = m_source.read(m_buffer.data(), kChunk);
        m_buffer.resize(n);
        // A source returning 0 marks the end. The next pass through the loop then stops.
        if (n == 0) m_end = true;
    }
    // The last line, without a line end.
    if (line.empty()) return false;
    ++m_line;
    return true;
}

void PartReader::recognise() {
    // Set before any reading. If recognition throws, later calls to next() find no format and
    // return false instead of trying again.
    m_recognised = true;
    std::string first;
    if (!readLine(first)) return;  // empty: no rows, no format
    m_rowLine = 1;
    std::string_view line = first;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool bom = line.starts_with(kBom);
    if (bom) line.remove_prefix(kBom.size());
    std::string_view tsvTitles = harvest::tsvHeader();
    tsvTitles.remove_suffix(2);  // CR LF
    // The five titles, then the variant's and the engines' where a batch wrote them (every
    // batch now writes both and the source's number after them; earlier ones each only when it
    // applied).
    const std::string variant = ",变体";
    const std::string engines = "," + text::localToUtf8(enginesTitle());
    const std::string siteNumber = ",站内数";
    // If the line does not start with the CSV titles, "?" stands in, and it can match none of the
    // CSV cases below.
    std::string_view extra =
        line.starts_with(csvTitles()) ? line.substr(csvTitles().size()) : std::string_view("?");
    const bool numbered = extra.ends_with(siteNumber);
    // The site-number title is taken off the end first. For example, titles + ",变体" + engines +
    // ",站内数" leaves variant + engines, and all three flags are set.
    if (numbered) extra.remove_suffix(siteNumber.size());
    if (extra.empty() || extra == variant || extra == engines || extra == variant + engines) {
        m_format = OutputFormat::Csv;
        m_csvVariant = extra.starts_with(variant);
        m_csvEngines = extra.ends_with(engines);
        m_csvSiteNumber = numbered;
    } else if (bom) {
        // A byte-order mark appears only before CSV titles, so a line that has one but fails the
        // CSV test is refused.
        fail("a byte-order mark, but not the title line of a CSV output");
    } else if (line == tsvTitles) {
        m_format = OutputFormat::Tsv;
    } else if (line.starts_with('{')) {
        m_format = OutputFormat::Jsonl;
        // For JSON Lines, the first line is already a row, so it is kept for nextJsonl.
        m_pending = std::move(first);
    } else {
        fail(
            "not an output of sowmere-mine: the first line is neither the tab-separated nor "
            "the CSV title line, nor a JSON object");
    }
}

void PartReader::engineFromSource(MinedRow& row) const {
    for (const auto& [label, engine] : m_labels) {
        // The first label that prefixes the source cell wins. The seed is whatever follows that
        // label.
        if (row.cells[1].starts_with(label)) {
            row.engine = engine;
            row.seed = row.cells[1].substr(label.size());
            return;
        }
    }
    // With no matching label, the engine stays empty and the whole source cell becomes the seed.
    row.engine.clear();
    row.seed = row.cells[1];
}

bool PartReader::next(MinedRow& row) {
    if (!m_recognised) recognise();
    if (!m_format) return false;
    row = MinedRow{};
    // 0 means depth unknown. Only JSON Lines rows set it.
    row.depth = 0;
    switch (*m_format) {
        case OutputFormat::Tsv:
            return nextTsv(row);
        case OutputFormat::Csv:
            return nextCsv(row);
        case OutputFormat::Jsonl:
            return nextJsonl(row);
        // recognise() never picks this format, so no rows are read.
        case OutputFormat::Xlsx:
            break;
    }
    return false;
}

bool PartReader::nextTsv(MinedRow& row) {
    std::string line;
    // Blank lines, including lines holding only CR, are passed over. The row's line number is the
    // first non-blank line.
    do {
        if (!readLine(line)) return false;
        m_rowLine = m_line;
        if (line.ends_with('\r')) line.pop_back();
    } while (line.empty());
    std::string_view rest = line;
    if (rest.ends_with('\t')) rest.remove_suffix(1);  // the TAB after the last cell
    std::size_t cell = 0;
    while (true) {
        const std::size_t tab = rest.find('\t');
        // The check runs before each write, so a sixth cell fails instead of writing past the
        // array.
        if (cell == row.cells.size()) fail("more than 5 cells in a row");
        // At the last cell, tab is npos and substr takes the rest of the line.
        row.cells[cell++] = std::string(rest.substr(0, tab));
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    // For example, "1\ta\tb\tc\td\t" loses its trailing TAB and splits into the required 5 cells.
    if (cell != row.cells.size()) fail(std::to_string(cell) + " cells where a row has 5");
    for (const text::Text& c : row.cells) {
        if (c.find('\0') != std::string::npos) fail("a zero byte in a cell");
    }
    if (!isSerial(row.cells[0])) fail("the serial is not a number");
    row.withheld = row.cells[4] == harvest::sharedTexts().yes;
    // A row of a batch that fetched no counts has both cells empty, and stays so.
    row.counted = !row.cells[3].empty() || !row.cells[4].empty();
    engineFromSource(row);
    return true;
}

bool PartReader::nextCsv(MinedRow& row) {
    std::string record;
    do {
        if (!readLine(record)) return false;
        m_rowLine = m_line;
        // A quoted field may hold line ends: the record goes on over the next lines.
        std::string more;
        // Counting quotes works because a doubled quote adds two and leaves the parity unchanged.
        // The CR of each joined line stays before the added '\n', so a CR LF inside a field comes
        // back whole.
        while (quoteOpen(record)) {
            if (!readLine(more)) fail("a quoted field left open at the end of the file");
            // The "+ 1" is the '\n' that joins the lines.
            if (record.size() + more.size() + 1 > kMaxPartLineBytes) {
                fail("a record longer than " + std::to_string(kMaxPartLineBytes) + " bytes");
            }
            record += '\n';
            record += more;
        }
        // Only the CR of the record's last line is dropped.
        if (record.ends_with('\r')) record.pop_back();
    } while (record.empty());
    const auto fields = csvFields(record);
    if (!fields) fail("a quote in the middle of a field");
    const std::size_t expected =
        5 + (m_csvVariant ? 1 : 0) + (m_csvEngines ? 1 : 0) + (m_csvSiteNumber ? 1 : 0);
    if (fields->size() != expected) {
        fail(std::to_string(fields->size()) + " fields where a row has " +
             std::to_string(expected));
    }
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
        row.cells[c] = text::utf8ToLocal((*fields)[c]);
    }
    if (!isSerial(row.cells[0])) fail("the serial is not a number");
    row.withheld = row.cells[4] == harvest::sharedTexts().yes;
    // A row of a batch that fetched no counts has both cells empty, and stays so.
    row.counted = !row.cells[3].empty() || !row.cells[4].empty();
    engineFromSource(row);
    if (m_csvVariant) row.variant = text::utf8ToLocal((*fields)[5]);
    if (m_csvEngines) {
        // The engines column sits just before the site number when that column exists. With 8
        // fields, that is index 6, and the site number is at index 7.
        std::string_view names = (*fields)[expected - (m_csvSiteNumber ? 2 : 1)];
        // Empty names between commas are skipped.
        while (!names.empty()) {
            const std::size_t comma = names.find(',');
            const std::string_view name = names.substr(0, comma);
            if (!name.empty()) row.engines.emplace_back(name);
            names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        }
        // The first listed engine replaces the one derived from the source label.
        if (!row.engines.empty()) row.engine = row.engines.front();
    }
    if (m_csvSiteNumber) {
        const std::string_view number = (*fields)[expected - 1];
        if (!isSiteNumber(number)) fail("the 站内数 cell is not a whole number");
        row.siteNumber = text::Text(number);
    }
    return true;
}

bool PartReader::nextJsonl(MinedRow& row) {
    using Json = nlohmann::json;
    while (true) {
        std::string line;
        // The line kept from recognition is used first, so the first row is not lost.
        if (m_pending) {
            line = std::move(*m_pending);
            m_pending.reset();
        } else if (!readLine(line)) {
            return false;
        }
        m_rowLine = m_line;
        // Lines holding only whitespace are passed over.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json object;
        try {
            object = Json::parse(line);
        } catch (const Json::exception& e) {
            fail(std::string("not JSON: ") + e.what());
        }
        if (!object.is_object()) fail("not a JSON object");
        // Failure records are only counted. The loop moves on to the next line.
        if (object.contains("failure")) {
            ++m_failureRecords;
            continue;
        }
        // A missing optional key gives nothing. A present key that is not a string fails whether
        // or not the key is required.
        auto text = [&](const char* key, bool required) -> std::optional<std::string> {
            const auto found = object.find(key);
            if (found == object.end()) {
                if (required) fail(std::string("no \"") + key + "\" field");
                return std::nullopt;
            }
            if (!found->is_string()) fail(std::string("\"") + key + "\" is not a text");
            return found->get<std::string>();
        };
        const auto serial = object.find("serial");
        // The serial must be a non-negative integer. A number with a fraction, or a string holding
        // digits, fails.
        if (serial == object.end() || !serial->is_number_integer() ||
            serial->get<long long>() < 0) {
            fail("no \"serial\" number");
        }
        row.cells[0] = text::decimal(serial->get<long long>());
        row.cells[1] = text::utf8ToLocal(*text("source", true));
        row.cells[2] = text::utf8ToLocal(*text("suggestion", true));
        row.cells[3] = text::utf8ToLocal(*text("count", true));
        const auto withheld = object.find("withheld");
        // A null withheld marks a row from a batch that fetched no counts. A missing or
        // non-boolean withheld is an error.
        if (withheld != object.end() && withheld->is_null()) {
            // A row of a batch that fetched no counts (--no-counts): its cell stays empty.
            row.counted = false;
            row.withheld = false;
            row.cells[4].clear();
        } else {
            if (withheld == object.end() || !withheld->is_boolean()) fail("no \"withheld\" truth");
            row.withheld = withheld->get<bool>();
            row.cells[4] = row.withheld ? harvest::sharedTexts().yes : harvest::sharedTexts().no;
        }
        engineFromSource(row);
        // Explicit engine and seed fields replace the values derived from the source label.
        if (auto engine = text("engine", false)) row.engine = *engine;
        if (auto seed = text("seed", false)) row.seed = text::utf8ToLocal(*seed);
        if (const auto depth = object.find("depth"); depth != object.end() && !depth->is_null()) {
            // The range 1 to 1000 also ensures the get<int> below cannot overflow.
            if (!depth->is_number_integer() || depth->get<long long>() < 1 ||
                depth->get<long long>() > 1000) {
                fail("\"depth\" is not a depth");
            }
            row.depth = depth->get<int>();
        }
        // A variant that is not a string is ignored without error.
        if (auto variant = object.find("variant"); variant != object.end() && variant->is_string())
            row.variant = text::utf8ToLocal(variant->get<std::string>());
        if (const auto engines = object.find("engines");
            engines != object.end() && !engines->is_null()) {
            if (!engines->is_array()) fail("\"engines\" is not a list");
            for (const Json& name : *engines) {
                if (!name.is_string()) fail("\"engines\" holds something not a name");
                row.engines.push_back(name.get<std::string>());
            }
        }
        if (const auto number = object.find("siteNumber");
            number != object.end() && !number->is_null()) {
            // A negative or fractional siteNumber fails. The value is stored as decimal digits.
            if (!number->is_number_unsigned()) fail("\"siteNumber\" is not a whole number");
            row.siteNumber = std::to_string(number->get<unsigned long long>());
        }
        return true;
    }
}

}  // namespace sowmere::cli
