/*
 * Names the output formats and works out which one an output path is written in. formatName gives
 * each format's name, which is also its extension. formatOfExtension lowercases the text after the
 * last dot and matches it against each name in kOutputFormats. outputFormatOf combines that match
 * with -f and with the formats the command accepts, and turns each disagreement into a Refusal
 * whose words go straight to the user.
 */
#include "cli/options/OutputFormat.h"

#include <algorithm>

namespace sowmere::cli {

const char* formatName(OutputFormat format) {
    switch (format) {
        case OutputFormat::Tsv:
            return "tsv";
        case OutputFormat::Csv:
            return "csv";
        case OutputFormat::Jsonl:
            return "jsonl";
        case OutputFormat::Xlsx:
            return "xlsx";
    }
    // Reached only for a value outside the four enumerators, which is then named as tsv.
    return "tsv";
}

std::optional<OutputFormat> formatOfExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // A dot followed later by '/' belongs to a directory, as in "out.d/rows", so the path has no
    // extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
    std::string extension = path.substr(dot + 1);
    // ASCII-only lowercasing, so "ROWS.TSV" matches "tsv" and any other byte is left as it is.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (OutputFormat format : kOutputFormats) {
        if (extension == formatName(format)) return format;
    }
    return std::nullopt;
}

Checked<std::optional<OutputFormat>> outputFormatOf(const std::string& path,
                                                    std::optional<OutputFormat> given,
                                                    const std::vector<OutputFormat>& accepted) {
    // Only the last path component is searched for a dot, so a dot in a directory name is never
    // taken for an extension.
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // "results" and ".hidden" have no extension; "-" is standard output.
    if (dot == std::string::npos || dot == 0) {
        if (given && std::find(accepted.begin(), accepted.end(), *given) == accepted.end())
            return Refusal(std::string("-f ") + formatName(*given) + " is not written here");
        return given;
    }
    const std::optional<OutputFormat> named = formatOfExtension(name);
    if (named && std::find(accepted.begin(), accepted.end(), *named) == accepted.end()) {
        return Refusal(path + ": " + formatName(*named) + " is not written here");
    }
    // For example, "rows.csv" with -f tsv is refused, because the extension wins and -f may only
    // agree with it.
    if (named && given && *named != *given) {
        return Refusal(std::string("-f ") + formatName(*given) + " contradicts " + path +
                       ", whose extension says " + formatName(*named) +
                       "; drop -f or rename the output");
    }
    if (named) return named;
    // An extension that names no format, as in "rows.txt", needs -f; the message lists the
    // accepted ones, for example ".tsv, .csv, .jsonl".
    if (!given) {
        std::string known;
        for (OutputFormat f : accepted)
            known += (known.empty() ? "." : ", .") + std::string(formatName(f));
        return Refusal(path + ": the extension ." + name.substr(dot + 1) + " names no format (" +
                       known + "); rename the output or say its format with -f");
    }
    // With an unknown extension, -f's format is used if the command writes it.
    if (std::find(accepted.begin(), accepted.end(), *given) == accepted.end())
        return Refusal(std::string("-f ") + formatName(*given) + " is not written here");
    return given;
}

}  // namespace sowmere::cli
