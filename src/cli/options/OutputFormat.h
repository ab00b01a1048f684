// The formats rows are written and read in: one enumeration, its names and its extensions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options/Refusal.h"

namespace sowmere::cli {

// Xlsx: a workbook, made from the rows once the batch has finished (Workbook.h); never read
// back as rows.
enum class OutputFormat { Tsv, Csv, Jsonl, Xlsx };

// Every format, in the order -f lists them.
inline constexpr OutputFormat kOutputFormats[] = {OutputFormat::Tsv, OutputFormat::Csv,
                                                  OutputFormat::Jsonl, OutputFormat::Xlsx};

// "tsv", "csv", "jsonl", "xlsx": the name -f takes, which is also the extension.
const char* formatName(OutputFormat format);

// The format an output's extension names (.tsv, .csv, .jsonl, .xlsx, in any letter case); none
// for any other name.
std::optional<OutputFormat> formatOfExtension(const std::string& path);

// The format of an output named `path`, from its extension and `given` (-f): the extension's
// when it names one (-f may only agree), else -f's; none when the name has no extension and -f
// is not given (the command's own default then). Refused, saying why, when -f contradicts the
// extension, the extension names no format and -f does not say one, or the format is not one
// of `accepted` (the formats the command writes).
Checked<std::optional<OutputFormat>> outputFormatOf(const std::string& path,
                                                    std::optional<OutputFormat> given,
                                                    const std::vector<OutputFormat>& accepted);

// What the extensions mean, for each command's help.
inline constexpr const char* kExtensionsHelp =
    "the output's extension picks the format (.tsv the window's GBK export, .csv UTF-8 with a "
    "byte-order mark, .jsonl JSON Lines, .xlsx a workbook); -f may only agree with it, and "
    "names the format of an output without an extension";

}  // namespace sowmere::cli
