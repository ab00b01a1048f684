/*
 * Turns --variants names into a list of typed texts and lays out a keyword's parts. expandVariants
 * adds each built-in set or file in order, skipping repeats, and stops at the first name it cannot
 * use; unitParts numbers the related part 0 and the dropdown asks from 1.
 */
#include "cli/batch/Variants.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "cli/io/SeedInput.h"
#include "files/ReadFile.h"
#include "text/CodePage.h"

namespace sowmere::cli {

const std::vector<text::Text>& questionWords() {
    // Built once, on the first call, converted from UTF-8 to the local code page.
    static const std::vector<text::Text> words = [] {
        std::vector<text::Text> gbk;
        for (const char* word :
             {"怎么", "什么", "哪个", "为什么", "多少钱", "哪里", "好不好", "推荐", "排行", "价格",
              "怎么样", "哪家好", "是什么", "如何", "多少", "能不能", "区别", "什么时候"}) {
            gbk.push_back(text::utf8ToLocal(word));
        }
        return gbk;
    }();
    return words;
}

VariantList expandVariants(const std::vector<std::string>& names, InputEncoding encoding,
                           const VariantReader& read) {
    VariantList list;
    // Each variant once, in the order given; a set, so that a file of a million lines is read
    // in about a second.
    std::unordered_set<text::Text> seen;
    auto add = [&](const text::Text& variant) {
        // Text already seen is skipped, so "digits" given twice, or a file repeating a letter,
        // adds nothing.
        if (seen.insert(variant).second) list.variants.push_back(variant);
    };
    for (const std::string& name : names) {
        if (name == "letters") {
            for (char c = 'a'; c <= 'z'; ++c) add(text::Text(1, c));
        } else if (name == "digits") {
            for (char c = '0'; c <= '9'; ++c) add(text::Text(1, c));
        } else if (name == "questions") {
            for (const text::Text& word : questionWords()) add(word);
        } else if (name.starts_with("@") && name.size() > 1) {
            const std::string path = name.substr(1);
            // A supplied reader replaces the file read, which is otherwise capped at
            // kMaxSeedBytes.
            const files::Result<std::string> bytes =
                read ? read(path) : files::readFile(path, kMaxSeedBytes);
            if (!bytes) {
                // Any error clears the list, so no partial variants go out beside an error.
                list.variants.clear();
                list.error =
                    "cannot read " + path + ": " + std::strerror(bytes.error().errorNumber());
                return list;
            }
            // Read as a seed file is: trimmed, each line ending as seeds do, and a line the
            // engines could not be asked in GBK refused with its number.
            const DecodedSeeds decoded = decodeSeeds(*bytes, encoding);
            if (!decoded.problems.empty()) {
                list.variants.clear();
                // Only the first problem is reported, by path and line number.
                list.error = name.substr(1) + " line " +
                             std::to_string(decoded.problems.front().line) + ": " +
                             decoded.problems.front().what;
                return list;
            }
            seen.reserve(seen.size() + decoded.seeds.size());
            for (const text::Text& variant : decoded.seeds) add(variant);
        } else {
            list.variants.clear();
            list.error = "unknown variants '" + name + "' (letters, digits, questions or @FILE)";
            return list;
        }
    }
    return list;
}

std::vector<UnitPart> unitParts(const Options& options, bool engineHasDropdown,
                                const text::Text& keyword, int depth) {
    std::vector<UnitPart> parts;
    // The related part is 0 even when left out, so dropdown parts start at 1 either way.
    if (options.related) parts.push_back({0, false, {}, {}});
    if (!options.dropdown || !engineHasDropdown) return parts;
    int part = 1;
    parts.push_back({part++, true, keyword, {}});
    // Deeper keywords ask only the plain keyword. At depth 1 with variants "a" and "b": 1 "kw", 2
    // "kw a", 3 "kwa", 4 "kw b", 5 "kwb".
    if (depth != 1) return parts;
    for (const text::Text& variant : options.variants) {
        parts.push_back({part++, true, keyword + " " + variant, variant});
        parts.push_back({part++, true, keyword + variant, variant});
    }
    return parts;
}

}  // namespace sowmere::cli
