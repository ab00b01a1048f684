// Cleaning without the network: normalised keywords, the filters' words and test, and the reading
// of parts in each output format, damaged ones included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/batch/KeywordQueue.h"
#include "cli/options/Filters.h"
#include "cli/options/Normalise.h"
#include "cli/output/PartReader.h"
#include "harvest/Engines.h"
#include "support/Gbk.h"
#include "support/TempDir.h"
#include "text/CodePage.h"

namespace sowmere::cli {
namespace {

using sowmere::testing::gbk;

struct NormaliseCase {
    const char* in;  // UTF-8
    const char* out;
};

// Each input is given to normaliseKeyword in GBK, and the result is read back as UTF-8. This shows
// the folding works on local bytes: full-width letters and digits become ASCII, upper case is
// lowered, and any run of tabs, CR/LF or ideographic spaces becomes one space. Blanks at the ends
// are dropped, so a keyword of blanks alone folds to empty.
TEST(Normalise, FullWidthCaseAndBlanks_FoldToOneForm) {
    const std::vector<NormaliseCase> cases{
        {"ＡｂＣ１２３", "abc123"},
        {"iPhone\t\t13", "iphone 13"},
        {"  手机　　壳  ", "手机 壳"},  // ideographic spaces, blanks at the ends
        {"（价格）！？", "(价格)!?"},
        {"　\r\n ", ""},
        {"手机壳", "手机壳"},
        {"￥１００", "￥100"},  // U+FFE5 lies outside the full-width ASCII block: kept
        {"ＴＥＳＴ\u3000ｔｅｓｔ", "test test"},
    };
    // The case's UTF-8 input is streamed on failure, so a broken case names itself.
    for (const NormaliseCase& c : cases) {
        EXPECT_EQ(text::localToUtf8(normaliseKeyword(gbk(c.in))), c.out) << c.in;
    }
    // Every full-width form of an ASCII sign that GBK holds reads as that sign.
    for (char16_t unit = 0xFF01; unit <= 0xFF5E; ++unit) {
        // fromWide turns the single UTF-16 unit into local text. A unit GBK cannot hold comes back
        // as "?", and the next line skips it.
        const text::Text wide = text::fromWide(std::u16string(1, unit));
        if (wide == "?") continue;  // not in GBK
        // The block U+FF01..U+FF5E lines up one to one with ASCII 0x21..0x7E. For example, U+FF21
        // gives 0xFF21 - 0xFF01 + 0x21 = 0x41, which is 'A', and the next line lowers it to 'a'.
        char ascii = static_cast<char>(unit - 0xFF01 + 0x21);
        if (ascii >= 'A' && ascii <= 'Z') ascii = static_cast<char>(ascii - 'A' + 'a');
        // The unit is printed as a number, so a failure says which code unit folded wrongly.
        EXPECT_EQ(normaliseKeyword(wide), std::string(1, ascii)) << static_cast<int>(unit);
    }
    // A lead byte with nothing after it stays.
    EXPECT_EQ(normaliseKeyword("ab\xCA"), "ab\xCA");
}

// Each include and exclude argument is a comma list, or "@" and a file name. includeAll asks for
// every include word rather than any one of them. kept is what KeywordFilters::keeps should answer
// for the normalised suggestion.
struct FilterCase {
    const char* name;
    std::vector<const char*> include;  // WORDS arguments, UTF-8
    bool includeAll;
    std::vector<const char*> exclude;
    const char* suggestion;
    bool kept;
};

// Filter words are normalised when read, and suggestions before they are tested. Full-width forms
// and case therefore never decide a match. A blank inside a word must still meet a blank, so "手机
// 壳" does not match "手机壳".
TEST(Filters, WordsAndSuggestions_ComparedNormalised) {
    // Holds the two word files that the "@" arguments read.
    sowmere::testing::TempDir dir;
    // A word file: a byte-order mark, comments, blank lines, full-width words, "#" in a word.
    dir.write("words.txt", "\xEF\xBB\xBF# brands\n  ＡＰＰＬＥ  \r\n\n   # not a word\nc#\n");
    // This file is GBK bytes, not UTF-8, so it is read with readFilterWords' GBK flag set.
    dir.write("words-gbk.txt", gbk("# 否定词\n二手\n"));
    const std::string wordFile = "@" + dir.path("words.txt");
    const std::string gbkFile = "@" + dir.path("words-gbk.txt");
    // The "List" cases show that a comma list means any word unless includeAll is set, and that a
    // full-width comma also separates. Two include arguments join into one list. An exclude word
    // drops a suggestion even when an include word matches, and with no include words, everything
    // not excluded is kept.
    const std::vector<FilterCase> cases{
        {"IncludeFullWidthSuggestion", {"iphone"}, false, {}, "ＩＰｈｏｎｅ 13", true},
        {"IncludeFullWidthWord", {"ＩＰＨＯＮＥ"}, false, {}, "iphone价格", true},
        {"IncludeMissing", {"iphone"}, false, {}, "手机壳", false},
        {"BlanksFoldToOne", {"手机 壳"}, false, {}, "手机　\t壳价格", true},
        {"BlanksStillSeparate", {"手机 壳"}, false, {}, "手机壳", false},
        {"AnyOfTheList", {"手机,平板"}, false, {}, "平板电脑", true},
        {"AllOfTheList", {"手机,平板"}, true, {}, "平板电脑", false},
        {"AllWithAFullWidthComma", {"手机，平板"}, true, {}, "手机平板", true},
        {"ListsGivenTwice", {"手机", "平板"}, true, {}, "平板手机", true},
        {"ExcludeWins", {"手机"}, false, {"二手"}, "二手手机", false},
        {"ExcludeCase", {}, false, {"PRICE"}, "iPhone Price", false},
        {"ExcludeOnly", {}, false, {"价格"}, "手机壳", true},
        {"FileWords", {wordFile.c_str()}, false, {}, "Apple手表", true},
        {"FileWordWithHash", {wordFile.c_str()}, false, {}, "C#教程", true},
        {"FileCommentIsNoWord", {wordFile.c_str()}, false, {}, "brands", false},
        {"GbkFile", {}, false, {gbkFile.c_str()}, "二手车", false},
    };
    // SCOPED_TRACE labels every failure in the loop body with the case's name.
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<text::Text> include;
        std::vector<text::Text> exclude;
        // Each pair joins an argument list to the vector its words go to, so include and exclude
        // words are read by the same loop.
        for (auto [from, to] : {std::pair{&c.include, &include}, std::pair{&c.exclude, &exclude}}) {
            for (const char* argument : *from) {
                // Only the GBK word file is read with gbkWords set; every other argument is taken
                // as UTF-8.
                const bool gbkWords = std::string(argument) == gbkFile;
                // The result is false on refusal, and refusal().why() then explains it. An ASSERT
                // here ends the whole test, not just this case.
                const auto read = readFilterWords(argument, gbkWords);
                ASSERT_TRUE(read) << read.refusal().why();
                for (const text::Text& w : *read) to->push_back(w);
            }
        }
        // keeps() is given the suggestion in normalised form, matching the form the words were
        // read in.
        const KeywordFilters filters(include, c.includeAll, exclude);
        EXPECT_EQ(filters.keeps(normaliseKeyword(gbk(c.suggestion))), c.kept);
    }
    // A word file that cannot be read is refused, and the reason names the file, so the user can
    // tell which "@" argument failed.
    const auto missing = readFilterWords("@" + dir.path("missing.txt"), false);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.refusal().why().find("missing.txt"), std::string::npos)
        << missing.refusal().why();
}

// Each case is judged twice, with the default KeywordForm and with the folding one. The same pair
// of flags covers the filters and the --unique repeat test.
struct FoldCase {
    const char* name;
    std::vector<const char*> include;  // comma lists, UTF-8
    bool includeAll;
    std::vector<const char*> exclude;
    const char* suggestion;  // what the filters test, and what --unique finds written before
    const char* next;        // the suggestion --unique tests next
    bool kept;               // by the filters, as they are
    bool keptFolded;         // ... with --fold-chinese
    bool repeat;             // `next` a repeat of `suggestion`, as they are
    bool repeatFolded;       // ... with --fold-chinese
};

// Traditional characters count as simplified ones only with --fold-chinese, for the filters'
// words and suggestions alike and for --unique; a text with no Chinese in it never changes.
TEST(Filters, FoldChinese_TraditionalComparedAsSimplifiedOnlyWhenAsked) {
    // In "ExcludeTraditionalWord", folding drops a suggestion the filters keep without it. In
    // "SimplifiedAlone", the two texts differ by blanks, so they are never a repeat. In
    // "NormalisedStill", full-width and case already compare equal without folding.
    const std::vector<FoldCase> cases{
        {"IncludeTraditionalSuggestion",
         {"手机"},
         false,
         {},
         "蘋果手機殼",
         "苹果手机壳",
         false,
         true,
         false,
         true},
        {"IncludeTraditionalWord",
         {"手機"},
         false,
         {},
         "手机壳",
         "手機殼",
         false,
         true,
         false,
         true},
        {"IncludeAllMixed",
         {"蘋果,手机"},
         true,
         {},
         "苹果手機",
         "苹果手机",
         false,
         true,
         false,
         true},
        {"ExcludeTraditionalWord",
         {},
         false,
         {"價格"},
         "手机价格",
         "手機價格",
         true,
         false,
         false,
         true},
        {"SimplifiedAlone", {"手机"}, false, {}, "手机壳", "手机  壳", true, true, false, false},
        {"NormalisedStill",
         {"iphone"},
         false,
         {},
         "ＩＰｈｏｎｅ",
         "iPhone",
         true,
         true,
         true,
         true},
        {"EveryCharacterFolded", {"台湾"}, false, {}, "臺灣", "台湾", false, true, false, true},
    };
    // The folding form is built once and copied into each folded pass.
    const KeywordForm folding = KeywordForm::foldingChinese();
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool fold : {false, true}) {
            SCOPED_TRACE(fold ? "folded" : "as they are");
            // The queue below holds this form's address, so the form must live as long as the
            // queue; both share this scope.
            const KeywordForm form = fold ? folding : KeywordForm{};
            // words[0] collects the include words and words[1] the exclude words.
            std::vector<text::Text> words[2];
            for (int list = 0; list < 2; ++list) {
                for (const char* argument : list == 0 ? c.include : c.exclude) {
                    // The pass's form is given to readFilterWords, so the words are folded exactly
                    // as the suggestions they meet.
                    const auto read = readFilterWords(argument, false, form);
                    ASSERT_TRUE(read) << read.refusal().why();
                    for (const text::Text& w : *read) words[list].push_back(w);
                }
            }
            const KeywordFilters filters(words[0], c.includeAll, words[1], form);
            // form.of gives the compared form of the suggestion: normalised and, when folding,
            // simplified.
            EXPECT_EQ(filters.keeps(form.of(gbk(c.suggestion))), fold ? c.keptFolded : c.kept);

            const std::vector<harvest::NamedProfile> engines = harvest::builtinEngines();
            // --unique is on, and the queue compares texts in this pass's form.
            KeywordQueue queue(engines, {.unique = true, .form = &form});
            // Marks the suggestion as written for engine index 0. isRepeat then tests `next`
            // against it for the same engine.
            queue.rowWritten(0, gbk(c.suggestion), 1);
            EXPECT_EQ(queue.isRepeat(0, gbk(c.next)), fold ? c.repeatFolded : c.repeat);
        }
    }
    // The row keeps the engine's text: only the compared form folds.
    EXPECT_EQ(text::localToUtf8(folding.of(gbk("ＩＰｈｏｎｅ手機殼"))), "iphone手机壳");
    // Without folding, of() leaves traditional characters as they are.
    EXPECT_EQ(text::localToUtf8(KeywordForm{}.of(gbk("手機殼"))), "手機殼");
}

// The rows of a part, as "engine|seed|suggestion|count|withheld|depth|engines" in UTF-8.
std::vector<std::string> readPart(std::string_view bytes, std::string* format = nullptr) {
    // The part is read from memory. "p" is the name the reader reports, which is why every error
    // expected below begins with "p:".
    MemorySource source(bytes);
    PartReader reader(source, "p", harvest::builtinEngines());
    std::vector<std::string> rows;
    // next() fills the row and returns false at the end of the part. The row is declared once and
    // refilled on each pass.
    for (MinedRow row; reader.next(row);) {
        std::string engines;
        // Each engine is followed by ";", so no engines gives an empty field and two give
        // "bing;baidu;".
        for (const std::string& e : row.engines) engines += e + ";";
        // cells[2] and cells[3] hold the third and fourth columns of the head line: the suggestion
        // and its count.
        rows.push_back(row.engine + "|" + text::localToUtf8(row.seed) + "|" +
                       text::localToUtf8(row.cells[2]) + "|" + text::localToUtf8(row.cells[3]) +
                       "|" + (row.withheld ? "y" : "n") + "|" + std::to_string(row.depth) + "|" +
                       engines);
    }
    // format() is empty when nothing identified a format, as with an empty part; that case is
    // written "none".
    if (format != nullptr) *format = reader.format() ? formatName(*reader.format()) : "none";
    return rows;
}

// Returns the source label of one built-in engine's first block, in UTF-8.
std::string label(std::size_t engine) {
    return text::localToUtf8(harvest::builtinEngines()[engine].profile.blocks[0].sourceLabel);
}

TEST(PartReader, EachFormat_RecognisedFromItsContentAndReadToTheSameRows) {
    // The source column is an engine's label followed by the seed. The TSV and CSV rows carry no
    // engine or seed column, so the reader gets both from this column.
    const std::string source = label(4) + "手机";  // bing
    // TSV part: GBK bytes, CRLF line ends and an empty cell after the last one. Commas inside a
    // cell need no quotes.
    const std::string tsv =
        gbk("编号\t来源\t关键词\t收录\t违禁\r\n1\t" + source + "\t手机,壳\t1,234\t否\t\r\n2\t" +
            source + "\t=手机\t查询失败\t是\t\r\n");
    // CSV part: UTF-8 after a byte-order mark. Fields holding commas are quoted, and "=手机" is
    // written with a leading apostrophe, which the reader removes.
    const std::string csv = "\xEF\xBB\xBF编号,来源,关键词,收录,违禁\r\n1," + source +
                            ",\"手机,壳\",\"1,234\",否\r\n2," + source + ",'=手机,查询失败,是\r\n";
    // JSON Lines part: the first line records a failure, and it yields no row, since only two rows
    // are expected. The rows name engine and seed and carry a depth.
    const std::string jsonl =
        "{\"failure\":\"keyword-missing\",\"line\":\"x\",\"engine\":\"bing\",\"seed\":\"x\","
        "\"depth\":1}\n"
        "{\"serial\":1,\"source\":\"" +
        source +
        "\",\"engine\":\"bing\",\"seed\":\"手机\","
        "\"suggestion\":\"手机,壳\",\"count\":\"1,234\",\"countNumber\":1234,\"withheld\":false,"
        "\"depth\":1}\n"
        "{\"serial\":2,\"source\":\"" +
        source +
        "\",\"engine\":\"bing\",\"seed\":\"手机\","
        "\"suggestion\":\"=手机\",\"count\":\"查询失败\",\"countNumber\":null,\"withheld\":true,"
        "\"depth\":1}\n";
    // TSV and CSV have no depth column and read as depth 0. The withheld column reads as n or y.
    const std::vector<std::string> expected{"bing|手机|手机,壳|1,234|n|0|",
                                            "bing|手机|=手机|查询失败|y|0|"};
    std::string format;
    EXPECT_EQ(readPart(tsv, &format), expected);
    EXPECT_EQ(format, "tsv");
    EXPECT_EQ(readPart(csv, &format), expected);
    EXPECT_EQ(format, "csv");
    std::vector<std::string> withDepth = expected;
    // Only the depth differs: JSON Lines rows say "depth":1.
    for (std::string& row : withDepth) row.replace(row.find("|0|"), 3, "|1|");
    EXPECT_EQ(readPart(jsonl, &format), withDepth);
    EXPECT_EQ(format, "jsonl");
    EXPECT_TRUE(readPart("", &format).empty());
    EXPECT_EQ(format, "none");
    // The engines column, and a quoted field over two lines.
    EXPECT_EQ(readPart("\xEF\xBB\xBF编号,来源,关键词,收录,违禁,引擎\r\n7," + source +
                       ",\"手机\r\n壳\",1,否,\"bing,baidu\"\r\n"),
              std::vector<std::string>{"bing|手机|手机\r\n壳|1|n|0|bing;baidu;"});
    // Every column, as every batch now writes them: the variant's and the engines' read where
    // they hold something; null fields of JSON Lines as none.
    EXPECT_EQ(
        readPart("\xEF\xBB\xBF编号,来源,关键词,收录,违禁,变体,引擎\r\n1," + source +
                 ",手机a,1,否,a,\r\n2," + source + ",手机壳,1,否,,\"bing,baidu\"\r\n"),
        (std::vector<std::string>{"bing|手机|手机a|1|n|0|", "bing|手机|手机壳|1|n|0|bing;baidu;"}));
    // "variant" and "engines" given as null read as no value. With no engine or seed field, both
    // come from the source label.
    EXPECT_EQ(readPart("{\"serial\":1,\"source\":\"" + source +
                       "\",\"suggestion\":\"手机a\",\"count\":\"1\",\"withheld\":false,"
                       "\"depth\":1,\"variant\":null,\"engines\":null}\n"),
              std::vector<std::string>{"bing|手机|手机a|1|n|1|"});
}

// error is a piece of the message, and it begins "p:LINE:".
struct DamagedCase {
    const char* name;
    std::string bytes;
    const char* error;  // a part of PartError::describe()
};

TEST(PartReader, DamagedParts_AreRefusedNamingTheFileAndLine) {
    const std::string tsvHead = gbk("编号\t来源\t关键词\t收录\t违禁\r\n");
    const std::string row = gbk("1\t来源\t手机\t1\t否\t\r\n");
    const std::string csvHead = "\xEF\xBB\xBF编号,来源,关键词,收录,违禁\r\n";
    const std::string json =
        R"({"serial":1,"source":"s","suggestion":"k","count":"1","withheld":false})";
    const std::vector<DamagedCase> cases{
        {"NotAnOutput", "keyword\tcount\n1\t2\n", "p:1: not an output of sowmere-mine"},
        {"BomButNoTitles",
         "\xEF\xBB\xBF"
         "a,b\r\n",
         "p:1: a byte-order mark"},
        {"TsvCellMissing", tsvHead + row + gbk("2\t来源\t手机\t否\t\r\n"), "p:3: 4 cells"},
        {"TsvCellTooMany", tsvHead + gbk("1\t来源\t手机\t1\t否\tx\t\r\n"), "p:2: more than 5"},
        {"TsvSerial", tsvHead + gbk("一\t来源\t手机\t1\t否\t\r\n"), "p:2: the serial"},
        {"CsvFields", csvHead + "1,a,b,c\r\n", "p:2: 4 fields"},
        {"CsvOpenQuote", csvHead + "1,a,\"b,c,d\r\n", "p:2: a quoted field left open"},
        {"CsvStrayQuote", csvHead + "1,a,\"b\"x,c,d\r\n", "p:2: a quote in the middle"},
        {"JsonNotJson", json + "\n{\"serial\":\n", "p:2: not JSON"},
        {"JsonNotObject", json + "\n[1]\n", "p:2: not a JSON object"},
        {"JsonNoSuggestion", R"({"serial":1,"source":"s","count":"1","withheld":false})",
         "p:1: no \"suggestion\" field"},
        {"JsonWrongType", json + "\n" + R"({"serial":"1","source":"s"})", "p:2: no \"serial\""},
        {"JsonBadDepth",
         R"({"serial":1,"source":"s","suggestion":"k","count":"1","withheld":false,"depth":0})",
         "p:1: \"depth\" is not a depth"},
        {"LineTooLong", tsvHead + std::string(kMaxPartLineBytes + 1, 'x'), "p:2: a line longer"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A damaged part must throw PartError. Reaching ADD_FAILURE means it was read without one,
        // and any other exception ends the test.
        try {
            readPart(c.bytes);
            ADD_FAILURE() << "read without an error";
        } catch (const PartError& e) {
            // Only a piece of describe() is matched, so the wording around it may change.
            EXPECT_NE(e.describe().find(c.error), std::string::npos) << e.describe();
        }
    }
}

}  // namespace
}  // namespace sowmere::cli
