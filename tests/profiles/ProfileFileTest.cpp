/*
 * Tests how engine profiles are written out as TOML, read back, checked and merged over the
 * built-in engines. dumpProfiles and parseProfiles must round-trip every field, and a file with a
 * fault yields a Refusal naming the file, the 1-based line, the field path and a reason, with no
 * engines taken from it. loadEngineSet looks for the file beside the program, then in the
 * configuration directory. On a refusal or a missing file, it keeps the built-in engines.
 * refusalInChinese turns a Refusal into the text the window shows. Nesting deeper than 64 levels
 * is refused before the TOML library reads the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "harvest/Engines.h"
#include "profiles/EngineSet.h"
#include "profiles/ProfileErrorText.h"
#include "profiles/ProfileFile.h"
#include "support/Gbk.h"
#include "support/TempDir.h"

namespace sowmere::profiles {
namespace {

using harvest::NamedProfile;
using sowmere::testing::gbk;

using sowmere::testing::TempDir;

// Returns a reference into the list from builtinEngines(). It throws rather than falling through,
// so a renamed built-in fails the test loudly.
const NamedProfile& builtin(const std::string& name) {
    for (const NamedProfile& engine : harvest::builtinEngines()) {
        if (engine.name == name) return engine;
    }
    throw std::logic_error("no built-in engine " + name);
}

// The line (1-based) on which `what` first stands in `file`.
int lineOf(const std::string& file, const std::string& what) {
    const auto at = file.find(what);
    if (at == std::string::npos) throw std::logic_error("not in the file: " + what);
    // Only the first occurrence counts, so each atText must first appear on the faulty line. For
    // example, "x" in "a\nb\nx" sits after two newlines, so this gives 3.
    return 1 + static_cast<int>(std::count(file.begin(), file.begin() + at, '\n'));
}

// Only the first occurrence is replaced. It throws when the text is absent, so a change in the
// dump's wording fails the test instead of silently testing an unchanged file.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    if (at == std::string::npos) throw std::logic_error("not in the text: " + what);
    return text.replace(at, what.size(), with);
}

// Gives an empty string when times is zero or negative.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// `count` parts joined by `dot`: "a.a.a" for dotted("a", ".", 3).
std::string dotted(const std::string& part, const std::string& dot, int count) {
    // For a count of 1 this is the part alone: repeated gets 0 and adds nothing.
    return part + repeated(dot + part, count - 1);
}

// Dumping the built-ins and parsing them back must give them unchanged, and merging that result
// over the built-ins must change nothing.
TEST(ProfileFile, BuiltinsDumped_LoadBackEqualFieldByField) {
    const std::string file = dumpProfiles(harvest::builtinEngines());
    const ParsedProfiles parsed = parseProfiles(file, "engines.toml");

    // gtest evaluates the streamed message only when the assertion fails, so refusal is
    // dereferenced only when it is set.
    ASSERT_FALSE(parsed.refusal) << parsed.refusal->describe();
    EXPECT_EQ(parsed.engines, harvest::builtinEngines());
    EXPECT_EQ(mergeProfiles(harvest::builtinEngines(), parsed.engines), harvest::builtinEngines());
    // Written for a person: Chinese as it reads, markers with quotes as literal texts.
    EXPECT_NE(file.find("failureLabel = '百度：'"), std::string::npos) << file;
    EXPECT_NE(file.find("countStart = '找到约<resnum id=\"scd_num\">'"), std::string::npos);
    EXPECT_NE(file.find("endMarker = '   </tr>'"), std::string::npos);

    // A user's own notes, in Chinese with its punctuation, change nothing.
    const std::string annotated =
        "# 用户的注释：百度、搜狗。《说明》·\n" + replaced(file, "[sogou]\n", "[sogou] # 改过、\n");
    const ParsedProfiles again = parseProfiles(annotated, "engines.toml");
    ASSERT_FALSE(again.refusal) << again.refusal->describe();
    EXPECT_EQ(again.engines, harvest::builtinEngines());
}

// Sets every text field of one engine to the same awkward text, then expects dumpProfiles followed
// by parseProfiles to reproduce the engine exactly.
TEST(ProfileFile, TextsHardToWrite_SurviveTheRoundTrip) {
    // Each text goes through every kind of field: quotes of both kinds, backslashes, three
    // apostrophes in a row, line breaks and tabs in markers and patterns.
    const std::vector<std::string> texts = {
        "it's", "say \"hi\"",      R"(\d+\.\s)", "'''", "\"\"\"", "end\nnext\r\nline",
        "a\tb", "相关搜索'</div>", "\\",
    };
    for (const std::string& written : texts) {
        SCOPED_TRACE(written);
        NamedProfile engine = builtin("bing");
        // Digits, a hyphen and an underscore are all allowed in a name. The name rule shown below
        // is 1 to 32 lower-case letters, digits, "-" or "_".
        engine.name = "odd-engine_2";
        engine.slot = -1;
        engine.profile.blocks[0].startMarker = gbk(written);
        engine.profile.blocks[0].endMarker = gbk(written + "x");
        // Uses both quote kinds and a backreference, and keeps the second group that block
        // patterns must have.
        engine.profile.blocks[0].pattern = gbk(R"(<a href=(["'])\d+\1>(.*?)</a>)");
        // The second removal stays plain, so the list always holds more than the one odd text.
        engine.profile.blockRemovals = {gbk(written), "<b>"};
        engine.profile.countProbe = gbk(written);
        engine.profile.blockedMarker = gbk(written);
        engine.profile.userAgent = "Mozilla/5.0 (X11; Linux x86_64) \"quoted\" 'single' \\";
        const ParsedProfiles parsed = parseProfiles(dumpProfiles({engine}), "f.toml");
        ASSERT_FALSE(parsed.refusal) << parsed.refusal->describe();
        ASSERT_EQ(parsed.engines.size(), 1u);
        EXPECT_EQ(parsed.engines[0], engine);
    }
}

// Overrides one built-in and adds a new engine. The merged set must replace the built-in in place
// and append the new one at the end.
TEST(EngineSet, FileOverridingOneEngine_LeavesTheOthersBuiltInAndAddsANewOne) {
    TempDir dir;
    NamedProfile sogou = builtin("sogou");
    sogou.profile.blocks[0].startMarker = gbk("<div class=\"hint\">相关搜索</div>");
    sogou.profile.userAgent = "Mozilla/5.0";
    NamedProfile added = builtin("youdao");
    added.name = "example";
    added.slot = -1;
    added.profile.host = "search.example.test:8080";
    // The added engine first in the file: the merged list keeps the built-ins' order.
    const std::string path = dir.write("engines.toml", dumpProfiles({added, sogou}));

    // The places are the program directory, the configuration directory and the home directory, in
    // that order. Only the first is given, so the file is found beside the program.
    const EngineSet set = loadEngineSet({dir.path(), "", ""});

    ASSERT_FALSE(set.refusal) << set.refusal->describe();
    EXPECT_EQ(set.file, path);
    std::vector<NamedProfile> expected = harvest::builtinEngines();
    // Index 2 of the built-ins is sogou. The slot check below depends on that index.
    expected[2] = sogou;
    expected.push_back(added);
    EXPECT_EQ(set.engines, expected);
    EXPECT_EQ(set.engines[2].slot, 3) << "sogou keeps its window slot";
}

// Describes one faulty file and where its refusal must point. field is empty for faults not tied
// to one field, such as TOML syntax errors or encoding errors.
struct BadFile {
    const char* name;
    std::string file;
    std::string atText;  // the fault is reported on the line holding this text
    std::string field;
    std::string reason;  // part of the reason given
};

std::vector<BadFile> badFiles() {
    // Each case changes one text in this three-engine dump. baidu, sogou and taobao cover block
    // engines and a dropdown-only engine.
    const std::string good = dumpProfiles({builtin("baidu"), builtin("sogou"), builtin("taobao")});
    NamedProfile noBlocks = builtin("youdao");
    noBlocks.profile.blocks.clear();
    auto with = [&](const std::string& what, const std::string& by) {
        return replaced(good, what, by);
    };
    // Field paths count blocks and list items from 0. "two faults" expects the first faulty line,
    // not the last. The host cases show a host is letters, digits, dots and hyphens with an
    // optional port from 1 to 65535.
    return {
        {"syntax error", with("[sogou]", "[sogou"), "[sogou", "", "table"},
        {"unknown field", with("queryKey = 'query'", "queryKey = 'query'\nquerykey = 'q'"),
         "querykey", "sogou.querykey", "unknown field"},
        {"unknown block field",
         with("sourceLabel = '搜狗相关：'", "sourceLabel = '搜狗相关：'\nlabel = 'x'"),
         "label = 'x'", "sogou.blocks[0].label", "unknown field"},
        {"missing field", with("countEnd = '</resnum>条结果'\n", ""), "[sogou]", "sogou.countEnd",
         "missing"},
        {"missing block field", with("pattern = 'id=(.*?)>(.*?)</a></td>'\n", ""),
         "[[sogou.blocks]]", "sogou.blocks[0].pattern", "missing"},
        {"pattern that does not compile",
         with("'<a href=(.*?)>(.*?)</a>'", "'<a href=(.*?>(.*?)</a>'"), "<a href=(.*?>",
         "baidu.blocks[0].pattern", "does not compile"},
        {"pattern without a second group", with("'<a target=(.*?)>(.*?)</a>'", "'<a>(.*?)</a>'"),
         "'<a>(.*?)</a>'", "baidu.blocks[2].pattern", "second group"},
        {"empty block marker", with("startMarker = '相关搜索</div>'", "startMarker = ''"),
         "startMarker = ''", "baidu.blocks[0].startMarker", "empty"},
        {"empty count marker", with("countEnd = '个'", "countEnd = \"\""), "countEnd = \"\"",
         "baidu.countEnd", "empty"},
        {"count pattern without a group",
         with("countEnd = '个'", "countEnd = '个'\ncountPatterns = ['约[0-9]+个']"),
         "countPatterns = ", "baidu.countPatterns[0]", "no group"},
        {"count pattern that does not compile",
         with("countEnd = '个'", "countEnd = '个'\ncountPatterns = ['(x)', '约([0-9]+']"),
         "countPatterns = ", "baidu.countPatterns[1]", "does not compile"},
        {"count patterns that are no list",
         with("countEnd = '个'", "countEnd = '个'\ncountPatterns = '约(.*)个'"),
         "countPatterns = ", "baidu.countPatterns", "list"},
        {"fallback that is no switch",
         with("sourceLabel = '搜狗相关：'", "sourceLabel = '搜狗相关：'\nfallback = 1"),
         "fallback = 1", "sogou.blocks[0].fallback", "true or false"},
        {"empty removal",
         with("blockRemovals = []\ncountProbe = '找到约'",
              "blockRemovals = ['<b>', '']\ncountProbe = '找到约'"),
         "'<b>', ''", "sogou.blockRemovals[1]", "empty"},
        {"host with a path", with("'www.sogou.com'", "'www.sogou.com/web'"), "www.sogou.com/web",
         "sogou.host", "host"},
        {"host with a scheme", with("'www.baidu.com'", "'http://www.baidu.com'"), "'http://",
         "baidu.host", "host"},
        // GBK holds the Cyrillic "а", so only the host check keeps it from failing every seed.
        {"host with a Cyrillic letter", with("'www.baidu.com'", "'www.bаidu.com'"), "www.bаidu",
         "baidu.host", "host name"},
        {"host with an underscore", with("'www.baidu.com'", "'www_baidu.com'"), "www_baidu",
         "baidu.host", "host name"},
        {"port without a host", with("'www.baidu.com'", "':8080'"), "':8080'", "baidu.host",
         "host name"},
        {"port above 65535", with("'www.baidu.com'", "'www.baidu.com:99999'"), ":99999",
         "baidu.host", "port"},
        {"port 0", with("'www.sogou.com'", "'www.sogou.com:0'"), ":0'", "sogou.host", "port"},
        {"empty port", with("'www.sogou.com'", "'www.sogou.com:'"), "com:'", "sogou.host", "port"},
        {"port with a letter", with("'www.sogou.com'", "'www.sogou.com:80a'"), ":80a", "sogou.host",
         "port"},
        {"two ports", with("'www.sogou.com'", "'www.sogou.com:80:81'"), ":80:81", "sogou.host",
         "port"},
        {"path without its slash", with("searchPath = '/web'", "searchPath = 'web'"),
         "searchPath = 'web'", "sogou.searchPath", "/"},
        {"query key with an equals sign", with("queryKey = 'wd'", "queryKey = 'wd=1'"), "'wd=1'",
         "baidu.queryKey", "query key"},
        {"text outside GBK", with("failureLabel = '搜狗：'", "failureLabel = '搜狗😀：'"), "😀",
         "sogou.failureLabel", "U+1F600"},
        {"removal outside GBK",
         with("blockRemovals = []\ncountProbe = '百度",
              "blockRemovals = ['中\u20AD']\ncountProbe = '百度"),
         "中\u20AD", "baidu.blockRemovals[0]", "U+20AD"},
        {"zero character", with("countProbe = '找到约'", "countProbe = \"找到\\u0000约\""),
         "\\u0000", "sogou.countProbe", "zero"},
        {"label with a tab", with("sourceLabel = '搜狗相关：'", "sourceLabel = \"搜狗\\t相关：\""),
         "搜狗\\t", "sogou.blocks[0].sourceLabel", "tab"},
        {"user agent over two lines",
         with("stopTestPerMatch = false", "stopTestPerMatch = false\nuserAgent = \"a\\r\\nX: y\""),
         "userAgent = ", "sogou.userAgent", "one line"},
        {"empty blocked marker",
         with("blockedMarker = '<title>百度安全验证</title>'", "blockedMarker = ''"),
         "blockedMarker = ", "baidu.blockedMarker", "empty"},
        {"text where a switch belongs", with("encodeQuery = false", "encodeQuery = 'no'"),
         "encodeQuery = 'no'", "baidu.encodeQuery", "true or false"},
        {"engine without blocks",
         replaced(dumpProfiles({noBlocks}), "[youdao]\n", "[youdao]\nblocks = []\n"), "blocks = []",
         "youdao.blocks", "at least one block"},
        {"engine name in capitals", with("[sogou]", "[Sogou]"), "[Sogou]", "Sogou", "lower-case"},
        {"field outside any engine", "host = 'www.baidu.com'\n" + good, "host =", "host",
         "unknown field"},
        {"two faults: the first line counts",
         with("'www.baidu.com'", "'www.baidu.com/'").append("unknown = 1\n"), "www.baidu.com/",
         "baidu.host", "host"},
        // Full-width punctuation outside quotes once sent the parser into undefined behaviour.
        {"punctuation outside quotes", with("failureLabel = '搜狗：'", "failureLabel = '搜狗：'、"),
         "'搜狗：'、", "", "、"},
        {"punctuation after a line-ending backslash",
         with("failureLabel = '搜狗：'", "failureLabel = \"\"\"\\\n·搜狗：\"\"\"\nx = 、"),
         "x = 、", "", "value type"},
        {"not UTF-8", with("'搜狗：'", "'\xCB\xD1\xB9\xB7'"), "\xCB\xD1", "", "utf-8"},
        {"dropdown code page not known",
         with("keywordEncoding = 'utf-8'", "keywordEncoding = 'utf8'"), "'utf8'",
         "baidu.dropdown.keywordEncoding", "\"utf-8\" or \"gbk\""},
        {"dropdown format not known", with("format = 'jsonp'", "format = 'xml'"), "'xml'",
         "sogou.dropdown.format", "\"json\", \"jsonp\" or \"pattern\""},
        {"dropdown url without the typed text", with("?wd={keyword}&", "?wd=&"), "?wd=&",
         "baidu.dropdown.url", "{keyword}"},
        {"dropdown url of another scheme", with("'http://sugg.", "'ftp://sugg."), "ftp://sugg",
         "sogou.dropdown.url", "http://"},
        {"dropdown list that is no JSON pointer", with("list = '/1'", "list = '1'"), "list = '1'",
         "baidu.dropdown.list", "JSON pointer"},
        {"dropdown pattern without a group",
         with("format = 'json'\nlist = '/1'", "format = 'pattern'\npattern = '\"[^\"]*\"'"),
         "pattern = '\"[^", "baidu.dropdown.pattern", "no group"},
        {"jsonp callback on a json dropdown",
         with("format = 'json'\n", "format = 'json'\ncallback = 'cb'\n"), "callback = 'cb'",
         "baidu.dropdown.callback", "jsonp"},
        {"unknown dropdown field",
         with("sourceLabel = '百度下拉：'", "sourceLabel = '百度下拉：'\nlabel = 'x'"),
         "label = 'x'", "baidu.dropdown.label", "unknown field"},
        {"missing dropdown field", with("sourceLabel = '搜狗下拉：'\n", ""), "[sogou.dropdown]",
         "sogou.dropdown.sourceLabel", "missing"},
        {"empty text of a blocked address",
         with("blockedAddress = ['/antispider/']", "blockedAddress = ['/antispider/', '']"),
         "'/antispider/', ''", "sogou.blockedAddress[1]", "empty"},
        // An engine without a host has no result page: a dropdown alone.
        {"result-page field without a host", with("[taobao]\n", "[taobao]\nsearchPath = '/sug'\n"),
         "searchPath = '/sug'", "taobao.searchPath", "result page"},
        {"neither a result page nor a dropdown",
         with("[taobao]\n", "[shop]\nfailureLabel = '店：'\n\n[taobao]\n"), "[shop]", "shop.host",
         "result page"},
        // A quoted part is one part whatever dots it holds: a field, not a deep nesting.
        {"quoted key full of dots",
         with("[sogou]\n", "[sogou]\n\"" + dotted("a", ".", 100) + "\" = 1\n"), "\"a.a.",
         "sogou." + dotted("a", ".", 100), "unknown field"},
    };
}

// Shows the other side of the host rule. IPv4 digits, mixed-case letters with a hyphen, the port
// 65535, and a single letter with or without a port are all taken.
TEST(ProfileFile, HostOfLettersDigitsDotsAndHyphens_WithAPort_IsTaken) {
    for (const std::string host : {"127.0.0.1:8080", "search-1.Example.test:65535", "a:1", "a"}) {
        SCOPED_TRACE(host);
        NamedProfile engine = builtin("baidu");
        engine.profile.host = host;
        const ParsedProfiles parsed = parseProfiles(dumpProfiles({engine}), "engines.toml");
        ASSERT_FALSE(parsed.refusal) << parsed.refusal->describe();
        EXPECT_EQ(parsed.engines, std::vector<NamedProfile>{engine});
    }
}

// A key of many dotted parts once ran the TOML library's stack out, in every program that
// reads the file: the nesting is counted before the library reads the file.
TEST(ProfileFile, NestingDeeperThanTheLimit_IsRefusedWithItsLine) {
    const std::string good = dumpProfiles({builtin("baidu")});
    struct Case {
        const char* name;
        std::string head;    // the file is this, then the good profile
        std::string atText;  // the limit is passed on the line holding this text
    };
    // The limit is 64 levels. The at-limit heads below show that a key counts as one level. "x"
    // with 63 "[" passes, but here the line holding the 64th "[" is refused. Header parts and key
    // parts add up: 40 + 30 = 70. Brackets inside comments or texts close nothing, so the last
    // case reaches 40 + 30 = 70 on the "last]]]" line.
    const std::vector<Case> cases = {
        {"table header of 150,000 parts, a 300 KB line", "[" + dotted("a", ".", 150000) + "]",
         "[a.a."},
        {"dotted key of 150,000 parts", dotted("b", ".", 150000) + " = 1", "b.b."},
        {"list-of-tables header", "[[" + dotted("t", ".", 65) + "]]", "[[t.t"},
        {"blanks around the dots", dotted("k", " . ", 65) + " = 1", "k . k"},
        {"quoted parts", dotted("\"q\"", ".", 33) + "." + dotted("'r'", "\t.\t", 32) + " = 1",
         "\"q\"."},
        {"key under a table header, the two together",
         "[" + dotted("h", ".", 40) + "]\nx = 1\n" + dotted("k", ".", 30) + " = 1", "k.k"},
        {"lists in lists", "x = " + repeated("[", 65) + repeated("]", 65), "x = [["},
        {"inline tables in inline tables", "x = " + repeated("{y = ", 65) + "1" + repeated("}", 65),
         "x = {y"},
        {"list over many lines, with comments",
         "x = [\n" + repeated("[\n", 62) + "[ # ]]]] the 64th\n" + repeated("[\n", 5) +
             repeated("]", 69),
         "the 64th"},
        // Texts that close brackets or hold a "#", among them multi-line ones ending in quotes.
        {"closing brackets and # in texts",
         "x = " + repeated("[", 40) + R"(']]]]', "]]\"]]", """]])" + "\n" + R"(]]"""", ''')" +
             "\n" + R"(last]]]''''', '#', )" + repeated("[", 30),
         "last]]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The faulty head comes first, so the refusal must come from the depth count, not from a
        // later fault.
        const std::string file = c.head + "\n" + good;

        const ParsedProfiles parsed = parseProfiles(file, "engines.toml");

        ASSERT_TRUE(parsed.refusal);
        EXPECT_EQ(parsed.refusal->line, lineOf(file, c.atText)) << parsed.refusal->describe();
        // A depth refusal belongs to no field and names only the line.
        EXPECT_EQ(parsed.refusal->field, "");
        EXPECT_NE(parsed.refusal->reason.find("more than 64 levels"), std::string::npos)
            << parsed.refusal->describe();
        // Nothing is taken from a refused file, even from the good engines after the head.
        EXPECT_TRUE(parsed.engines.empty());
    }

    // At the limit, or with many dots each in its own item, the library reads the file and
    // tells what else is wrong with it.
    for (const std::string& head :
         {dotted("k", ".", 64) + " = 1", "x = " + repeated("[", 63) + repeated("]", 63),
          "x = [" + repeated("1.5, ", 100) + "{a.b = 1, c.d = 2.5}]"}) {
        // Each of these files is still refused, since each head adds a field outside any engine.
        // The reason must not be depth. Dots in floats and dotted keys in separate inline-table
        // items do not add up.
        SCOPED_TRACE(head);
        const ParsedProfiles parsed = parseProfiles(head + "\n" + good, "engines.toml");
        ASSERT_TRUE(parsed.refusal);
        EXPECT_EQ(parsed.refusal->reason.find("levels"), std::string::npos)
            << parsed.refusal->describe();
    }
}

TEST(ProfileFile, BracketsDotsAndQuotesInTextsAndComments_AreNoNesting) {
    // Each "[{." adds one bracket, one brace and one dot, so 100 of them would far pass the limit
    // if they were counted.
    const std::string wall = repeated("[{.", 100);
    std::string file = "# " + wall + "\n" + dumpProfiles(harvest::builtinEngines());
    // Multi-line texts of both kinds, with quotes escaped and quotes before the closing ones.
    file =
        replaced(file, "countProbe = '百度为您找到相关结果约'",
                 "countProbe = \"\"\"" + wall + R"(\""")" + "\n" + wall + "\"\"\"\"\" # " + wall);
    file = replaced(file, "[sogou]\n", "[sogou] # " + wall + "\n");
    // The basic string keeps its escaped quote. The multi-line literal holds the wall and a
    // newline, and its five closing apostrophes leave two of them in the text.
    file = replaced(file, "blockRemovals = []\ncountProbe = '找到约'",
                    "blockRemovals = [\n  '" + wall + "', # " + wall + "\n  \"" + wall +
                        R"(\"", ''')" + wall + "\n'''''" + "]\ncountProbe = '找到约'");

    const ParsedProfiles parsed = parseProfiles(file, "engines.toml");

    ASSERT_FALSE(parsed.refusal) << parsed.refusal->describe() << "\n" << file;
    ASSERT_EQ(parsed.engines.size(), harvest::builtinEngines().size());
    // Index 0 is baidu, whose countProbe was replaced. Index 2 is sogou, whose blockRemovals were
    // replaced.
    EXPECT_EQ(parsed.engines[0].profile.countProbe, gbk(wall + "\"\"\"\n" + wall + "\"\""));
    EXPECT_EQ(parsed.engines[2].profile.blockRemovals,
              (std::vector<std::string>{gbk(wall), gbk(wall + "\""), gbk(wall + "\n''")}));
}

// For every bad file, the refusal must name the path, the line, the field and the reason, and the
// built-ins must still be in use. The file must be left byte for byte as it was written.
TEST(EngineSet, BadFile_IsRefusedWholeWithFileLineAndField_AndTheBuiltinsRun) {
    for (const BadFile& c : badFiles()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("engines.toml", c.file);

        const EngineSet set = loadEngineSet({dir.path(), "", ""});

        ASSERT_TRUE(set.refusal);
        EXPECT_EQ(set.refusal->file, path);
        EXPECT_EQ(set.refusal->line, lineOf(c.file, c.atText)) << set.refusal->describe();
        EXPECT_EQ(set.refusal->field, c.field) << set.refusal->describe();
        EXPECT_NE(set.refusal->reason.find(c.reason), std::string::npos) << set.refusal->describe();
        // describe() starts with "path:line: field".
        EXPECT_TRUE(set.refusal->describe().starts_with(
            path + ":" + std::to_string(set.refusal->line) + ": " + c.field));
        EXPECT_EQ(set.engines, harvest::builtinEngines());
        EXPECT_EQ(dir.read("engines.toml"), c.file) << "a refused file is left as it was";
    }
}

// The window tells a refusal in Chinese: every fault the reader finds has its own wording.
TEST(ProfileErrorText, EveryRefusalOfABadFile_HasAChineseReason) {
    for (const BadFile& c : badFiles()) {
        SCOPED_TRACE(c.name);
        const ParsedProfiles parsed = parseProfiles(c.file, "engines.toml");
        ASSERT_TRUE(parsed.refusal);
        EXPECT_TRUE(reasonInChinese(*parsed.refusal)) << parsed.refusal->reason;
    }
    // Refusals found before any parsing, such as a directory or an absent path, must also have
    // Chinese wording.
    TempDir dir;
    std::filesystem::create_directory(dir.path("directory.toml"));
    for (const std::string& path : {dir.path("directory.toml"), dir.path("absent.toml")}) {
        const EngineSet set = loadEngineFile(path);
        ASSERT_TRUE(set.refusal);
        EXPECT_TRUE(reasonInChinese(*set.refusal)) << set.refusal->reason;
    }
}

TEST(ProfileErrorText, FileLineFieldAndReason_AreToldInWordsAUserReads) {
    struct Case {
        Refusal refusal;
        std::string told;
    };
    const std::vector<Case> cases = {
        {{"/c/engines.toml", 3, "baidu.searchPath", "missing; every engine needs it"},
         "文件：/c/engines.toml\r\n位置：第 3 行，引擎 baidu 的 searchPath 项\r\n"
         "原因：缺少这一项，它必须写上"},
        {{"e.toml", 12, "baidu.blocks[1].pattern",
          "has 1 group(s); each suggestion is the text of the second group"},
         "文件：e.toml\r\n位置：第 12 行，引擎 baidu 的第 2 个块的 pattern 项\r\n"
         "原因：只有 1 个分组，每条联想词取的是第二个分组的文字"},
        {{"e.toml", 5, "sogou.blockRemovals[0]", "the character U+1F600 has no GBK form"},
         "文件：e.toml\r\n位置：第 5 行，引擎 sogou 的 blockRemovals 的第 1 项\r\n"
         "原因：字符 U+1F600 无法用 GBK 编码表示"},
        {{"e.toml", 2, "Sogou",
          "an engine's name is 1 to 32 lower-case letters, digits, \"-\" or \"_\""},
         "文件：e.toml\r\n位置：第 2 行，“Sogou”\r\n"
         "原因：引擎名要由 1 到 32 个小写英文字母、数字、“-”或“_”组成"},
        {{"e.toml", 9, "", "Error while parsing table header: expected ']'"},
         "文件：e.toml\r\n位置：第 9 行\r\n"
         "原因：写法不符合 TOML 格式（引号、括号或“=”有缺漏，或有多余的字）"},
        {{"/c/engines.toml", 0, "", "cannot be opened: Permission denied"},
         "文件：/c/engines.toml\r\n原因：无法打开：没有读取权限"},
        {{"e.toml", 4, "baidu.depth", "a reason the reader has not got yet"},
         "文件：e.toml\r\n位置：第 4 行，引擎 baidu 的 depth 项\r\n原因：这一项的内容不被接受"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal.describe());
        EXPECT_EQ(refusalInChinese(c.refusal), c.told);
    }
}

TEST(EngineSet, FileThatIsNoRegularSmallFile_IsRefusedUnreadWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.path("fifo.toml");
    // Opening a FIFO for reading blocks until a writer opens it. The test finishing at all shows
    // the type is checked before any read.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path("directory.toml"));
    std::filesystem::create_symlink(dir.path("nowhere.toml"), dir.path("dangling.toml"));
    // Padding by the limit itself makes the file larger than the limit, whatever the size of the
    // dump.
    const std::string big = dir.write("big.toml", dumpProfiles(harvest::builtinEngines()) +
                                                      std::string(kMaxProfileFileBytes, '#'));
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {fifo, "is not a regular file"},
        {dir.path("directory.toml"), "is not a regular file"},
        {dir.path("dangling.toml"), "cannot be opened"},
        {big, "larger than 1048576 bytes"},
        {dir.path("absent.toml"), "cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const EngineSet set = loadEngineFile(c.path);
        ASSERT_TRUE(set.refusal);
        // With no line, describe() is just "path: reason".
        EXPECT_EQ(set.refusal->describe(), c.path + ": " + set.refusal->reason);
        EXPECT_NE(set.refusal->reason.find(c.reason), std::string::npos) << set.refusal->reason;
        EXPECT_EQ(set.engines, harvest::builtinEngines());
    }
}

TEST(EngineSet, FileIsLookedForBesideTheProgramThenInTheUsersConfiguration) {
    TempDir dir;
    const std::string program = dir.path("program");
    std::filesystem::create_directories(program);
    const std::string beside = program + "/engines.toml";
    // Each candidate path ends in sowmere/engines.toml under its base directory.
    const std::string xdg = dir.path("xdg") + "/sowmere/engines.toml";
    const std::string home = dir.path("home") + "/.config/sowmere/engines.toml";
    const std::string file = dumpProfiles({builtin("bing")});
    dir.write("xdg/sowmere/engines.toml", file);
    // Both configuration places hold a file, so each case shows which place wins.
    dir.write("home/.config/sowmere/engines.toml", file);
    struct Case {
        const char* name;
        bool besideProgram;
        std::string xdgConfigHome;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"beside the program first", true, dir.path("xdg"), beside},
        {"then the configuration directory", false, dir.path("xdg"), xdg},
        {"an empty one means ~/.config", false, "", home},
        {"so does a relative one", false, "xdg", home},
        {"a configuration directory without the file", false, dir.path("home"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed at the start of every case, so the file beside the program exists only where a
        // case asks for it.
        std::filesystem::remove(beside);
        if (c.besideProgram) dir.write("program/engines.toml", file);
        // The home directory is used only when the configuration directory is empty or relative.
        // In the last case it is absolute but has no file, so nothing is found, even though the
        // home directory holds one.
        const ProfilePlaces places{program, c.xdgConfigHome, dir.path("home")};
        EXPECT_EQ(locateProfileFile(places), c.found);
        const EngineSet set = loadEngineSet(places);
        // Finding no file is not a refusal. The set then has an empty file path and only the
        // built-ins.
        EXPECT_FALSE(set.refusal);
        EXPECT_EQ(set.file, c.found.value_or(""));
        // The file found holds only bing as built in, so merging it leaves the built-ins
        // unchanged.
        EXPECT_EQ(set.engines, harvest::builtinEngines());
    }
}

}  // namespace
}  // namespace sowmere::profiles
