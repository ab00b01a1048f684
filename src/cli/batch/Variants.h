// sowmere-mine's seed variants and the parts each queued keyword is mined in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/options/Options.h"
#include "cli/options/Refusal.h"
#include "files/Result.h"
#include "text/Text.h"

namespace sowmere::cli {

// The variants --variants names, in the order given, each once: "letters" a to z, "digits" 0 to
// 9, "questions" the question words users type after a keyword (怎么, 什么, ...), "@FILE" the
// file's lines (read by `read`, in the seeds' encoding; by default as a seed file is read, up to
// kMaxSeedBytes). GBK. An unknown name or a file that cannot be read refuses the list.
struct VariantList {
    std::vector<text::Text> variants;
    Refusal error;
};
using VariantReader = std::function<files::Result<std::string>(const std::string& path)>;
VariantList expandVariants(const std::vector<std::string>& names, InputEncoding encoding,
                           const VariantReader& read = {});

// The built-in question words, in the order they are asked.
const std::vector<text::Text>& questionWords();

// One request of a queued keyword on one engine: its related searches (part 0), or what is
// typed into its dropdown (parts from 1: the keyword alone, then for each variant the keyword,
// a blank and the variant, then the keyword and the variant joined).
struct UnitPart {
    int part = 0;
    bool dropdown = false;
    text::Text typed;    // the dropdown's typed text
    text::Text variant;  // the variant that made it; empty for the keyword alone
};

// The parts of a keyword of `depth` on an engine, in the order they are mined: the related
// searches first, then the dropdown. Variants are asked only after the seeds (depth 1); deeper
// keywords ask the dropdown with the keyword alone.
std::vector<UnitPart> unitParts(const Options& options, bool engineHasDropdown,
                                const text::Text& keyword, int depth);

}  // namespace sowmere::cli
