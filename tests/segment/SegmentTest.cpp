// The segmenter against the reference cuts of the same lines, and its dictionaries' faults.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "files/ReadFile.h"
#include "segment/Dictionary.h"
#include "segment/Segmenter.h"
#include "segment/UserWords.h"

namespace sowmere::segment {
namespace {

// Reads a test-data file, capped at 64 << 20 bytes (64 MiB). A failed read records a non-fatal
// failure naming the file and yields an empty string, so the caller's own checks (such as the
// empty-lines assertion) stop the test.
std::string fixture(const std::string& name) {
    const auto text = files::readFile(std::string(SOWMERE_TEST_DATA) + "/" + name, 64 << 20);
    EXPECT_TRUE(text) << name;
    return text ? *text : std::string();
}

// Splits on '\n' only, so a '\r' stays at the end of its line. A last line without a newline still
// counts, a trailing newline adds no empty line, and empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Cuts one line and joins the pieces with " / ", so "手机壳定制" cut into two words gives "手机壳 / 定制". A
// refused cut is recorded without stopping the test, and whatever the vector holds is still
// joined.
std::string joined(Segmenter& segmenter, std::string_view line) {
    std::vector<std::string_view> words;
    EXPECT_TRUE(segmenter.cut(line, words)) << line;
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " / " : "") + std::string(words[i]);
    return out;
}

// Opened once, on the first call, and shared by every test in the process. A function-local static
// is initialised exactly once even if tests run on several threads.
const Dictionary& installed() {
    static const Dictionary d = Dictionary::open(SOWMERE_DICTIONARY_FILE);
    return d;
}

// Each fixture's .cut.txt is the reference cut of its .txt, made once with the reference
// implementation's dictionary mode; the user's dictionary, if any, beside them.
struct CutCase {
    const char* lines;
    const char* cuts;
    // Empty when the case has no user dictionary: the test checks only its first character.
    const char* userWords;
};

class SegmenterCut : public testing::TestWithParam<CutCase> {};

TEST_P(SegmenterCut, Segmenter_FixtureLines_EqualReferenceCuts) {
    Segmenter segmenter(installed());
    if (*GetParam().userWords) {
        addUserWords(segmenter, fixture(GetParam().userWords), GetParam().userWords);
    }
    const std::vector<std::string> lines = linesOf(fixture(GetParam().lines));
    const std::vector<std::string> cuts = linesOf(fixture(GetParam().cuts));
    // One reference cut is required per input line. The non-empty check matters because a fixture
    // that failed to load yields zero lines and would otherwise compare nothing and pass.
    ASSERT_EQ(lines.size(), cuts.size());
    ASSERT_FALSE(lines.empty());
    // Counts mismatches instead of asserting, so every differing line is reported in one run. The
    // message numbers lines from 1.
    int differ = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string got = joined(segmenter, lines[i]);
        if (got != cuts[i]) {
            ++differ;
            ADD_FAILURE() << "line " << i + 1 << ": " << lines[i] << "\n  got:  " << got
                          << "\n  want: " << cuts[i];
        }
    }
    EXPECT_EQ(differ, 0) << "of " << lines.size() << " lines";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SegmenterCut,
    testing::Values(
        // Related searches of the real pages and the development server's keywords.
        CutCase{"keywords.txt", "keywords.cut.txt", ""},
        // Latin, digits, signs, full-width forms, blanks, other scripts.
        CutCase{"special.txt", "special.cut.txt", ""},
        // A user's words: with and without frequencies and tags, a mark, a word taken out.
        CutCase{"user.txt", "user.cut.txt", "user.dict"}),
    [](const testing::TestParamInfo<CutCase>& info) {
        // The test name is the lines file's name up to its first dot: "keywords.txt" gives
        // "keywords", which keeps the dot out of the generated test name.
        const std::string name = info.param.lines;
        return name.substr(0, name.find('.'));
    });

TEST(Segmenter, Segmenter_CarriageReturnsAndEmptyText_CutAsBlanks) {
    Segmenter segmenter(installed());
    EXPECT_EQ(joined(segmenter, ""), "");
    // The expected cut keeps "\r\n" together as one word and a lone trailing '\r' as another.
    EXPECT_EQ(joined(segmenter, "手机\r\n电脑\r"), "手机 / \r\n / 电脑 / \r");
}

TEST(Segmenter, Segmenter_TextNotUtf8_Refused) {
    Segmenter segmenter(installed());
    std::vector<std::string_view> words;
    // Each sequence must make cut return false: GBK bytes, an overlong form, an encoded surrogate
    // and a truncated multibyte character.
    for (const std::string_view bad : {std::string_view("\xca\xd6\xbb\xfa"),  // GBK
                                       std::string_view("a\xc0\xafz"),        // overlong
                                       std::string_view("\xed\xa0\x80"),      // surrogate
                                       std::string_view("\xe6\x89")}) {       // cut short
        EXPECT_FALSE(segmenter.cut(bad, words)) << bad;
    }
}

struct BadList {
    const char* text;
    // The line the error must report. The all-zero-frequency case expects 0, meaning no single
    // line is at fault.
    long long line;
    const char* what;  // a part of the message
};

TEST(Dictionary, CompileDictionary_BadLine_RefusedWithLine) {
    for (const BadList& c : {
             BadList{"a 1 n\n\nb 2 n\n", 2, "empty line"},
             BadList{"a 1\nb\n", 2, "without its frequency"},
             BadList{"a 1\nb x n\n", 2, "not a number"},
             BadList{"a 1\nb  2\n", 2, "not a number"},
             BadList{"a 1\nb\t2\n", 2, "without its frequency"},
             BadList{"a 1\n\xca\xd6 2\n", 2, "not UTF-8"},
             BadList{"a 4294967296\n", 1, "larger than"},
             BadList{"a 0\n", 0, "no word"},
         }) {
        // If compileDictionary returns at all, the bad list was accepted and the case fails.
        // Otherwise the error's line, a fragment of its message and its file name are checked.
        try {
            compileDictionary(c.text, "list.txt");
            ADD_FAILURE() << c.text;
        } catch (const DictionaryError& e) {
            EXPECT_EQ(e.line, c.line) << c.text;
            EXPECT_NE(e.what.find(c.what), std::string::npos) << e.describe();
            EXPECT_EQ(e.file, "list.txt");
        }
    }
}

TEST(Dictionary, Dictionary_CompiledList_CutsByItsWords) {
    // Repeated words keep their last frequency and count twice toward the total.
    const Dictionary d = Dictionary::fromBytes(
        compileDictionary("手机 10 n\n手机壳 3 n\n壳 1\n手机 20\r\n  定制 5 v  \n", "t"), "t");
    // The total is 10 + 3 + 1 + 20 + 5 = 39. Both frequencies given for "手机" are added, while its
    // lookup gives only the later 20.
    EXPECT_EQ(d.total(), 39u);
    Segmenter segmenter(d);
    EXPECT_EQ(segmenter.frequency(U"手机"), 20u);
    // The test expects 0 for "手", which begins a listed word, and no value at all for "机", which
    // is neither a word nor the start of one.
    EXPECT_EQ(segmenter.frequency(U"手"), 0u);
    EXPECT_EQ(segmenter.frequency(U"机"), std::nullopt);
    // log(3/39) > log(20/39) + log(1/39): the longer word wins over its pieces.
    EXPECT_EQ(joined(segmenter, "手机壳定制"), "手机壳 / 定制");
    EXPECT_EQ(joined(segmenter, "壳手机"), "壳 / 手机");
}

TEST(Dictionary, Dictionary_DamagedBytes_RefusedPlainly) {
    const std::string good = compileDictionary("手机 10 n\n手机壳 3 n\n", "t");
    // Returns a copy of the good bytes with bit 0x20 flipped in the byte at the given offset.
    auto flipped = [&](std::size_t at) {
        std::string b = good;
        b[at] ^= 0x20;
        return b;
    };
    // In order: a cut to 20 bytes, four bytes missing, four bytes extra, a flipped first byte, and
    // flips in the last byte and at offset 40. Each must be refused with a message holding the
    // paired fragment.
    for (const auto& [bytes, what] : std::vector<std::pair<std::string, std::string>>{
             {good.substr(0, 20), "shorter than its header"},
             {good.substr(0, good.size() - 4), "size"},
             {good + "xxxx", "size"},
             {flipped(0), "not a compiled dictionary"},
             {flipped(good.size() - 1), "checksum"},
             {flipped(40), "checksum"},
         }) {
        try {
            Dictionary::fromBytes(bytes, "words.dict");
            ADD_FAILURE() << what;
        } catch (const DictionaryError& e) {
            EXPECT_NE(e.describe().find("words.dict: damaged: "), std::string::npos);
            EXPECT_NE(e.what.find(what), std::string::npos) << e.describe();
        }
    }
    // The unaltered bytes load, so each refusal above comes from the damage alone.
    EXPECT_NO_THROW(Dictionary::fromBytes(good, "t"));
}

TEST(Dictionary, DictionaryOpen_MissingOrNotAFile_Refused) {
    // A FIFO with no writer is refused at once, not waited on.
    const std::string fifo = ::testing::TempDir() + "words-fifo.dict";
    ::unlink(fifo.c_str());
    // Any FIFO left at this path is unlinked first so mkfifo can create it. The three paths then
    // cover a missing file, a directory and a FIFO nobody writes to.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path :
         {std::string("/nonexistent/words.dict"), std::string("/"), fifo}) {
        EXPECT_THROW(Dictionary::open(path), DictionaryError) << path;
    }
    ::unlink(fifo.c_str());
}

TEST(UserWords, AddUserWords_BadLine_RefusedWithLine) {
    for (const BadList& c : {
             BadList{"云计算 5\n云 计算 5 n x\n", 2, "blank"},
             BadList{"云计算 5\n\xd4\xc6 5\n", 2, "not UTF-8"},
             BadList{"a\nb 1234567890123456\n", 2, "over 10^15"},
             BadList{"a\tb 3\n", 1, "blank"},
         }) {
        // A fresh segmenter for each case, so words added before a refusal cannot leak into the
        // next case.
        Segmenter segmenter(installed());
        try {
            addUserWords(segmenter, c.text, "user.txt");
            ADD_FAILURE() << c.text;
        } catch (const DictionaryError& e) {
            EXPECT_EQ(e.line, c.line) << c.text;
            EXPECT_NE(e.what.find(c.what), std::string::npos) << e.describe();
        }
    }
}

}  // namespace
}  // namespace sowmere::segment
