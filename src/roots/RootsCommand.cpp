/*
 * Runs the roots command and supplies the root sheets of a batch workbook. runRootsCommand parses
 * the options, takes the format from -f or else from the output's extension, and refuses a part
 * that is also an output. It then loads stop words, the segmenter and optional folding, feeds
 * every row of every part to a RootTable, calls finish() and writes. CSV and JSON Lines write the
 * groups to OUTPUT and the roots to OUTPUT.roots, while xlsx builds a temporary file that is
 * renamed over OUTPUT. putRootSheets gives the same two sheets to this command's Workbook and,
 * through BatchRootSheets, to a batch's WorkbookWriter.
 */
#include "roots/RootsCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/output/PartReader.h"
#include "files/FileReplacement.h"
#include "files/ReadFile.h"
#include "roots/SegmenterSetup.h"
#include "text/CodePage.h"

namespace sowmere::roots {
namespace {

const std::array<std::string, 4> kRootTitles{"词根", "关键词数", "收录合计", "引擎"};
const std::array<std::string, 6> kGroupTitles{"词根", "关键词", "收录", "引擎", "种子", "来源"};
// A sheet's row limit; with the title row, a sheet takes at most 1,048,575 data rows.
constexpr long long kMaxSheetRows = 1'048'576;  // the title row included

// RFC 4180 quoting, and a leading "'" on a field a spreadsheet would run as a formula, as the
// command's CSV rows have it.
void appendCsvField(std::string& out, std::string_view text) {
    // A field starting with =, +, -, @, tab or CR gets a leading quote mark, so "=1+1" is written
    // as '=1+1. It is then put in double quotes only if it holds a comma, quote, CR or LF, with
    // inner quotes doubled: a"b becomes "a""b".
    std::string field(text);
    if (!field.empty() &&
        std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos) {
        field.insert(0, 1, '\'');
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        appendCsvField(line, fields[i]);
    }
    // Every record, the title row included, ends in CR LF.
    return line + "\r\n";
}

nlohmann::ordered_json engineList(const RootTable& table, std::uint64_t bits) {
    // An empty bit set gives an empty JSON array, not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < table.engineNames().size(); ++i) {
        if ((bits >> i & 1) != 0) list.push_back(table.engineNames()[i]);
    }
    return list;
}

// A text file put in place whole; a failure ends the command with the file and the reason.
class TextFile {
public:
    explicit TextFile(const std::string& path)
        : m_file(path, files::FileReplacement::Access::Ordinary) {}
    void add(std::string_view bytes) { check(m_file.add(bytes)); }
    void commit() { check(m_file.commit()); }

private:
    static void check(const files::Status& status) {
        // A failure becomes an InputError naming the file and the reason, which runRootsCommand
        // reports as a write failure.
        if (!status) throw InputError{status.error().path, 0, status.error().reason()};
    }
    files::BufferedReplacement m_file;
};

void writeText(const RootTable& table, RootsFormat format, const std::string& path) {
    // Both files get every row before either is committed.
    TextFile groups(path);
    TextFile roots(path + ".roots");
    const bool csv = format == RootsFormat::Csv;
    if (csv) {
        roots.add("\xEF\xBB\xBF" + csvLine({kRootTitles.begin(), kRootTitles.end()}));
        groups.add("\xEF\xBB\xBF" + csvLine({kGroupTitles.begin(), kGroupTitles.end()}));
    }
    for (const RootTable::Root& r : table.roots()) {
        if (csv) {
            roots.add(csvLine({r.word, std::to_string(r.keywords), std::to_string(r.countSum),
                               table.enginesText(r.engines)}));
        } else {
            // One object per line, with its keys in this order.
            roots.add(nlohmann::ordered_json{{"root", r.word},
                                             {"keywords", r.keywords},
                                             {"count", r.countSum},
                                             {"engines", engineList(table, r.engines)}}
                          .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                      "\n");
        }
    }
    table.forEachGroupRow([&](const RootTable::GroupRow& g) {
        // Keyword, seed and source are held in GBK and converted here; the root is already UTF-8.
        const std::string keyword = text::localToUtf8(g.keyword);
        const std::string seed = text::localToUtf8(g.seed);
        const std::string source = text::localToUtf8(g.source);
        if (csv) {
            groups.add(csvLine({std::string(g.root), keyword,
                                g.count ? std::to_string(*g.count) : std::string(),
                                table.enginesText(g.engines), seed, source}));
        } else {
            nlohmann::ordered_json j{{"root", g.root},   {"keyword", keyword},
                                     {"count", nullptr}, {"engines", engineList(table, g.engines)},
                                     {"seed", seed},     {"source", source}};
            if (g.count) j["count"] = *g.count;
            groups.add(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                       "\n");
        }
    });
    groups.commit();
    roots.commit();
}

// The width a UTF-8 text takes in a sheet: a character beyond ASCII counts twice.
double displayWidth(std::string_view utf8) {
    double width = 0;
    // Lead bytes from 0xC0 up count 2 and continuation bytes 0 to 0xBF count 0, so each multibyte
    // character counts 2; two Chinese characters plus "ab" give 6.
    for (const unsigned char c : utf8) width += c < 0x80 ? 1 : (c >= 0xC0 ? 2 : 0);
    return width;
}

class Workbook {
public:
    explicit Workbook(std::string path) : m_path(std::move(path)) {
        const std::filesystem::path p(m_path);
        // A hidden temporary file next to the output, so the final rename stays within one
        // directory and filesystem.
        m_temp = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(m_temp.data());
        if (fd < 0) fail(std::strerror(errno));
        // What a plain new file gets: read and write for all, less the umask.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
        lxw_workbook_options options{};
        // Rows are written out as they come rather than held in memory, so each sheet must be
        // filled row after row; zip64 allows a file past the plain zip limits.
        options.constant_memory = LXW_TRUE;
        options.use_zip64 = LXW_TRUE;
        m_book = workbook_new_opt(m_temp.c_str(), &options);
        if (m_book == nullptr) fail("the workbook cannot be made");
        m_title = workbook_add_format(m_book);
        if (m_title == nullptr) fail("the workbook cannot be made");
        format_set_bold(m_title);
    }
    ~Workbook() {
        // Closing the book still writes the temporary file; it is then removed unless commit()
        // renamed it.
        if (m_book != nullptr) workbook_close(m_book);
        if (!m_done) ::unlink(m_temp.c_str());
    }

    // A sheet: its titles, then rows of cells, each a text or a number.
    struct Cell {
        std::string text;
        std::optional<double> number;
    };
    template <typename Rows>
    void sheet(const char* name, const std::vector<std::string>& titles, long long rows,
               Rows eachRow) {
        // Checked before the sheet is made. With the title row, 1,048,575 data rows fit and
        // 1,048,576 fail.
        if (rows + 1 > kMaxSheetRows) {
            fail(std::to_string(rows) +
                 " rows are more than a sheet holds; write CSV or JSON "
                 "Lines instead");
        }
        lxw_worksheet* s = workbook_add_worksheet(m_book, name);
        if (s == nullptr) fail("the workbook's sheets cannot be made");
        std::vector<double> widths(titles.size());
        for (std::size_t c = 0; c < titles.size(); ++c) {
            check(worksheet_write_string(s, 0, static_cast<lxw_col_t>(c), titles[c].c_str(),
                                         m_title));
            widths[c] = displayWidth(titles[c]) + 2;
        }
        lxw_row_t r = 1;
        std::vector<Cell> cells;
        eachRow([&](const std::vector<Cell>& row) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                const auto col = static_cast<lxw_col_t>(c);
                if (row[c].number) {
                    check(worksheet_write_number(s, r, col, *row[c].number, nullptr));
                    // A number's width is the digit count of its integer part plus 2, like the
                    // texts' margin; every column is capped at 60 below.
                    widths[c] = std::max(
                        widths[c],
                        2 + static_cast<double>(
                                std::to_string(static_cast<long long>(*row[c].number)).size()));
                } else if (!row[c].text.empty()) {
                    check(worksheet_write_string(s, r, col, row[c].text.c_str(), nullptr));
                    widths[c] = std::max(widths[c], displayWidth(row[c].text) + 2);
                }
            }
            ++r;
        });
        worksheet_freeze_panes(s, 1, 0);
        // The filter covers the title row through the last row written, r - 1.
        check(worksheet_autofilter(s, 0, 0, r - 1, static_cast<lxw_col_t>(titles.size() - 1)));
        for (std::size_t c = 0; c < titles.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            check(worksheet_set_column(s, col, col, std::min(widths[c], 60.0), nullptr));
        }
    }

    void commit() {
        lxw_workbook* book = m_book;
        // m_book is cleared before closing, so the destructor never closes it a second time even
        // if this close fails.
        m_book = nullptr;
        const lxw_error closed = workbook_close(book);
        if (closed != LXW_NO_ERROR) fail(lxw_strerror(closed));
        const int fd = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC);
        // The file is flushed to disk before the rename, so the name never points at a file whose
        // data was not written.
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!synced || ::rename(m_temp.c_str(), m_path.c_str()) != 0) fail(std::strerror(errno));
        // Only after a successful rename does the destructor leave the file in place.
        m_done = true;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw InputError{m_path, 0, what}; }
    void check(lxw_error error) const {
        if (error != LXW_NO_ERROR) fail(lxw_strerror(error));
    }
    std::string m_path;
    std::string m_temp;
    lxw_workbook* m_book = nullptr;
    lxw_format* m_title = nullptr;
    bool m_done = false;
};

// The two sheets of a finished table, through `addSheet(name, titles, rows, eachRow)`, whose
// `eachRow` is given a function that puts one row of `Cell`s: the same cells in the roots
// command's workbook and in a batch's.
template <typename Cell, typename AddSheet>
void putRootSheets(const RootTable& table, AddSheet addSheet) {
    // Each root row holds the word, two numbers and the engine names, in the order of kRootTitles.
    addSheet("词根", std::vector<std::string>{kRootTitles.begin(), kRootTitles.end()},
             static_cast<long long>(table.roots().size()), [&](const auto& put) {
                 for (const RootTable::Root& r : table.roots()) {
                     put({Cell{r.word, {}}, Cell{{}, static_cast<double>(r.keywords)},
                          Cell{{}, static_cast<double>(r.countSum)},
                          Cell{table.enginesText(r.engines), {}}});
                 }
             });
    // The row count passed is the number of distinct keywords, one group row each, which is what
    // the sheet limit is checked against.
    addSheet(
        "分组", std::vector<std::string>{kGroupTitles.begin(), kGroupTitles.end()},
        static_cast<long long>(table.keywordCount()), [&](const auto& put) {
            table.forEachGroupRow([&](const RootTable::GroupRow& g) {
                std::optional<double> count;
                if (g.count) count = static_cast<double>(*g.count);
                put({Cell{std::string(g.root), {}}, Cell{text::localToUtf8(g.keyword), {}},
                     Cell{{}, count}, Cell{table.enginesText(g.engines), {}},
                     Cell{text::localToUtf8(g.seed), {}}, Cell{text::localToUtf8(g.source), {}}});
            });
        });
}

void writeWorkbook(const RootTable& table, const std::string& path) {
    Workbook book(path);
    putRootSheets<Workbook::Cell>(
        table, [&](const char* name, const std::vector<std::string>& titles, long long rows,
                   const auto& eachRow) { book.sheet(name, titles, rows, eachRow); });
    book.commit();
}

std::optional<RootsFormat> formatOfPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".xlsx") return RootsFormat::Xlsx;
    if (ext == ".csv") return RootsFormat::Csv;
    if (ext == ".jsonl") return RootsFormat::Jsonl;
    return std::nullopt;
}

}  // namespace

void writeRoots(const RootTable& table, RootsFormat format, const std::string& path) {
    // xlsx writes one workbook at `path`; the other formats write `path` and `path`.roots.
    if (format == RootsFormat::Xlsx) {
        writeWorkbook(table, path);
    } else {
        writeText(table, format, path);
    }
}

BatchRootSheets::BatchRootSheets(std::string path)
    : m_path(std::move(path)),
      m_loaded(std::make_unique<LoadedSegmenter>(SegmenterFiles{})),
      m_table(m_loaded->segmenter, m_stop) {}

BatchRootSheets::~BatchRootSheets() = default;

void BatchRootSheets::addRow(const cli::MinedRow& row) {
    try {
        // The message of an engine past the 63rd is rethrown naming the batch workbook instead of
        // a part.
        m_table.add(row);
    } catch (const InputError& e) {
        throw cli::WorkbookFailed{m_path, "its root words: " + e.what};
    }
}

void BatchRootSheets::writeSheets(cli::WorkbookWriter& workbook) {
    // Every word of at least one keyword is a root in a batch's sheets; there is no --min-keywords
    // here.
    m_table.finish(1);
    putRootSheets<cli::WorkbookWriter::Cell>(
        m_table, [&](const char* name, const std::vector<std::string>& titles, long long rows,
                     const auto& eachRow) {
            // Adapts the WorkbookWriter's row function to the generic `put` that putRootSheets
            // hands to eachRow.
            workbook.addSheet(name, titles, rows,
                              [&](const cli::WorkbookWriter::PutRow& put) { eachRow(put); });
        });
}

int runRootsCommand(int argc, const char* const* argv,
                    const std::vector<harvest::NamedProfile>& engines, std::ostream& out,
                    std::ostream& err) {
    CLI::App app("the root words of mined keywords, and the keywords grouped under them",
                 "sowmere-mine roots");
    std::vector<std::string> parts;
    std::string output;
    std::vector<std::string> stopFiles;
    long long minKeywords = 1;
    bool quiet = false;
    bool foldChinese = false;
    SegmenterFiles files;
    RootsFormat format = RootsFormat::Xlsx;
    auto* formatOption = app.add_option("-f,--format", format,
                                        "xlsx, csv or jsonl (default: the output's extension)")
                             ->transform(CLI::CheckedTransformer(
                                 std::map<std::string, RootsFormat>{{"xlsx", RootsFormat::Xlsx},
                                                                    {"csv", RootsFormat::Csv},
                                                                    {"jsonl", RootsFormat::Jsonl}}))
                             ->option_text("FORMAT");
    app.add_option("-o,--output", output,
                   "the workbook, or the groups' file (the roots go to OUTPUT.roots)")
        ->required()
        ->type_name("OUTPUT");
    app.add_option("--min-keywords", minKeywords,
                   "a word held by fewer keywords is no root: its keywords go to their next "
                   "root, or to 其他 (default 1)")
        ->check(CLI::Range(1LL, 1'000'000'000LL))
        ->type_name("N");
    app.add_option("--stop", stopFiles, "more words that are never roots, one a line")
        ->type_name("@FILE");
    app.add_flag("--fold-chinese", foldChinese,
                 "traditional characters as simplified: 蘋果手機 and 苹果手机 are one keyword");
    addSegmenterOptions(app, files);
    app.add_flag("-q,--quiet", quiet, "no summary line");
    app.add_option("parts", parts, "outputs of sowmere-mine, in any of its formats")
        ->required()
        ->type_name("PART");
    // Usage and input errors end with status 2; failures to write end with 1.
    auto usage = [&](const std::string& message) {
        err << "sowmere-mine roots: " << message << "\n";
        return 2;
    };
    // A value here means parsing already ended the run (help or a bad option), with that status.
    if (const auto ended = parseCommandLine(app, argc, argv, "roots", out, err)) return *ended;
    // The extension decides the format only when -f was not given; an unknown extension is a usage
    // error.
    if (formatOption->count() == 0) {
        const std::optional<RootsFormat> byName = formatOfPath(output);
        if (!byName) return usage(output + ": give it the extension .xlsx, .csv or .jsonl, or -f");
        format = *byName;
    }
    for (const std::string& part : parts) {
        for (const std::string& written :
             {output, format == RootsFormat::Xlsx ? output : output + ".roots"}) {
            std::error_code error;
            // With an error code, a path that does not exist yet compares unequal instead of
            // throwing.
            if (std::filesystem::equivalent(part, written, error)) {
                return usage(written + " is also a part");
            }
        }
    }

    StopWords stop;
    std::optional<LoadedSegmenter> loaded;
    std::optional<segment::ChineseFolding> folding;
    try {
        if (foldChinese) folding.emplace();
        for (std::string file : stopFiles) {
            // A leading @ is optional; each stop file may be up to 64 MiB.
            if (file.starts_with("@")) file.erase(0, 1);
            const auto text = files::readFile(file, std::size_t{64} << 20);
            if (!text) throw InputError{file, 0, text.error().reason()};
            stop.addFile(*text, file);
        }
        loaded.emplace(files);
    } catch (const InputError& e) {
        return usage(e.describe());
    } catch (const segment::DictionaryError& e) {
        return usage(e.describe());
    }

    // The table keeps references to the segmenter and stop words, which outlive it in this
    // function.
    RootTable table(loaded->segmenter, stop, folding ? &*folding : nullptr);
    long long rows = 0;
    try {
        for (const std::string& path : parts) {
            cli::FileSource source(path);
            cli::PartReader reader(source, path, engines);
            for (cli::MinedRow row; reader.next(row);) {
                try {
                    table.add(row);
                } catch (InputError& e) {
                    // add() throws without a file, so the part's path is filled in before
                    // rethrowing.
                    e.file = path;
                    throw;
                }
                ++rows;
            }
        }
    } catch (const cli::PartError& e) {
        // Nothing is written because writing starts only after every part has been read.
        return usage(e.describe() + "; nothing written");
    } catch (const InputError& e) {
        return usage(e.describe() + "; nothing written");
    }
    // Every row is added before finish(), as RootTable requires.
    table.finish(minKeywords);
    try {
        writeRoots(table, format, output);
    } catch (const InputError& e) {
        err << "sowmere-mine roots: cannot write " << e.describe() << "\n";
        return 1;
    }
    if (!quiet) {
        err << "sowmere-mine roots: " << parts.size() << " parts, " << rows << " rows, "
            << table.keywordCount() << " distinct keywords, " << table.roots().size()
            << " roots into " << output
            << (format == RootsFormat::Xlsx ? "" : " and " + output + ".roots") << "\n";
    }
    return 0;
}

}  // namespace sowmere::roots
