#include "cli/output/Workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "cli/options/Normalise.h"
#include "files/FileReplacement.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

constexpr long long kMaxSheetRows = 1'048'576;  // the title row included
constexpr double kMaxWidth = 60;
// The most characters a cell of a sheet holds; a longer text is cut to it, ending in a mark.
constexpr std::size_t kMaxCellCharacters = 32'767;

std::size_t utf8Characters(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// The text cut to the cell's limit, its end marked with how long it was; the cut falls between
// characters.
std::string cutToCell(std::string_view utf8, std::size_t characters) {
    const std::string mark = "…[cut: " + std::to_string(characters) + " characters]";
    std::size_t keep = kMaxCellCharacters - utf8Characters(mark);
    std::size_t end = 0;
    for (; end < utf8.size(); ++end) {
        if ((static_cast<unsigned char>(utf8[end]) & 0xC0) != 0x80 && keep-- == 0) break;
    }
    return std::string(utf8.substr(0, end)) + mark;
}

// Columns of the rows sheet.
enum RowColumn { Serial, Source, Keyword, Count, Withheld, Engine, Depth, kRowColumns };
const std::array<const char*, kRowColumns> kRowTitles{"编号", "来源", "关键词", "收录",
                                                      "违禁", "引擎", "深度"};
enum KeywordColumn { Text, Rows, EngineCount, Engines, LowestDepth, LargestCount, kKeywordColumns };
const std::array<const char*, kKeywordColumns> kKeywordTitles{"关键词", "行数",     "引擎数",
                                                              "引擎",   "最浅深度", "最大收录"};

// The width a UTF-8 text takes in a sheet: a character beyond ASCII (Chinese, as a rule) counts
// twice.
double displayWidth(std::string_view utf8) {
    double width = 0;
    for (unsigned char c : utf8) {
        if (c < 0x80)
            width += 1;
        else if (c >= 0xC0)
            width += 2;
    }
    return width;
}

struct KeywordStats {
    std::string text;  // UTF-8, its first row's
    long long rows = 0;
    std::vector<std::string> engines;
    int lowestDepth = 0;          // 0: not known
    long long largestCount = -1;  // -1: no count was a number
};

}  // namespace

struct WorkbookWriter::State {
    std::string path;
    std::unique_ptr<files::FileReplacement> file;
    std::vector<std::string> cuts;
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* rowsSheet = nullptr;
    lxw_worksheet* keywordSheet = nullptr;
    lxw_format* title = nullptr;
    long long row = 0;  // rows written, the title row included
    std::array<double, kRowColumns> widths{};
    std::vector<KeywordStats> keywords;
    std::unordered_map<std::string, std::size_t> keywordIndex;
    std::string normalised;

    [[noreturn]] void fail(const std::string& what) const { throw WorkbookFailed{path, what}; }
    void check(lxw_error error) const {
        if (error != LXW_NO_ERROR) fail(lxw_strerror(error));
    }
    void write(lxw_worksheet* sheet, long long r, int c, const std::string& utf8,
               lxw_format* format = nullptr) {
        if (utf8.empty()) return;
        if (const std::size_t characters = utf8Characters(utf8); characters > kMaxCellCharacters) {
            const bool rowsSheetCell = sheet == rowsSheet;
            cuts.push_back(std::string(rowsSheetCell ? "结果" : "关键词") + " row " +
                           std::to_string(r + 1) + ", column " +
                           (rowsSheetCell ? kRowTitles[c] : kKeywordTitles[c]) + ": " +
                           std::to_string(characters) + " characters cut to the sheet's " +
                           std::to_string(kMaxCellCharacters));
            const std::string cut = cutToCell(utf8, characters);
            check(worksheet_write_string(sheet, static_cast<lxw_row_t>(r),
                                         static_cast<lxw_col_t>(c), cut.c_str(), format));
            return;
        }
        check(worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                     utf8.c_str(), format));
    }
    void number(lxw_worksheet* sheet, long long r, int c, double value) {
        check(worksheet_write_number(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                     value, nullptr));
    }
};

WorkbookWriter::WorkbookWriter(const std::string& path) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.path = path;
    // The library writes the file by name: the replacement's unnamed file under the name that
    // reaches it, so a killed process leaves nothing beside the target.
    s.file =
        std::make_unique<files::FileReplacement>(path, files::FileReplacement::Access::Ordinary);
    if (const files::Status made = s.file->status(); !made) {
        s.fail(std::strerror(made.error().errorNumber()));
    }
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    const std::string writable = s.file->pathForWriters();
    s.workbook = workbook_new_opt(writable.c_str(), &options);
    if (s.workbook == nullptr) s.fail("the workbook cannot be made");
    s.rowsSheet = workbook_add_worksheet(s.workbook, "结果");
    s.keywordSheet = workbook_add_worksheet(s.workbook, "关键词");
    s.title = workbook_add_format(s.workbook);
    try {
        if (s.rowsSheet == nullptr || s.keywordSheet == nullptr || s.title == nullptr) {
            s.fail("the workbook's sheets cannot be made");
        }
        format_set_bold(s.title);
        for (int c = 0; c < kRowColumns; ++c) {
            s.write(s.rowsSheet, 0, c, kRowTitles[c], s.title);
            s.widths[c] = displayWidth(kRowTitles[c]) + 2;
        }
    } catch (const WorkbookFailed&) {
        workbook_close(s.workbook);
        throw;
    }
    s.row = 1;
}

WorkbookWriter::~WorkbookWriter() {
    State& s = *m_state;
    if (s.workbook != nullptr) {
        // Not committed: the library frees what it holds when closed; the file goes with the
        // replacement.
        workbook_close(s.workbook);
    }
}

long long WorkbookWriter::rows() const { return m_state->row - 1; }

void WorkbookWriter::setMoreSheets(WorkbookSheets* sheets) { m_moreSheets = sheets; }

void WorkbookWriter::addSheet(const char* name, const std::vector<std::string>& titles,
                              long long rows, const std::function<void(const PutRow&)>& eachRow) {
    State& s = *m_state;
    if (rows >= kMaxSheetRows) {
        s.fail(std::string(name) + ": " + std::to_string(rows) +
               " rows are more than a sheet holds (" + std::to_string(kMaxSheetRows - 1) + ")");
    }
    lxw_worksheet* sheet = workbook_add_worksheet(s.workbook, name);
    if (sheet == nullptr) s.fail("the workbook's sheets cannot be made");
    std::vector<double> widths(titles.size());
    for (std::size_t c = 0; c < titles.size(); ++c) {
        s.check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), titles[c].c_str(),
                                       s.title));
        widths[c] = displayWidth(titles[c]) + 2;
    }
    lxw_row_t r = 1;
    eachRow([&](const std::vector<Cell>& cells) {
        for (std::size_t c = 0; c < cells.size() && c < titles.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            const Cell& cell = cells[c];
            if (cell.number) {
                s.check(worksheet_write_number(sheet, r, col, *cell.number, nullptr));
                widths[c] =
                    std::max(widths[c],
                             2 + static_cast<double>(
                                     std::to_string(static_cast<long long>(*cell.number)).size()));
            } else if (!cell.text.empty()) {
                std::string text = cell.text;
                if (const std::size_t n = utf8Characters(text); n > kMaxCellCharacters) {
                    s.cuts.push_back(std::string(name) + " row " + std::to_string(r + 1) +
                                     ", column " + titles[c] + ": " + std::to_string(n) +
                                     " characters cut to the sheet's " +
                                     std::to_string(kMaxCellCharacters));
                    text = cutToCell(text, n);
                }
                s.check(worksheet_write_string(sheet, r, col, text.c_str(), nullptr));
                widths[c] = std::max(widths[c], displayWidth(text) + 2);
            }
        }
        ++r;
    });
    worksheet_freeze_panes(sheet, 1, 0);
    s.check(worksheet_autofilter(sheet, 0, 0, r - 1, static_cast<lxw_col_t>(titles.size() - 1)));
    for (std::size_t c = 0; c < titles.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        s.check(worksheet_set_column(sheet, col, col, std::min(widths[c], kMaxWidth), nullptr));
    }
}

void WorkbookWriter::addRow(const MinedRow& row) {
    if (m_moreSheets != nullptr) m_moreSheets->addRow(row);
    State& s = *m_state;
    if (s.row >= kMaxSheetRows) {
        s.fail("more rows than a worksheet holds (" + std::to_string(kMaxSheetRows - 1) + ")");
    }
    const long long r = s.row++;
    std::string engines;
    if (row.engines.empty()) {
        engines = row.engine;
    } else {
        for (const std::string& e : row.engines) engines += (engines.empty() ? "" : ",") + e;
    }
    const std::optional<long long> count = countValue(row.cells[3]);
    const std::string source = text::localToUtf8(row.cells[1]);
    const std::string keyword = text::localToUtf8(row.cells[2]);
    const std::string countText = text::localToUtf8(row.cells[3]);
    const std::string withheld = text::localToUtf8(row.cells[4]);

    const std::optional<long long> serial = countValue(row.cells[0]);
    if (serial) s.number(s.rowsSheet, r, Serial, static_cast<double>(*serial));
    s.write(s.rowsSheet, r, Source, source);
    s.write(s.rowsSheet, r, Keyword, keyword);
    if (count) {
        s.number(s.rowsSheet, r, Count, static_cast<double>(*count));
    } else {
        s.write(s.rowsSheet, r, Count, countText);
    }
    s.write(s.rowsSheet, r, Withheld, withheld);
    s.write(s.rowsSheet, r, Engine, engines);
    if (row.depth > 0) s.number(s.rowsSheet, r, Depth, row.depth);
    const std::array<double, kRowColumns> widths{
        displayWidth(row.cells[0]), displayWidth(source),   displayWidth(keyword),
        displayWidth(countText),    displayWidth(withheld), displayWidth(engines),
        row.depth > 0 ? 3.0 : 0.0};
    for (int c = 0; c < kRowColumns; ++c) s.widths[c] = std::max(s.widths[c], widths[c] + 2);

    normaliseKeywordInto(s.normalised, row.cells[2]);
    auto [found, added] = s.keywordIndex.try_emplace(s.normalised, s.keywords.size());
    if (added) {
        KeywordStats fresh;
        fresh.text = keyword;
        s.keywords.push_back(std::move(fresh));
    }
    KeywordStats& k = s.keywords[found->second];
    ++k.rows;
    auto addEngine = [&](const std::string& e) {
        if (!e.empty() && std::find(k.engines.begin(), k.engines.end(), e) == k.engines.end())
            k.engines.push_back(e);
    };
    addEngine(row.engine);
    for (const std::string& e : row.engines) addEngine(e);
    if (row.depth > 0 && (k.lowestDepth == 0 || row.depth < k.lowestDepth)) {
        k.lowestDepth = row.depth;
    }
    if (count && *count > k.largestCount) k.largestCount = *count;
}

void WorkbookWriter::commit() {
    State& s = *m_state;
    worksheet_freeze_panes(s.rowsSheet, 1, 0);
    s.check(worksheet_autofilter(s.rowsSheet, 0, 0, static_cast<lxw_row_t>(s.row - 1),
                                 kRowColumns - 1));
    for (int c = 0; c < kRowColumns; ++c) {
        s.check(worksheet_set_column(s.rowsSheet, c, c, std::min(s.widths[c], kMaxWidth), nullptr));
    }

    if (static_cast<long long>(s.keywords.size()) >= kMaxSheetRows) {
        s.fail("more keywords than a worksheet holds (" + std::to_string(kMaxSheetRows - 1) + ")");
    }
    std::array<double, kKeywordColumns> widths{};
    for (int c = 0; c < kKeywordColumns; ++c) {
        s.write(s.keywordSheet, 0, c, kKeywordTitles[c], s.title);
        widths[c] = displayWidth(kKeywordTitles[c]) + 2;
    }
    long long r = 1;
    for (const KeywordStats& k : s.keywords) {
        std::string engines;
        for (const std::string& e : k.engines) engines += (engines.empty() ? "" : ",") + e;
        s.write(s.keywordSheet, r, Text, k.text);
        s.number(s.keywordSheet, r, Rows, static_cast<double>(k.rows));
        s.number(s.keywordSheet, r, EngineCount, static_cast<double>(k.engines.size()));
        s.write(s.keywordSheet, r, Engines, engines);
        if (k.lowestDepth > 0) s.number(s.keywordSheet, r, LowestDepth, k.lowestDepth);
        if (k.largestCount >= 0) {
            s.number(s.keywordSheet, r, LargestCount, static_cast<double>(k.largestCount));
        }
        widths[Text] = std::max(widths[Text], displayWidth(k.text) + 2);
        widths[Engines] = std::max(widths[Engines], displayWidth(engines) + 2);
        widths[LargestCount] = std::max(
            widths[LargestCount], static_cast<double>(std::to_string(k.largestCount).size()) + 2);
        ++r;
    }
    worksheet_freeze_panes(s.keywordSheet, 1, 0);
    s.check(worksheet_autofilter(s.keywordSheet, 0, 0, static_cast<lxw_row_t>(r - 1),
                                 kKeywordColumns - 1));
    for (int c = 0; c < kKeywordColumns; ++c) {
        s.check(
            worksheet_set_column(s.keywordSheet, c, c, std::min(widths[c], kMaxWidth), nullptr));
    }

    if (m_moreSheets != nullptr) m_moreSheets->writeSheets(*this);

    lxw_workbook* workbook = s.workbook;
    s.workbook = nullptr;
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR) s.fail(lxw_strerror(closed));
    if (const files::Status put = s.file->commit(); !put) {
        s.fail(std::strerror(put.error().errorNumber()));
    }
}

const std::vector<std::string>& WorkbookWriter::cuts() const { return m_state->cuts; }

}  // namespace sowmere::cli
