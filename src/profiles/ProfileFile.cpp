/*
 * Reads the TOML engine profile file into named EngineProfile values, writes profiles back out as
 * such a file, and lays file profiles over the built-in ones. parseProfiles parses with toml++,
 * then reads each top-level table as one engine through readEngine. readEngine uses one
 * TableReader per table (the engine and each of its blocks) to fetch fields, convert every text to
 * GBK and record a Fault, with its line and dotted field path, for each problem. Reading goes on
 * after a fault, so all faults are gathered; if there are any, the one on the earliest line
 * becomes the single Refusal and no engines are returned. dumpProfiles writes the same field names
 * that readEngine asks for. mergeProfiles replaces built-ins by name and appends new names with
 * slot -1.
 */
#include "profiles/ProfileFile.h"

// The profile file is TOML, read with toml++. TOML over JSON because the people who repair a
// profile are users in a text editor, not programmers: comments let the file explain itself and
// keep a user's own notes; literal strings ('...') hold HTML markers and patterns with their
// double quotes and backslashes as written, where JSON would need every one escaped; and the
// parser tells the line of every fault, which the refusal message passes on.
#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "regex/RegexObject.h"
#include "text/CodePage.h"

namespace sowmere::profiles {

using harvest::EngineProfile;
using harvest::NamedProfile;
using harvest::SuggestionBlock;
using text::Text;

// Formats as "file:line: field: reason", leaving out ":line" when line is 0 and "field: " when
// field is empty. Example: "engines.toml:7: baidu.host: is empty".
std::string Refusal::describe() const {
    std::string out = file;
    if (line > 0) out += ":" + std::to_string(line);
    out += ": ";
    if (!field.empty()) out += field + ": ";
    return out + reason;
}

namespace {

constexpr std::size_t kMaxNameLength = 32;

struct Fault {
    int line = 0;
    std::string field;
    std::string reason;
};

// The line a node was written on; a table that only its sub-tables opened has none of its own
// and takes that of its first key.
int lineOf(const toml::node& node) {
    // The node's own source position is used when it has one. Otherwise the smallest positive line
    // among its keys and nested values is found recursively; 0 means none was found.
    if (node.source().begin.line > 0) return static_cast<int>(node.source().begin.line);
    int best = 0;
    auto consider = [&](int line) {
        // best == 0 means nothing has been seen yet, so the first positive line is always taken.
        if (line > 0 && (best == 0 || line < best)) best = line;
    };
    if (const toml::table* table = node.as_table()) {
        for (auto&& [key, value] : *table) {
            consider(static_cast<int>(key.source().begin.line));
            consider(lineOf(value));
        }
    } else if (const toml::array* array = node.as_array()) {
        for (const toml::node& value : *array) consider(lineOf(value));
    }
    return best;
}

// At least four hex digits: 0xE9 gives "U+00E9" and 0x1F600 gives "U+1F600".
std::string codePoint(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// Covers the C0 controls, including tab, CR and LF, plus DEL (0x7F); bytes of non-ASCII UTF-8 are
// not controls here.
bool isAsciiControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
}

// The GBK form of a text of the file, or why it has none.
std::optional<Text> toGbk(const std::string& utf8, std::string& reason) {
    // A text of the program ends at a zero character; one inside would cut it short.
    if (utf8.find('\0') != std::string::npos) {
        reason = "holds a zero character (\\u0000)";
        return std::nullopt;
    }
    // Round trip UTF-8 → UTF-16 → GBK → UTF-16: a text that comes back equal is fully held by GBK.
    const std::u16string wide = text::toWide(utf8);
    Text gbk = text::fromWide(wide, text::CodePage::Gbk);
    const std::u16string back = text::toWide(gbk, text::CodePage::Gbk);
    if (back == wide) return gbk;
    // The first character that did not come back is the one GBK cannot hold.
    std::size_t at = 0;
    while (at < back.size() && at < wide.size() && back[at] == wide[at]) ++at;
    // When wide is used up before a difference appears, 0 is reported as the character.
    char32_t c = at < wide.size() ? wide[at] : 0;
    // A high surrogate is joined with the following low surrogate into one code point. Example:
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && at + 1 < wide.size())
        c = 0x10000 + ((c - 0xD800) << 10) + (wide[at + 1] - 0xDC00);
    reason = "the character " + codePoint(c) + " has no GBK form";
    return std::nullopt;
}

// A text of the file: as written (UTF-8) and as the program holds it (GBK).
struct FileText {
    // Kept so that checks on blanks, ASCII and control characters run on the text as written.
    std::string utf8;
    // The form that is stored into the profile.
    Text gbk;
};

// The fields of one table (an engine or one of its blocks), read by name. Every field asked for
// is known; whatever else the table holds is an unknown field.
class TableReader {
public:
    // Holds references: the table and the fault list must outlive the reader. path is the dotted
    // prefix given to every field it reports.
    TableReader(const toml::table& table, std::string path, std::vector<Fault>& faults)
        : m_table(table), m_path(std::move(path)), m_faults(faults) {}

    // The key is recorded as known even when it is absent, so refuseUnknownFields never reports
    // it. A missing required key is reported at the table's own line.
    const toml::node* node(std::string_view key, bool required) {
        m_known.insert(std::string(key));
        const toml::node* found = m_table.get(key);
        if (!found && required) fault(lineOf(m_table), key, "missing; every engine needs it");
        return found;
    }

    // Returns nothing without a fault when an optional key is absent, and nothing with a fault
    // when the value is not a string or has no GBK form.
    std::optional<FileText> text(std::string_view key, bool required) {
        const toml::node* found = node(key, required);
        if (!found) return std::nullopt;
        const auto* value = found->as_string();
        if (!value) {
            fault(*found, key, "must be a text in quotes");
            return std::nullopt;
        }
        FileText out{value->get(), {}};
        std::string reason;
        auto gbk = toGbk(out.utf8, reason);
        if (!gbk) {
            fault(*found, key, std::move(reason));
            return std::nullopt;
        }
        out.gbk = std::move(*gbk);
        return out;
    }

    // Booleans read this way are always required.
    std::optional<bool> boolean(std::string_view key) {
        const toml::node* found = node(key, true);
        if (!found) return std::nullopt;
        if (const auto* value = found->as_boolean()) return value->get();
        fault(*found, key, "must be true or false");
        return std::nullopt;
    }

    // Must run after every read of the table, because only keys asked for before the call count as
    // known. Each unknown key is reported at its own line.
    void refuseUnknownFields() {
        for (auto&& [key, value] : m_table) {
            if (m_known.contains(std::string(key.str()))) continue;
            m_faults.push_back({static_cast<int>(key.source().begin.line), field(key.str()),
                                "unknown field (names are written as in the dumped file, "
                                "letter case included)"});
        }
    }

    // Reports at the line of the offending value; the other overload takes a line directly, as for
    // a missing key.
    void fault(const toml::node& at, std::string_view key, std::string reason) {
        fault(lineOf(at), key, std::move(reason));
    }
    void fault(int line, std::string_view key, std::string reason) {
        m_faults.push_back({line, field(key), std::move(reason)});
    }
    // Example: path "baidu" and key "host" give "baidu.host".
    std::string field(std::string_view key) const { return m_path + "." + std::string(key); }
    const toml::table& table() const { return m_table; }

private:
    const toml::table& m_table;
    std::string m_path;
    std::vector<Fault>& m_faults;
    std::set<std::string> m_known;
};

// A marker the harvest searches for; the empty one would be found everywhere.
std::optional<Text> marker(TableReader& reader, std::string_view key, bool required = true) {
    auto value = reader.text(key, required);
    if (!value) return std::nullopt;
    if (value->gbk.empty()) {
        reader.fault(*reader.table().get(key), key,
                     "is empty; a marker needs at least one character");
        return std::nullopt;
    }
    return value->gbk;
}

// A label written into the table and the failure lines; a tab or line break in it would split
// the exported row or the failure line.
std::optional<Text> label(TableReader& reader, std::string_view key) {
    auto value = reader.text(key, true);
    if (!value) return std::nullopt;
    if (std::any_of(value->utf8.begin(), value->utf8.end(), isAsciiControl)) {
        reader.fault(*reader.table().get(key), key,
                     "holds a tab, line break or other control character");
        return std::nullopt;
    }
    return value->gbk;
}

// Checks a text written as ASCII into the request: `forbidden` lists the characters that would
// end the part early; blanks and control characters never belong there.
std::optional<Text> urlPart(TableReader& reader, std::string_view key, std::string_view forbidden,
                            std::string_view why) {
    auto value = reader.text(key, true);
    if (!value) return std::nullopt;
    const toml::node& at = *reader.table().get(key);
    if (value->utf8.empty()) {
        reader.fault(at, key, "is empty");
        return std::nullopt;
    }
    for (char c : value->utf8) {
        if (c == ' ' || isAsciiControl(c) || forbidden.find(c) != std::string_view::npos) {
            reader.fault(at, key, std::string(why));
            return std::nullopt;
        }
    }
    return value->gbk;
}

// All four fields are read before anything returns, so each block reports every one of its faults.
std::optional<SuggestionBlock> readBlock(const toml::table& table, std::string path,
                                         std::vector<Fault>& faults) {
    TableReader reader(table, std::move(path), faults);
    SuggestionBlock block;
    auto start = marker(reader, "startMarker");
    auto end = marker(reader, "endMarker");
    auto pattern = reader.text("pattern", true);
    auto sourceLabel = label(reader, "sourceLabel");
    // Called after the last field read, so all four names count as known.
    reader.refuseUnknownFields();

    if (pattern) {
        const toml::node& at = *table.get("pattern");
        // Compiled as the harvest compiles it: letter case significant.
        const auto check = regex::RegexObject::checkPattern(pattern->gbk, /*caseSensitive=*/true);
        // The compiler's error text is kept after the prefix for describe(); reasonInChinese drops
        // it.
        if (!check.compiles) {
            reader.fault(at, "pattern", "does not compile: " + check.error);
            pattern.reset();
        } else if (check.groups < 2) {
            reader.fault(at, "pattern",
                         "has " + std::to_string(check.groups) +
                             " group(s); each suggestion is the text of the second group");
            pattern.reset();
        }
    }
    // A fault in any field drops the whole block, while the faults already recorded remain.
    if (!start || !end || !pattern || !sourceLabel) return std::nullopt;
    return SuggestionBlock{*start, *end, pattern->gbk, *sourceLabel};
}

// Every field is read even after one fails, so that all faults are recorded; ok records whether
// any failed.
std::optional<EngineProfile> readEngine(const toml::table& table, const std::string& name,
                                        std::vector<Fault>& faults) {
    TableReader reader(table, name, faults);
    EngineProfile profile;
    bool ok = true;
    // Copies a present value into the profile field, or clears ok; it is generic over the optional
    // types returned by the readers.
    auto take = [&](auto&& value, auto& into) {
        if (value) {
            into = *value;
        } else {
            ok = false;
        }
    };
    // Forbidden in host: '/', '?', '#', '@' and '\', as well as blanks and controls, which urlPart
    // refuses anyway.
    take(urlPart(reader, "host", "/?#@\\",
                 "must be a host name alone (and a port), without a scheme, a path or blanks"),
         profile.host);
    if (auto path = reader.text("searchPath", true)) {
        // searchPath is checked here and not by urlPart because it must also begin with '/'; an
        // empty path fails that test.
        const bool bad = path->utf8.empty() || path->utf8.front() != '/' ||
                         std::any_of(path->utf8.begin(), path->utf8.end(), [](char c) {
                             return c == ' ' || c == '?' || c == '#' || isAsciiControl(c);
                         });
        if (bad) {
            reader.fault(*table.get("searchPath"), "searchPath",
                         "must begin with \"/\" and hold no \"?\", \"#\" or blanks");
            ok = false;
        } else {
            profile.searchPath = path->gbk;
        }
    } else {
        ok = false;
    }
    take(urlPart(reader, "queryKey", "&=?#",
                 "must be one query key, without \"&\", \"=\" or blanks"),
         profile.queryKey);
    take(reader.boolean("encodeQuery"), profile.encodeQuery);

    // blocks must be a non-empty array of tables, which [[name.blocks]] headers produce; every
    // item that is not a table is reported at its own line.
    if (const toml::node* blocks = reader.node("blocks", true)) {
        const toml::array* array = blocks->as_array();
        if (!array || array->empty()) {
            reader.fault(*blocks, "blocks",
                         "needs at least one block, each opened by a [[" + name + ".blocks]] line");
            ok = false;
        } else {
            for (std::size_t i = 0; i < array->size(); ++i) {
                const std::string path = name + ".blocks[" + std::to_string(i) + "]";
                const toml::table* blockTable = (*array)[i].as_table();
                if (!blockTable) {
                    faults.push_back({lineOf((*array)[i]), path, "a block is a table of fields"});
                    ok = false;
                    continue;
                }
                // A slot is added even for a failed block. Such a profile is still thrown away,
                // because take clears ok.
                take(readBlock(*blockTable, path, faults), profile.blocks.emplace_back());
            }
        }
    } else {
        ok = false;
    }

    // Optional: when absent the list stays empty and no fault arises.
    if (const toml::node* removals = reader.node("blockRemovals", false)) {
        const toml::array* array = removals->as_array();
        if (!array) {
            reader.fault(*removals, "blockRemovals", "must be a list of texts: [\"...\", \"...\"]");
            ok = false;
        } else {
            for (std::size_t i = 0; i < array->size(); ++i) {
                // The key is rendered by placeOfField as "blockRemovals 的第 i+1 项".
                const std::string key = "blockRemovals[" + std::to_string(i) + "]";
                const toml::node& item = (*array)[i];
                const auto* value = item.as_string();
                // An empty reason means no fault yet; toGbk then fills reason if the text has no
                // GBK form.
                std::string reason = !value ? "must be a text in quotes"
                                     : value->get().empty()
                                         ? "is empty; a removal needs a character"
                                         : "";
                std::optional<Text> gbk;
                if (reason.empty()) gbk = toGbk(value->get(), reason);
                if (!gbk) {
                    reader.fault(item, key, reason);
                    ok = false;
                    continue;
                }
                profile.blockRemovals.push_back(std::move(*gbk));
            }
        }
    }

    // The count markers and failureLabel are required; marker() refuses an empty text.
    take(marker(reader, "countProbe"), profile.countProbe);
    take(marker(reader, "countStart"), profile.countStart);
    take(marker(reader, "countEnd"), profile.countEnd);
    take(label(reader, "failureLabel"), profile.failureLabel);
    take(reader.boolean("stopTestPerMatch"), profile.stopTestPerMatch);

    // The node() call marks userAgent as known; text() then returns nothing, with a fault, when
    // the value is not a string or has no GBK form.
    if (reader.node("userAgent", false)) {
        // Sent as a header line: printable ASCII only, so that nothing starts a line of its own.
        auto agent = reader.text("userAgent", false);
        if (agent &&
            (agent->utf8.empty() || std::any_of(agent->utf8.begin(), agent->utf8.end(), [](char c) {
                 // Allowed bytes are 0x20 to 0x7E only, which excludes CR and LF as well as
                 // non-ASCII.
                 return static_cast<unsigned char>(c) < 0x20 ||
                        static_cast<unsigned char>(c) > 0x7E;
             }))) {
            reader.fault(*table.get("userAgent"), "userAgent",
                         "must be printable ASCII on one line, not empty");
            agent.reset();
        }
        // An empty optional passed to take clears ok, so a refused userAgent fails the engine.
        take(agent ? std::optional<Text>(agent->gbk) : std::nullopt, profile.userAgent);
    }
    if (reader.node("blockedMarker", false)) {
        // Read only when present; an empty blockedMarker is still refused by marker().
        take(marker(reader, "blockedMarker", false), profile.blockedMarker);
    }

    // Runs after every field of the engine has been asked for, so no known key is reported as
    // unknown.
    reader.refuseUnknownFields();
    if (!ok) return std::nullopt;
    return profile;
}

// Example: "baidu" and "my_engine-2" pass, while "Baidu" and an empty name fail.
bool isEngineName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

// -1 marks a name with no built-in engine.
int builtinSlot(std::string_view name) {
    for (const NamedProfile& engine : harvest::builtinEngines()) {
        if (engine.name == name) return engine.slot;
    }
    return -1;
}

}  // namespace

// Parser errors stop everything at once; otherwise every engine is read, then faults are checked,
// then the absence of engines, then the engines are put back in file order.
ParsedProfiles parseProfiles(std::string_view utf8, std::string_view fileName) {
    ParsedProfiles result;
    toml::table root;
    try {
        root = toml::parse(utf8, fileName);
    } catch (const toml::parse_error& error) {
        // The field is left empty, and reasonInChinese takes this to mean a parser complaint.
        result.refusal = Refusal{std::string(fileName),
                                 static_cast<int>(error.source().begin.line),
                                 {},
                                 std::string(error.description())};
        return result;
    }

    std::vector<Fault> faults;
    // The engines in the order the file gives them; the parsed table keeps its keys sorted.
    std::vector<std::pair<int, NamedProfile>> engines;
    for (auto&& [key, node] : root) {
        const std::string name(key.str());
        const int line = static_cast<int>(key.source().begin.line);
        const toml::table* table = node.as_table();
        // A top-level key that is not a table lies outside every engine.
        if (!table) {
            faults.push_back({line, name,
                              "unknown field; every field belongs to an engine, below its "
                              "[name] line"});
            continue;
        }
        if (!isEngineName(name)) {
            faults.push_back({line, name,
                              "an engine's name is 1 to 32 lower-case letters, digits, \"-\" "
                              "or \"_\""});
            continue;
        }
        // A failed engine is left out here, while its faults stay in the list and refuse the file
        // below.
        if (auto profile = readEngine(*table, name, faults)) {
            engines.push_back({lineOf(*table), {name, builtinSlot(name), std::move(*profile)}});
        }
    }

    if (!faults.empty()) {
        // min_element returns the first of several equal lines, so for equal lines the fault
        // recorded first wins.
        const auto first = std::min_element(faults.begin(), faults.end(),
                                            [](auto& a, auto& b) { return a.line < b.line; });
        result.refusal = Refusal{std::string(fileName), first->line, first->field, first->reason};
        return result;
    }
    // No faults and no engines, e.g. an empty file or one with only comments.
    if (engines.empty()) {
        result.refusal =
            Refusal{std::string(fileName), 0, {}, "holds no engine; write [name] and its fields"};
        return result;
    }
    // Ordering by each engine's line restores the order the file gives, since the table walk
    // follows key order.
    std::stable_sort(engines.begin(), engines.end(),
                     [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [line, engine] : engines) result.engines.push_back(std::move(engine));
    return result;
}

namespace {

// One text of a profile as a TOML value: a literal string where the text allows it, so that
// markers and patterns read as written.
std::string tomlText(const Text& gbk) {
    // The GBK text is converted back to UTF-8 before toml++ formats it as a string value.
    std::ostringstream out;
    out << toml::toml_formatter(toml::value<std::string>(text::localToUtf8(gbk)));
    return out.str();
}

std::string tomlBool(bool value) { return value ? "true" : "false"; }

}  // namespace

// Header comments come first, then each engine with its fields. Optional fields are written only
// when not empty, and the blocks follow as [[name.blocks]] tables.
std::string dumpProfiles(const std::vector<NamedProfile>& engines) {
    std::string out =
        "# Sowmere's engine profiles: what sets each engine apart. Saved as engines.toml beside\n"
        "# the program or in ~/.config/sowmere/, this file replaces the built-in profiles of the\n"
        "# engines it names; an engine it leaves out stays built-in, and an engine with a new\n"
        "# name is added for the headless command (the window keeps its six boxes).\n"
        "#\n"
        "# host, searchPath, queryKey: the search page is http://host/searchPath?queryKey=...\n"
        "# encodeQuery: true sends the query as percent-encoded UTF-8, false as GBK bytes.\n"
        "# blocks: each block of suggestions runs from after startMarker to before the next\n"
        "#   endMarker; every match of pattern is one suggestion (its second group), written\n"
        "#   with sourceLabel before the seed keyword.\n"
        "# blockRemovals: texts taken out of every block before the pattern runs.\n"
        "# countProbe, countStart, countEnd: a suggestion page without countProbe has no count;\n"
        "#   the count is the text between countStart and countEnd.\n"
        "# failureLabel: begins the engine's failure lines. stopTestPerMatch: a stop is obeyed\n"
        "#   before every suggestion.\n"
        "# userAgent (optional): sent instead of the program's own. blockedMarker (optional): a\n"
        "#   text only the engine's \"verify you are human\" page holds.\n"
        "#\n"
        "# Texts in '...' are taken as written; in \"...\" a backslash starts an escape. Every\n"
        "# field must be there except the optional ones and blockRemovals. A file with any fault\n"
        "# is refused whole, with its line, and the built-in profiles run instead.\n";
    for (const NamedProfile& engine : engines) {
        const EngineProfile& p = engine.profile;
        out += "\n[" + engine.name + "]\n";
        out += "host = " + tomlText(p.host) + "\n";
        out += "searchPath = " + tomlText(p.searchPath) + "\n";
        out += "queryKey = " + tomlText(p.queryKey) + "\n";
        out += "encodeQuery = " + tomlBool(p.encodeQuery) + "\n";
        out += "blockRemovals = [";
        for (std::size_t i = 0; i < p.blockRemovals.size(); ++i)
            out += (i ? ", " : "") + tomlText(p.blockRemovals[i]);
        out += "]\n";
        out += "countProbe = " + tomlText(p.countProbe) + "\n";
        out += "countStart = " + tomlText(p.countStart) + "\n";
        out += "countEnd = " + tomlText(p.countEnd) + "\n";
        out += "failureLabel = " + tomlText(p.failureLabel) + "\n";
        out += "stopTestPerMatch = " + tomlBool(p.stopTestPerMatch) + "\n";
        // Left out when empty, because the reader refuses an empty userAgent or blockedMarker.
        if (!p.userAgent.empty()) out += "userAgent = " + tomlText(p.userAgent) + "\n";
        if (!p.blockedMarker.empty()) out += "blockedMarker = " + tomlText(p.blockedMarker) + "\n";
        // Blocks come after all of the engine's keys, because keys written after a [[...]] header
        // would belong to that block.
        for (const SuggestionBlock& block : p.blocks) {
            out += "\n[[" + engine.name + ".blocks]]\n";
            out += "startMarker = " + tomlText(block.startMarker) + "\n";
            out += "endMarker = " + tomlText(block.endMarker) + "\n";
            out += "pattern = " + tomlText(block.pattern) + "\n";
            out += "sourceLabel = " + tomlText(block.sourceLabel) + "\n";
        }
    }
    return out;
}

std::vector<NamedProfile> mergeProfiles(const std::vector<NamedProfile>& builtins,
                                        const std::vector<NamedProfile>& fromFile) {
    // Starts from the built-ins, so their order and slots are kept.
    std::vector<NamedProfile> merged = builtins;
    for (const NamedProfile& engine : fromFile) {
        auto same = std::find_if(merged.begin(), merged.end(),
                                 [&](const NamedProfile& m) { return m.name == engine.name; });
        if (same != merged.end()) {
            // Only the profile is replaced; the built-in name and slot stay.
            same->profile = engine.profile;
        } else {
            // A new name gets slot -1 and goes after every built-in, in the order fromFile gives.
            merged.push_back({engine.name, -1, engine.profile});
        }
    }
    return merged;
}

}  // namespace sowmere::profiles
