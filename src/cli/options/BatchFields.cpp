/*
 * Builds the one table that describes each batch option: the command line's spelling, help text
 * and range, how the fingerprint names the option, and how a shared batch's JSON record writes and
 * reads it. Each field is a function returning a BatchField built with designated initialisers.
 * makeFields lists them in fingerprint order, and batchFields keeps that list for the life of the
 * process. batchFingerprint walks the table, calling each field's fingerprint function. The record
 * and read lambdas move Options to and from JSON, turning GBK texts into UTF-8 on the way out and
 * back on the way in. TextDigest gives the seeds and word lists a short, fixed-length identity.
 */
#include "cli/options/BatchFields.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

using Json = nlohmann::json;
using Source = FingerprintSource;

// The fingerprint spells a boolean as the text "yes" or "no", while a record keeps it as a JSON
// boolean.
const char* yesNo(bool yes) { return yes ? "yes" : "no"; }

// Texts of the program (GBK) are kept as UTF-8 in a record.
std::vector<std::string> utf8Words(const std::vector<text::Text>& words) {
    std::vector<std::string> out;
    for (const text::Text& word : words) out.push_back(text::localToUtf8(word));
    return out;
}

// This is the inverse of utf8Words. get<std::vector<std::string>> throws nlohmann's type_error, a
// std::exception, when the value is not an array of strings, which is the failure the read
// contract allows.
std::vector<text::Text> gbkWords(const Json& words) {
    std::vector<text::Text> out;
    for (const std::string& word : words.get<std::vector<std::string>>())
        out.push_back(text::utf8ToLocal(word));
    return out;
}

// `key` picks among the field's record keys, so the two-key fields (sources, variants) read each
// half. Both at() calls throw: one for an index past recordKeys, the other when the record lacks
// that key.
const Json& recorded(const BatchField& f, const Json& record, std::size_t key = 0) {
    return record.at(std::string(f.recordKeys.at(key)));
}

// A whole number within the field's range; a fraction, another type or a number beyond it is
// refused rather than converted, so that a record made elsewhere cannot make this process keep
// a hundred million depths or wait for a year.
long long wholeNumber(const BatchField& f, const Json& record) {
    const Json& value = recorded(f, record);
    // is_number_integer is true for nlohmann's signed and unsigned integers alike, so only floats
    // and non-numbers stop here.
    if (!value.is_number_integer()) throw std::invalid_argument(std::string(f.names));
    // An unsigned value is bounded before get<long long>, because a number above LLONG_MAX would
    // come out negative in that conversion; for example 2^64-1 would read as -1.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(f.range->high))
        throw std::out_of_range(std::string(f.names));
    const auto n = value.get<long long>();
    // zeroWhenNotGiven lets 0 pass besides [low, high]. A recorded maxKeywords of 0 is kept, while
    // a depth of 0 throws. f.range is dereferenced, so this helper serves only fields that declare
    // a range.
    if (!f.range->holds(n)) throw std::out_of_range(std::string(f.names));
    return n;
}

// Each row as a function of its own, as the command table spells its options.
BatchField engines() {
    return {
        .names = "-e,--engines",
        .help = "engines, comma-separated, mined in the order {engines} (default baidu)",
        .fingerprintKey = "engines",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            std::string names;
            // The names follow the order of the options' engine indexes, so the same engines in
            // another order make a different batch. For example, indexes {1,0} give
            // "second,first".
            for (std::size_t e : s.options.engines)
                names += (names.empty() ? "" : ",") + s.engines[e].name;
            return names;
        },
        .recordKeys = {"engines"},
        .record = [](const BatchField& f, const RecordedBatch& b,
                     Json& j) { j[std::string(f.recordKeys[0])] = b.engines; },
        .read =
            [](const BatchField& f, const Json& j, RecordedBatch& b) {
                b.engines = recorded(f, j).get<std::vector<std::string>>();
                // An empty list is refused, so a record always yields at least one engine.
                if (b.engines.empty()) throw std::invalid_argument("no engine");
            },
    };
}

BatchField depth() {
    return {
        .names = "--depth",
        .help = "mine suggestions as keywords, breadth first, down to depth N (default 1)",
        .range = ValueRange{1, 100, ""},
        .fingerprintKey = "depth",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            return std::to_string(s.options.depth);
        },
        .recordKeys = {"depth"},
        .record = [](const BatchField& f, const RecordedBatch& b,
                     Json& j) { j[std::string(f.recordKeys[0])] = b.options.depth; },
        .read = [](const BatchField& f, const Json& j,
                   RecordedBatch& b) { b.options.depth = static_cast<int>(wholeNumber(f, j)); },
    };
}

BatchField maxKeywords() {
    return {
        .names = "--max-keywords",
        .help = "mine at most K keywords, those found by --depth included",
        .range = ValueRange{1, 1'000'000'000, "keywords", true},
        .fingerprintKey = "max-keywords",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            return std::to_string(s.options.maxKeywords);
        },
        .recordKeys = {"maxKeywords"},
        .record = [](const BatchField& f, const RecordedBatch& b,
                     Json& j) { j[std::string(f.recordKeys[0])] = b.options.maxKeywords; },
        .read = [](const BatchField& f, const Json& j,
                   RecordedBatch& b) { b.options.maxKeywords = wholeNumber(f, j); },
    };
}

// One member pair, three spellings: the fingerprint's yes, the record's engine.
BatchField unique() {
    return {
        .names = "-u,--unique",
        .help =
            "drop a suggestion already written (compared normalised) for the same engine, "
            "or with =all for any engine",
        .fingerprintKey = "unique",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            // uniqueAll wins over unique: it gives "all" whatever unique holds, and otherwise the
            // text is "yes" or "no".
            return s.options.uniqueAll ? "all" : yesNo(s.options.unique);
        },
        .recordKeys = {"unique"},
        .record =
            [](const BatchField& f, const RecordedBatch& b, Json& j) {
                // The record spells the same three states as "all", "engine" and "no", differing
                // from the fingerprint only in "engine".
                j[std::string(f.recordKeys[0])] = b.options.uniqueAll ? "all"
                                                  : b.options.unique  ? "engine"
                                                                      : "no";
            },
        .read =
            [](const BatchField& f, const Json& j, RecordedBatch& b) {
                const std::string unique = recorded(f, j).get<std::string>();
                // Any other text, such as the fingerprint's "yes", is refused rather than read as
                // some default.
                if (unique != "no" && unique != "engine" && unique != "all")
                    throw std::invalid_argument("unique");
                // Reading "all" sets both flags, and "engine" sets unique alone.
                b.options.unique = unique != "no";
                b.options.uniqueAll = unique == "all";
            },
    };
}

BatchField longTail() {
    return {
        .names = "-l,--long-tail",
        .help = "keep only suggestions that contain their seed",
        .fingerprintKey = "long-tail",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            return yesNo(s.options.longTail);
        },
        .recordKeys = {"longTail"},
        .record = [](const BatchField& f, const RecordedBatch& b,
                     Json& j) { j[std::string(f.recordKeys[0])] = b.options.longTail; },
        .read = [](const BatchField& f, const Json& j,
                   RecordedBatch& b) { b.options.longTail = recorded(f, j).get<bool>(); },
    };
}

// A shared batch records no format: collect is told it.
BatchField format() {
    return {
        .names = "-f,--format",
        .help =
            "tsv (the window's export, GBK in a file), csv (UTF-8), jsonl or xlsx (a "
            "workbook written at the end; needs -o); an output's extension says it "
            "(default: tsv)",
        .fingerprintKey = "format",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            // The format has a fingerprint key but no record keys, so a record never writes or
            // reads it.
            return formatName(s.format);
        },
    };
}

// The seeds are the arguments and the lines of -i's files, counted and digested as queued.
BatchField seeds() {
    return {
        .fingerprintKey = "seeds",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            // The source already holds the seeds as "COUNT DIGEST", so the value goes in
            // unchanged.
            return std::string(s.seeds);
        },
    };
}

// The filters decide which rows are written; named in the fingerprint only when given.
BatchField include() {
    return {
        .names = "--include",
        .help =
            "keep only suggestions holding one of WORDS (comma list or @FILE), before their "
            "counts are fetched",
        .fingerprintKey = "include",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            const KeywordFilters& filters = s.options.filters;
            // The key is left out when no include word is given. --include-all then leaves no
            // trace either, since it has no fingerprint of its own.
            if (filters.include().empty()) return std::nullopt;
            // The digest of the words is followed by " all" or " any", so the same words with and
            // without --include-all make different batches.
            return digestOfTexts(filters.include()) + (filters.includeAll() ? " all" : " any");
        },
        .recordKeys = {"include"},
        .record =
            [](const BatchField& f, const RecordedBatch& b, Json& j) {
                j[std::string(f.recordKeys[0])] = utf8Words(b.options.filters.include());
            },
        .read =
            [](const BatchField& f, const Json& j, RecordedBatch& b) {
                // Each of the three filter fields rebuilds the whole KeywordFilters, copying the
                // parts it does not own from the current one. The arguments are taken from `was`
                // before the assignment replaces it, and fields may be read in any order.
                const KeywordFilters& was = b.options.filters;
                b.options.filters = KeywordFilters(gbkWords(recorded(f, j)), was.includeAll(),
                                                   was.exclude(), was.form());
            },
    };
}

// In the fingerprint as a word of --include's value.
BatchField includeAll() {
    return {
        .names = "--include-all",
        .help = "keep only suggestions holding every --include word",
        .recordKeys = {"includeAll"},
        .record = [](const BatchField& f, const RecordedBatch& b,
                     Json& j) { j[std::string(f.recordKeys[0])] = b.options.filters.includeAll(); },
        .read =
            [](const BatchField& f, const Json& j, RecordedBatch& b) {
                const KeywordFilters& was = b.options.filters;
                // The flag is kept in filtersIncludeAll as well as in the rebuilt filters.
                b.options.filtersIncludeAll = recorded(f, j).get<bool>();
                b.options.filters = KeywordFilters(was.include(), b.options.filtersIncludeAll,
                                                   was.exclude(), was.form());
            },
    };
}

BatchField exclude() {
    return {
        .names = "--exclude",
        .help = "drop suggestions holding any of WORDS (comma list or @FILE)",
        .fingerprintKey = "exclude",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            const KeywordFilters& filters = s.options.filters;
            if (filters.exclude().empty()) return std::nullopt;
            // Unlike include and variants, the exclude value is the digest alone, with no mode
            // word and no count.
            return digestOfTexts(filters.exclude());
        },
        .recordKeys = {"exclude"},
        .record =
            [](const BatchField& f, const RecordedBatch& b, Json& j) {
                j[std::string(f.recordKeys[0])] = utf8Words(b.options.filters.exclude());
            },
        .read =
            [](const BatchField& f, const Json& j, RecordedBatch& b) {
                const KeywordFilters& was = b.options.filters;
                b.options.filters = KeywordFilters(was.include(), was.includeAll(),
                                                   gbkWords(recorded(f, j)), was.form());
            },
    };
}

// Folding changes which rows the filters and --unique keep. A shared batch refuses it: the
// server's scripts compare keywords as they are.
BatchField foldChinese() {
    return {
        .names = "--fold-chinese",
        .help =
            "the filters and --unique compare traditional characters folded to simplified "
            "(手機 as 手机); rows keep their own text",
        .fingerprintKey = "fold-chinese",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            // The field has no record keys, so only the fingerprint sees folding, and only when it
            // is on.
            if (!s.options.filters.form().folds()) return std::nullopt;
            return "yes";
        },
    };
}

// Where the dropdown's suggestions are counted; a shared batch refuses it.
BatchField countEngine() {
    return {
        .names = "--count-engine",
        .help =
            "count the dropdown's suggestions on ENGINE's result page (default: each "
            "source's own, none for a source without result pages)",
        .fingerprintKey = "count-engine",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            if (!s.options.countEngine) return std::nullopt;
            // The key is named only when an engine is given. countEngine is an index into the
            // engine list, so the engine's name is written rather than its position.
            return s.engines[*s.options.countEngine].name;
        },
    };
}

// The sources and the variants are named only when the dropdown is asked, so that a batch
// of related searches alone records what it always has (and its record stays version 1).
BatchField sources() {
    return {
        .names = "--sources",
        .help =
            "related (the result pages' related searches), dropdown (the search box's "
            "suggestions) or both, comma-separated (default related)",
        .fingerprintKey = "sources",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            // Related searches alone are the default and leave the key out. The other choices give
            // "dropdown" or "related,dropdown".
            if (!s.options.dropdown && s.options.related) return std::nullopt;
            return std::string(s.options.related ? "related," : "") +
                   (s.options.dropdown ? "dropdown" : "");
        },
        .recordKeys = {"related", "dropdown"},
        .recordVersion = 2,
        .record =
            [](const BatchField& f, const RecordedBatch& b, Json& j) {
                // Both flags are written under their own keys; recordVersion 2 limits them to
                // records of batches that ask the dropdown.
                j[std::string(f.recordKeys[0])] = b.options.related;
                j[std::string(f.recordKeys[1])] = b.options.dropdown;
            },
        .read =
            [](const BatchField& f, const Json& j, RecordedBatch& b) {
                b.options.related = recorded(f, j, 0).get<bool>();
                b.options.dropdown = recorded(f, j, 1).get<bool>();
                // A record with neither source is refused, so a batch never reads back with
                // nothing to fetch.
                if (!b.options.related && !b.options.dropdown)
                    throw std::invalid_argument("sources");
            },
    };
}

// The fingerprint names what the variants expand to; the record keeps both.
BatchField variants() {
    return {
        .names = "--variants",
        .help =
            "with the dropdown, also ask it each seed followed by these: letters (a-z), "
            "digits (0-9), questions (怎么, 什么, ...) or @FILE (one per line), "
            "comma-separated",
        .fingerprintKey = "variants",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            if (s.options.variants.empty()) return std::nullopt;
            // The value is the count of texts the variants expanded to, a space, then their
            // digest; three texts give "3 " followed by the digest's sixteen hex digits.
            return std::to_string(s.options.variants.size()) + " " +
                   digestOfTexts(s.options.variants);
        },
        .recordKeys = {"variantNames", "variants"},
        .recordVersion = 2,
        .record =
            [](const BatchField& f, const RecordedBatch& b, Json& j) {
                // The names and the expanded texts are both kept, so read restores each as
                // recorded without expanding the names again.
                j[std::string(f.recordKeys[0])] = b.options.variantNames;
                j[std::string(f.recordKeys[1])] = utf8Words(b.options.variants);
            },
        .read =
            [](const BatchField& f, const Json& j, RecordedBatch& b) {
                b.options.variantNames = recorded(f, j, 0).get<std::vector<std::string>>();
                b.options.variants = gbkWords(recorded(f, j, 1));
            },
    };
}

BatchField noCounts() {
    return {
        .names = "--no-counts",
        .help = "fetch no result page for the counts; rows keep those cells empty",
        .fingerprintKey = "no-counts",
        .fingerprint = [](const Source& s) -> std::optional<std::string> {
            // The key is present only when counts are turned off.
            if (!s.options.noCounts) return std::nullopt;
            return "yes";
        },
        .recordKeys = {"noCounts"},
        .record = [](const BatchField& f, const RecordedBatch& b,
                     Json& j) { j[std::string(f.recordKeys[0])] = b.options.noCounts; },
        .read = [](const BatchField& f, const Json& j,
                   RecordedBatch& b) { b.options.noCounts = recorded(f, j).get<bool>(); },
    };
}

// The pacing and patience change no row: a resumed batch may take others.
BatchField delay() {
    // Delay is recorded and range-checked on read, but it has no fingerprint key, so a resumed
    // batch may use another value.
    return {
        .names = "-d,--delay",
        .help = "wait after every suggestion and every seed (default 1000)",
        .range = ValueRange{0, 3'600'000, "milliseconds"},
        .recordKeys = {"delayMs"},
        .record = [](const BatchField& f, const RecordedBatch& b,
                     Json& j) { j[std::string(f.recordKeys[0])] = b.options.delayMs; },
        .read = [](const BatchField& f, const Json& j,
                   RecordedBatch& b) { b.options.delayMs = static_cast<int>(wholeNumber(f, j)); },
    };
}

// Timeout, max tries and retire-after carry only option, help and range: no fingerprint key and no
// record keys.
BatchField timeout() {
    return {
        .names = "--timeout",
        .help = "give a fetch up when the server sends nothing for S seconds (default 60)",
        .range = ValueRange{1, 3600, "seconds"},
    };
}

BatchField maxTries() {
    return {
        .names = "--max-tries",
        .help = "tries of a unit on blocked proxies before it is a blocked failure (default 4)",
        .range = ValueRange{1, 1000, "tries"},
    };
}

BatchField retireAfter() {
    return {
        .names = "--retire-after",
        .help = "retire a proxy after K fetches in a row without an answer (default 3)",
        .range = ValueRange{1, 1000, "fetches"},
    };
}

// The rows, in the order the fingerprint names them: what a state file records must not move,
// so a new field goes where it is named only when given.
std::vector<BatchField> makeFields() {
    // The fingerprint is emitted in this order, so an existing field is not moved; a new one is
    // added only as a field named when given.
    return {engines(),     depth(),       maxKeywords(), unique(),     longTail(),
            format(),      seeds(),       include(),     includeAll(), exclude(),
            foldChinese(), countEngine(), sources(),     variants(),   noCounts(),
            delay(),       timeout(),     maxTries(),    retireAfter()};
}

}  // namespace

const std::vector<BatchField>& batchFields() {
    // The function-local static is built once, on the first call (thread-safe since C++11), and
    // every caller gets the same vector.
    static const std::vector<BatchField> fields = makeFields();
    return fields;
}

const BatchField& batchField(std::string_view longName) {
    for (const BatchField& f : batchFields()) {
        const std::string_view names = f.names;
        const std::size_t comma = names.find(',');
        // The long name is the part after the comma, or the whole of names when there is no comma.
        // "--delay" matches "-d,--delay", and "--depth" matches "--depth".
        if ((comma == std::string_view::npos ? names : names.substr(comma + 1)) == longName)
            return f;
    }
    // Reaching here means the caller named an option missing from the table, so logic_error is
    // thrown rather than a usage error.
    throw std::logic_error("no batch field " + std::string(longName));
}

BatchFingerprint batchFingerprint(const Options& options,
                                  const std::vector<harvest::NamedProfile>& engines,
                                  std::string_view seeds, OutputFormat format) {
    const FingerprintSource source{options, engines, seeds, format};
    BatchFingerprint batch;
    // Fields without a fingerprint function (includeAll, delay, timeout, maxTries, retireAfter)
    // are skipped, as is any value returned as nullopt. Only given options and always-named fields
    // appear in the result.
    for (const BatchField& f : batchFields()) {
        if (f.fingerprint == nullptr) continue;
        if (std::optional<std::string> value = f.fingerprint(source))
            batch.emplace_back(std::string(f.fingerprintKey), std::move(*value));
    }
    return batch;
}

void TextDigest::add(std::string_view text) {
    auto mix = [this](unsigned char c) {
        // FNV-1a mixes each byte in by XOR first and then multiplies by the 64-bit FNV prime; the
        // unsigned product wraps modulo 2^64.
        m_hash ^= c;
        m_hash *= 0x100000001b3ULL;
    };
    for (unsigned char c : text) mix(c);
    // Each text ends with LF, so {"ab","c"} and {"a","bc"} hash differently.
    mix('\n');
}

std::string TextDigest::hex() const {
    constexpr const char* kHexDigits = "0123456789abcdef";
    std::string hex;
    // The nibbles are taken from the most significant down (shift 60, 56, ..., 0). The result is
    // always sixteen lowercase digits, leading zeros included.
    for (int shift = 60; shift >= 0; shift -= 4) hex.push_back(kHexDigits[(m_hash >> shift) & 0xF]);
    return hex;
}

// Texts are hashed as their bytes (GBK), not converted to UTF-8 first.
std::string digestOfTexts(const std::vector<text::Text>& texts) {
    TextDigest digest;
    for (const text::Text& t : texts) digest.add(t);
    return digest.hex();
}

}  // namespace sowmere::cli
