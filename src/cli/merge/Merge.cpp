#include "cli/merge/Merge.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "cli/io/OutputTargets.h"
#include "cli/options/Normalise.h"
#include "cli/options/OptionChecks.h"
#include "cli/output/Workbook.h"
#include "files/FileReplacement.h"
#include "roots/RootsCommand.h"
#include "segment/ChineseFolding.h"
#include "segment/Dictionary.h"

namespace sowmere::cli {
namespace {

// What a merged file is written through: a text format's lines, or the workbook.
class MergedOutput {
public:
    virtual ~MergedOutput() = default;
    virtual void add(const MinedRow& row) = 0;
    virtual void commit() = 0;
    // The cells cut to fit, one line each: only a workbook's cells have a limit.
    virtual std::vector<std::string> cuts() const { return {}; }
};

class TextOutput final : public MergedOutput {
public:
    TextOutput(const std::string& path, OutputFormat format)
        : m_file(path, files::FileReplacement::Access::Ordinary),
          m_format(makeRowFormat(format, kEveryColumn)) {
        check(m_file.add(m_format->header()));
    }
    void add(const MinedRow& row) override { check(m_file.add(m_format->row(row))); }
    void commit() override { check(m_file.commit()); }

private:
    static void check(const files::Status& status) {
        if (!status) throw MergeWriteFailed{status.error().path, status.error().reason()};
    }
    files::BufferedReplacement m_file;
    std::unique_ptr<RowFormat> m_format;
};

class WorkbookOutput final : public MergedOutput {
public:
    WorkbookOutput(const std::string& path, WorkbookSheets* moreSheets) : m_workbook(path) {
        m_workbook.setMoreSheets(moreSheets);
    }
    void add(const MinedRow& row) override {
        call([&] { m_workbook.addRow(row); });
    }
    void commit() override {
        call([&] { m_workbook.commit(); });
    }
    std::vector<std::string> cuts() const override { return m_workbook.cuts(); }

private:
    template <typename F>
    void call(F f) {
        try {
            f();
        } catch (const WorkbookFailed& failed) {
            throw MergeWriteFailed{failed.path, failed.what};
        }
    }
    WorkbookWriter m_workbook;
};

std::unique_ptr<MergedOutput> makeOutput(const std::string& path, OutputFormat format,
                                         WorkbookSheets* moreSheets) {
    if (format == OutputFormat::Xlsx) {
        try {
            return std::make_unique<WorkbookOutput>(path, moreSheets);
        } catch (const WorkbookFailed& failed) {
            throw MergeWriteFailed{failed.path, failed.what};
        }
    }
    return std::make_unique<TextOutput>(path, format);
}

// The engines that found each distinct keyword, as a set of bits over the engine names met; the
// top bit tells whether the keyword's row has been written, so that a merge across the engines
// keeps one table of its keywords, not two.
class EngineSets {
public:
    // Whether the keyword's row is still to be written; from now on it is written.
    bool firstKept(const std::string& normalised) {
        std::uint64_t& bits = m_sets[normalised];
        const bool first = (bits & kKept) == 0;
        bits |= kKept;
        return first;
    }
    void add(const std::string& normalised, const MinedRow& row) {
        std::uint64_t& bits = m_sets[normalised];
        bits |= bit(row.engine);
        for (const std::string& e : row.engines) bits |= bit(e);
    }
    // The row's own engine first, then the others in the order first met.
    std::vector<std::string> of(const std::string& normalised, const MinedRow& row) const {
        std::vector<std::string> names;
        if (!row.engine.empty()) names.push_back(row.engine);
        const auto found = m_sets.find(normalised);
        if (found == m_sets.end()) return names;
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if ((found->second >> i & 1) != 0 && m_names[i] != row.engine && !m_names[i].empty())
                names.push_back(m_names[i]);
        }
        return names;
    }

private:
    std::uint64_t bit(const std::string& name) {
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (m_names[i] == name) return std::uint64_t{1} << i;
        }
        if (m_names.size() == 63) {
            throw PartError{"", 0, "more than 63 engine names among the parts"};
        }
        m_names.push_back(name);
        return std::uint64_t{1} << (m_names.size() - 1);
    }
    static constexpr std::uint64_t kKept = std::uint64_t{1} << 63;
    std::vector<std::string> m_names;
    std::unordered_map<std::string, std::uint64_t> m_sets;
};

// A usage error of the merge command, told on `err`.
int mergeUsage(OutputFile& err, const std::string& message) {
    err.write("sowmere-mine merge: " + message + "\n");
    return kExitUsage;
}

// Refuses parts and an output that cannot be taken as they are (the output is also a part, a
// part is given twice, or the output holds something and is not to be overwritten): the exit
// status, the refusal told on `err`.
std::optional<int> refuseFiles(const MergeRequest& request, bool overwrite, OutputFile& err) {
    for (std::size_t i = 0; i < request.parts.size(); ++i) {
        const std::string& part = request.parts[i];
        std::error_code error;
        if (std::filesystem::equivalent(part, request.outputPath, error)) {
            return mergeUsage(err, request.outputPath + " is also a part");
        }
        // The same file under two names (a link, "./x") would give its rows twice.
        for (std::size_t j = 0; j < i; ++j) {
            if (part != "-" && std::filesystem::equivalent(part, request.parts[j], error)) {
                return mergeUsage(err, part + " and " + request.parts[j] +
                                           " are the same file; give each part once");
            }
        }
    }
    if (!overwrite) {
        if (const Refusal refused = existingOutputRefusal(request.outputPath))
            return mergeUsage(err, refused.why());
    }
    return std::nullopt;
}

}  // namespace

MergeSummary mergeParts(const MergeRequest& request,
                        const std::vector<harvest::NamedProfile>& engines) {
    MergeSummary summary;
    std::string normalised;
    std::optional<segment::ChineseFolding> folding;
    if (request.foldChinese) folding.emplace();
    const segment::ChineseFolding* foldingPtr = folding ? &*folding : nullptr;

    // The output's format: asked for, else the first part's that has one.
    std::optional<OutputFormat> format = request.format;
    if (!format) {
        for (const std::string& path : request.parts) {
            FileSource source(path);
            PartReader reader(source, path, engines);
            MinedRow row;
            reader.next(row);
            if (reader.format()) {
                format = *reader.format();
                break;
            }
        }
    }
    summary.format = format.value_or(OutputFormat::Tsv);
    const bool listEngines = request.uniqueAll && summary.format != OutputFormat::Tsv;

    // The first reading, for the lists of engines: every part whole, so that a damaged one is
    // found before anything is written.
    EngineSets sets;
    if (listEngines) {
        for (const std::string& path : request.parts) {
            FileSource source(path);
            PartReader reader(source, path, engines);
            for (MinedRow row; reader.next(row);) {
                normaliseKeywordInto(normalised, row.cells[2], foldingPtr);
                try {
                    sets.add(normalised, row);
                } catch (PartError& e) {
                    e.file = path;
                    throw;
                }
            }
        }
    }

    const auto output = makeOutput(request.outputPath, summary.format, request.moreSheets);
    std::unordered_set<std::string> kept;  // normalised, after the engine's name with --unique
    long long serial = 0;
    for (const std::string& path : request.parts) {
        FileSource source(path);
        PartReader reader(source, path, engines);
        for (MinedRow row; reader.next(row);) {
            if (request.unique) normaliseKeywordInto(normalised, row.cells[2], foldingPtr);
            if (listEngines) {
                if (!sets.firstKept(normalised)) {
                    ++summary.dropped;
                    continue;
                }
                row.engines = sets.of(normalised, row);
            } else {
                // The engines' column tells what --unique=all decided, and this merge did not.
                row.engines.clear();
            }
            if (!listEngines && request.unique) {
                std::string key = request.uniqueAll ? normalised : row.engine + '\0' + normalised;
                if (!kept.insert(std::move(key)).second) {
                    ++summary.dropped;
                    continue;
                }
            }
            row.cells[0] = text::decimal(++serial);
            output->add(row);
            ++summary.kept;
        }
        summary.partFormats.push_back(reader.format());
        summary.failureRecords += reader.failureRecords();
    }
    output->commit();
    summary.cuts = output->cuts();
    return summary;
}

int workbookFromRows(const std::string& rowsPath, const std::string& outputPath, bool rootSheets,
                     const std::vector<harvest::NamedProfile>& engines,
                     const RowsWorkbookWords& words, OutputFile& err) {
    auto failed = [&](const std::string& message) {
        err.write("sowmere-mine: " + message + "\n");
        return kExitFailed;
    };
    MergeRequest request;
    request.parts = {rowsPath};
    request.outputPath = outputPath;
    request.format = OutputFormat::Xlsx;
    try {
        // The root words and groups as roots -o OUTPUT.xlsx writes them, after the batch's sheets.
        std::optional<roots::BatchRootSheets> sheets;
        if (rootSheets) request.moreSheets = &sheets.emplace(outputPath);
        // Said even when quiet: the workbook does not hold these texts whole.
        err.write(cutLines(words.cutPrefix, mergeParts(request, engines).cuts));
    } catch (const segment::DictionaryError& e) {
        return failed("cannot make the workbook's root words: " + e.describe() +
                      words.rootWordsHint);
    } catch (const PartError& e) {
        return failed("cannot make the workbook: " + e.describe());
    } catch (const MergeWriteFailed& e) {
        return failed("cannot write " + e.path + ": " + e.what + words.writeHint);
    }
    return kExitFinished;
}

namespace {

// The merge command line once read: the request, and whether the summary is left out.
struct MergeCommandLine {
    MergeRequest request;
    bool quiet = false;
};

// Reads the command line into `line`; an exit status when the merge is not to run (its help was
// asked for, or a usage error told on `err`).
std::optional<int> parseMergeCommandLine(int argc, const char* const* argv, MergeCommandLine& line,
                                         OutputFile& out, OutputFile& err) {
    MergeRequest& request = line.request;
    CLI::App app("merge the outputs of several runs into one file, duplicates dropped",
                 "sowmere-mine merge");
    std::string uniqueScope;
    app.add_flag("-u,--unique", uniqueScope,
                 "drop a row whose keyword (compared normalised) was kept for the same engine, "
                 "or with =all for any engine")
        ->transform(CLI::Validator(checkUniqueScope, "", ""))
        ->option_text("[=engine|all]");
    OutputFormat format = OutputFormat::Tsv;
    auto* formatOption =
        app.add_option(
               "-f,--format", format,
               std::string("tsv, csv, jsonl or xlsx (without an extension: default the first "
                           "part's); ") +
                   kExtensionsHelp)
            ->transform(formatChoice())
            ->option_text("FORMAT");
    app.add_option("-o,--output", request.outputPath,
                   "the merged file (written whole or not at all)")
        ->type_name("OUTPUT");
    std::string overwriteOutput;
    bool overwrite = false;
    auto* overwriteOption =
        app.add_option("-O", overwriteOutput, "the same as -o OUTPUT --overwrite")
            ->type_name("OUTPUT");
    app.add_flag("--overwrite", overwrite, "replace an OUTPUT that holds something");
    app.add_flag("--fold-chinese", request.foldChinese,
                 "with --unique, compare keywords with traditional characters folded to "
                 "simplified (蘋果 as 苹果)");
    app.add_flag("-q,--quiet", line.quiet, "no summary line");
    app.add_option("parts", request.parts, "outputs of sowmere-mine, in any of its formats")
        ->required()
        ->type_name("PART");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        std::ostringstream o;
        std::ostringstream e2;
        const int status = app.exit(e, o, e2);
        out.write(o.str());
        return status;
    } catch (const CLI::ParseError& e) {
        return mergeUsage(err, plainError(e) + " (see --help)");
    }
    if (overwriteOption->count() > 0) {
        if (!request.outputPath.empty())
            return mergeUsage(err, "-O names the output and so does -o: give one");
        request.outputPath = overwriteOutput;
        overwrite = true;
    }
    if (request.outputPath.empty()) return mergeUsage(err, "--output is required (see --help)");
    request.unique = !uniqueScope.empty();
    request.uniqueAll = uniqueScope == "all";
    if (request.outputPath == "-") {
        return mergeUsage(
            err, "the merged file is put in place whole: give it a name with -o, not \"-\"");
    }
    const auto chosen = outputFormatOf(
        request.outputPath,
        formatOption->count() > 0 ? std::optional<OutputFormat>(format) : std::nullopt,
        {OutputFormat::Tsv, OutputFormat::Csv, OutputFormat::Jsonl, OutputFormat::Xlsx});
    if (!chosen) return mergeUsage(err, chosen.refusal().why());
    request.format = *chosen;
    return refuseFiles(request, overwrite, err);
}

// The line that tells what the merge did.
std::string summaryLine(const MergeRequest& request, const MergeSummary& summary) {
    std::string formatsRead;
    for (const auto& f : summary.partFormats) {
        formatsRead +=
            (formatsRead.empty() ? "" : ", ") + std::string(f ? formatName(*f) : "empty");
    }
    return "sowmere-mine merge: " + counted(static_cast<long long>(request.parts.size()), "part") +
           " (" + formatsRead + ") into " + request.outputPath + " (" + formatName(summary.format) +
           "): " + counted(summary.kept, "row") + " kept, " +
           counted(summary.dropped, "duplicate") + " dropped" +
           (summary.failureRecords > 0
                ? ", " + counted(summary.failureRecords, "failure record") + " passed over"
                : "") +
           "\n";
}

}  // namespace

int runMergeCommand(int argc, const char* const* argv,
                    const std::vector<harvest::NamedProfile>& engines, OutputFile& out,
                    OutputFile& err) {
    MergeCommandLine line;
    if (const auto status = parseMergeCommandLine(argc, argv, line, out, err)) return *status;
    MergeSummary summary;
    try {
        summary = mergeParts(line.request, engines);
    } catch (const segment::DictionaryError& e) {
        return mergeUsage(err, e.describe());
    } catch (const PartError& e) {
        return mergeUsage(err, e.describe() + "; nothing written");
    } catch (const MergeWriteFailed& e) {
        err.write("sowmere-mine merge: cannot write " + e.path + ": " + e.what + "\n");
        return kExitFailed;
    }
    // Said even with -q: the workbook does not hold these texts whole.
    err.write(cutLines("sowmere-mine merge: ", summary.cuts));
    if (!line.quiet) err.write(summaryLine(line.request, summary));
    return kExitFinished;
}

std::string cutLines(const std::string& prefix, const std::vector<std::string>& cuts) {
    constexpr std::size_t kShown = 20;
    std::string lines;
    for (std::size_t i = 0; i < cuts.size() && i < kShown; ++i) {
        lines += prefix + "cell cut: " + cuts[i] + "\n";
    }
    if (cuts.size() > kShown) {
        lines += prefix + std::to_string(cuts.size() - kShown) + " more cells cut\n";
    }
    return lines;
}

}  // namespace sowmere::cli
