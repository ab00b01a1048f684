// The parts of the command that read outside bytes: seed files and the state file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cli/io/SeedInput.h"
#include "cli/resume/ResumeState.h"
#include "support/Gbk.h"

namespace sowmere::cli {
namespace {

using sowmere::testing::gbk;

// One row of the seed table. The bytes are fed raw, and the expected seeds are GBK. The refused
// entries are 1-based line numbers, in the order the problems come. The problem is a substring
// looked for only in the first refusal, and an empty problem skips that check.
struct SeedCase {
    const char* name;
    std::string bytes;
    InputEncoding encoding;
    std::vector<std::string> seeds;         // GBK
    std::vector<std::size_t> refused = {};  // the lines refused, from 1
    std::string problem = "";               // a part of the first refusal's words
    // Lets googletest print a failing parameter by its case name instead of dumping its fields.
    friend void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }
};

// Both TEST_P tests below run once for each SeedCase listed in INSTANTIATE_TEST_SUITE_P.
class SeedInputTest : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedInputTest, DecodeSeeds_FileBytes_GiveTheGbkSeedsLineByLineAndRefuseWhatGbkCannotHold) {
    const SeedCase& c = GetParam();
    // The whole buffer is decoded at once. The pipe test below must reach the same seeds and
    // refused lines when the bytes arrive a few at a time.
    const DecodedSeeds decoded = decodeSeeds(c.bytes, c.encoding);
    EXPECT_EQ(decoded.seeds, c.seeds);
    std::vector<std::size_t> refused;
    // Only the line numbers of the problems are compared here, in order. Their wording is checked
    // through c.problem alone.
    for (const SeedProblem& p : decoded.problems) refused.push_back(p.line);
    EXPECT_EQ(refused, c.refused);
    // Cases that list no problem text check only which lines were refused.
    if (!c.problem.empty()) {
        ASSERT_FALSE(decoded.problems.empty());
        EXPECT_NE(decoded.problems[0].what.find(c.problem), std::string::npos)
            << decoded.problems[0].what;
    }
}

// The same bytes as a batch reads them: from a pipe, in pieces as they come, a byte-order mark
// or a CR LF split between pieces.
TEST_P(SeedInputTest, EachBatchSeed_SameBytesThroughAPipeInPieces_GiveTheSameSeeds) {
    const SeedCase& c = GetParam();
    // The writer thread sends one byte per write with a short pause, so reads can end inside a
    // UTF-8 character, the byte-order mark or a CR LF pair.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (char byte : c.bytes) {
            EXPECT_EQ(::write(fds[1], &byte, 1), 1);
            // Each pause gives the reader a chance to return with what has come so far rather than
            // the whole file.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fds[1]);
    });
    // Closing the write end after the last byte gives the reader its end of file. Without it,
    // eachBatchSeed would wait for more input.
    Options options;
    options.inputEncoding = c.encoding;
    // The /dev/fd path names the pipe's read end, so the code under test opens it like any input
    // file.
    options.inputFiles = {"/dev/fd/" + std::to_string(fds[0])};
    std::vector<std::string> inputs;
    std::vector<std::string> seeds;
    std::vector<std::string> problems;
    // Seeds and problems arrive through the two callbacks as lines are read. The inputs vector
    // collects the names of the files read.
    const Refusal error = eachBatchSeed(
        options, inputs, [&](text::Text&& seed) { seeds.push_back(std::move(seed)); },
        [&](std::string problem) { problems.push_back(std::move(problem)); });
    // Joined only after eachBatchSeed has returned, which needs the writer to have closed its end.
    writer.join();
    ::close(fds[0]);
    EXPECT_FALSE(error) << error.why();
    EXPECT_EQ(inputs, options.inputFiles);
    EXPECT_EQ(seeds, c.seeds);
    ASSERT_EQ(problems.size(), c.refused.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_TRUE(problems[i].starts_with(options.inputFiles[0] + " line " +
                                            std::to_string(c.refused[i]) + ": "))
            << problems[i];
    }
}

// The cases cover LF, CR LF and lone CR line ends, a skipped byte-order mark, trimmed and blank
// lines, GBK input, and each kind of refusal. The last lambda names every instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeedInputTest,
    ::testing::Values(
        SeedCase{"LfAndCrLfWithoutFinalLineEnd",
                 "手机\r\n旅游\nipad",
                 InputEncoding::Utf8,
                 {gbk("手机"), gbk("旅游"), "ipad"}},
        SeedCase{
            "LoneCrEndsALineToo", "a\rb\r\rc\r\n\nd", InputEncoding::Utf8, {"a", "b", "c", "d"}},
        SeedCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF手机\n", InputEncoding::Utf8, {gbk("手机")}},
        SeedCase{"BlankLinesSkippedBlanksAroundTrimmedInsideKept",
                 "\n \t\r\n\r\n 手 机\t\n\xE3\x80\x80旅游\xC2\xA0\n",
                 InputEncoding::Utf8,
                 {gbk("手 机"), gbk("旅游")}},
        SeedCase{"GbkFile",
                 gbk("汽车\r\n英语学习\r\n"),
                 InputEncoding::Gbk,
                 {gbk("汽车"), gbk("英语学习")}},
        SeedCase{"GbkFileReadAsUtf8IsRefusedLineByLine",
                 gbk("汽车\n车\n") + "ok\n",
                 InputEncoding::Utf8,
                 {"ok"},
                 {1, 2},
                 "not valid UTF-8"},
        SeedCase{"BrokenGbkLeadByteBeforeLineEnd",
                 "a\xB0\nb\n",
                 InputEncoding::Gbk,
                 {"b"},
                 {1},
                 "not valid GBK"},
        SeedCase{"CharactersGbkCannotHold",
                 "手机\xF0\x9F\x98\x80\n한국어\n手机\n",
                 InputEncoding::Utf8,
                 {gbk("手机")},
                 {1, 2},
                 "U+1F600"},
        SeedCase{"ReplacementCharacterWrittenOut",
                 "\xEF\xBF\xBD\n",
                 InputEncoding::Utf8,
                 {},
                 {1},
                 "U+FFFD"},
        SeedCase{"ZeroByteRefusesItsLine",
                 std::string("ab\0cd\nx", 7),
                 InputEncoding::Utf8,
                 {"x"},
                 {1},
                 "zero byte"}),
    [](const auto& info) { return std::string(info.param.name); });

// An interrupted unit with its fields set to distinct values, so that a value read back into the
// wrong field shows.
UnitRecord partialUnit() {
    UnitRecord unit;
    unit.entry = 7;
    unit.engine = "bing";
    unit.keyword = gbk("手机");
    unit.serial = 12;
    unit.failures = 1;
    unit.outputBytes = 4096;
    unit.failureBytes = 17;
    unit.partial = true;
    unit.harvestedRows = 3;
    unit.failureLines = 0;
    unit.hasSeedPage = true;
    // The seed page holds the 255 byte values from 1 to 255, and the round trip must give it back
    // byte for byte.
    for (int b = 1; b < 256; ++b) unit.seedPage.push_back(static_cast<char>(b));
    return unit;
}

TEST(ResumeStateTest, ReadState_WrittenLines_GiveTheSameRecordsAndDropATornLastLine) {
    // The fingerprint is a list of name and value pairs. readState must return it equal to what
    // was written.
    const BatchFingerprint batch{{"engines", "baidu,bing"}, {"depth", "2"}};
    UnitRecord finished;
    finished.entry = 0;
    finished.engine = "baidu";
    finished.keyword = gbk("旅游");
    finished.suggestions = {gbk("旅游攻略"), "a\tb"};
    finished.serial = 2;
    finished.filtered = 5;  // suggestions the filters dropped so far
    finished.outputBytes = 100;
    const UnitRecord partial = partialUnit();
    // The batch line records 30 output bytes. One finished unit and one partial unit follow it.
    const std::string written =
        stateBatchLine(batch, 30, 0) + stateUnitLine(finished) + stateUnitLine(partial);

    // A kill while a line was being written leaves part of it: that line is left out.
    for (const std::string& bytes : {written, written + stateUnitLine(finished).substr(0, 20)}) {
        const auto reading = readState(bytes);
        ASSERT_TRUE(reading) << reading.refusal().why();
        EXPECT_EQ(reading->batch, batch);
        EXPECT_EQ(reading->outputBytes, 30);
        ASSERT_EQ(reading->units.size(), 2u);
        const UnitRecord& a = reading->units[0];
        EXPECT_EQ(a.keyword, finished.keyword);
        EXPECT_EQ(a.suggestions, finished.suggestions);
        EXPECT_EQ(a.serial, 2);
        EXPECT_EQ(a.filtered, 5);
        EXPECT_FALSE(a.partial);
        const UnitRecord& b = reading->units[1];
        EXPECT_TRUE(b.partial);
        EXPECT_EQ(b.entry, 7u);
        EXPECT_EQ(b.engine, "bing");
        EXPECT_EQ(b.harvestedRows, 3);
        // The partial unit never set filtered, so the default of zero must come back.
        EXPECT_EQ(b.filtered, 0);
        EXPECT_EQ(b.failureBytes, 17);
        EXPECT_TRUE(b.hasSeedPage);
        EXPECT_EQ(b.seedPage, partial.seedPage);
    }
}

TEST(ResumeStateTest, ReadState_DamagedFile_IsRefusedNamingTheLine) {
    // Every damaged case below reuses this batch line.
    const std::string head = stateBatchLine({{"depth", "1"}}, 30, 0);
    const std::string unit = stateUnitLine(partialUnit());
    struct Case {
        std::string bytes;
        const char* where;
    };
    const Case cases[] = {
        {"", "line 0"},
        {"{}\n", "line 1"},
        // A batch line that names no option, with or without a torn line after it.
        {stateBatchLine({}, 28, 0), "line 1"},
        {stateBatchLine({}, 28, 0) + "{\"en{\"sowme74", "line 1"},
        {"not json\n", "line 1"},
        {head + "{\"entry\":1}\n", "line 2"},
        {head + "[1,2]\n" + unit, "line 2"},
        {head + unit + "{}\n", "line 3"},
        {head + std::string(unit).replace(unit.find("\"keyword\":\"") + 11, 1, "z") + "", "line 2"},
        {head + std::string(unit).replace(unit.find("\"serial\":12"), 11, "\"serial\":-1"),
         "line 2"},
        // Finished units' compact lines: cut short, a count or a text that is none, no engine.
        {head + "u 1 baidu 1 0 9\n", "line 2"},
        {head + "u 1 baidu 1 0 9 0 cad6\nu 2 bing -1 0 9 0 cad6\n", "line 3"},
        {head + "u 1 baidu 1 0 9 0 cad\n", "line 2"},
        {head + "u 1 baidu 1 0 9 0 cad6 zz\n", "line 2"},
        {head + "u 1  1 0 9 0 cad6\n", "line 2"},
        {head + "u 1 baidu 99999999999999999999 0 9 0 cad6\n", "line 2"},
    };
    // Each case must be refused. The message is checked only when it was, so a wrongly accepted
    // input never has refusal() called on it.
    for (const Case& c : cases) {
        const auto reading = readState(c.bytes);
        EXPECT_FALSE(reading) << c.bytes;
        if (!reading) {
            EXPECT_TRUE(reading.refusal().why().starts_with(c.where)) << reading.refusal().why();
        }
    }
}

// A finished unit takes a compact line, an interrupted one JSON; an engine name with a blank in
// it keeps the JSON form. Empty suggestions survive as empty fields.
TEST(ResumeStateTest, FinishedUnits_TakeTheCompactLineAndReadBackTheSame) {
    // A finished unit: it is not partial, and it has no seed page.
    UnitRecord unit;
    unit.entry = 12;
    unit.engine = "bing";
    unit.keyword = gbk("手机");
    // The empty suggestion in the middle must survive the compact form as an empty field.
    unit.suggestions = {gbk("手机壳"), "", "a b"};
    unit.serial = 40;
    unit.failures = 2;
    unit.outputBytes = 1234;
    unit.failureBytes = 56;
    const std::string line = stateUnitLine(unit);
    // The fields come in order: entry, engine, serial, failures, output bytes, failure bytes,
    // keyword, then each suggestion. The empty suggestion shows as two blanks in a row.
    EXPECT_EQ(line, "u 12 bing 40 2 1234 56 cad6bbfa cad6bbfabfc7  612062\n");
    UnitRecord spaced = unit;
    spaced.engine = "my engine";
    // A blank inside the engine name would split its field in the compact line, so the JSON form
    // is expected instead.
    EXPECT_TRUE(stateUnitLine(spaced).starts_with("{"));
    EXPECT_TRUE(stateUnitLine(partialUnit()).starts_with("{"));

    const std::string head = stateBatchLine({{"depth", "1"}}, 30, 0);
    const auto reading =
        readState(head + line + stateUnitLine(spaced) + stateUnitLine(partialUnit()));
    ASSERT_TRUE(reading) << reading.refusal().why();
    ASSERT_EQ(reading->units.size(), 3u);
    // The compact unit and the JSON unit with a blank in its engine must read back the same
    // fields. The third unit, the partial one, is checked only for its partial flag.
    for (std::size_t i = 0; i < 2; ++i) {
        const UnitRecord& read = reading->units[i];
        EXPECT_EQ(read.entry, 12u);
        EXPECT_EQ(read.engine, i == 0 ? "bing" : "my engine");
        EXPECT_EQ(read.keyword, unit.keyword);
        EXPECT_EQ(read.suggestions, unit.suggestions);
        EXPECT_EQ(read.serial, 40);
        EXPECT_EQ(read.failures, 2);
        EXPECT_EQ(read.outputBytes, 1234);
        EXPECT_EQ(read.failureBytes, 56);
        EXPECT_FALSE(read.partial);
    }
    EXPECT_TRUE(reading->units[2].partial);
}

// Read a line at a time from a source that gives a few bytes per call: the same records as read
// whole; a limit stops before the lines after it (a resumed batch's own); a line longer than any
// a batch writes is refused rather than read on.
TEST(ResumeStateTest, StateReader_InPiecesAndWithinALimit_ReadsWhatReadStateReads) {
    const std::string head = stateBatchLine({{"depth", "1"}}, 30, 0);
    UnitRecord unit;
    unit.engine = "baidu";
    unit.keyword = gbk("手机");
    unit.serial = 1;
    unit.outputBytes = 40;
    const std::string first = stateUnitLine(unit);
    // The second unit differs from the first only in its entry, 1 instead of 0.
    unit.entry = 1;
    const std::string second = stateUnitLine(unit);
    const std::string bytes = head + first + second + "u 2 ba";  // a torn last line

    // The piece sizes are one byte, seven bytes (which end reads in the middle of lines), and a
    // size larger than the whole input.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        // A limit of -1 must read as far as a limit of the full size does. The third limit ends
        // right after the first unit's line.
        for (const long long limit : {-1LL, static_cast<long long>(bytes.size()),
                                      static_cast<long long>(head.size() + first.size())}) {
            SCOPED_TRACE(std::to_string(piece) + " " + std::to_string(limit));
            std::string_view left = bytes;
            StateReader reader(
                [&](char* to, std::size_t n) {
                    // The source hands out at most one piece per call and returns 0 once the input
                    // is used up.
                    n = std::min({n, piece, left.size()});
                    std::copy_n(left.data(), n, to);
                    left.remove_prefix(n);
                    return n;
                },
                limit);
            StateContents contents;
            // The batch line is read first. next() then gives one unit per call until it returns
            // false.
            reader.readBatchLine(contents);
            EXPECT_EQ(contents.outputBytes, 30);
            std::vector<std::size_t> entries;
            UnitRecord read;
            while (reader.next(read)) entries.push_back(read.entry);
            // Only the third limit cuts the reading short, leaving just entry 0.
            const bool cut = limit == static_cast<long long>(head.size() + first.size());
            const std::vector<std::size_t> expected =
                cut ? std::vector<std::size_t>{0} : std::vector<std::size_t>{0, 1};
            EXPECT_EQ(entries, expected);
            // wholeBytes counts complete lines only. The torn "u 2 ba" never adds to it, and with
            // the cut limit the total is the batch line plus the first unit.
            EXPECT_EQ(reader.wholeBytes(), static_cast<long long>(head.size() + first.size() +
                                                                  (cut ? 0 : second.size())));
        }
    }

    // The kMaxStateLineBytes bytes of 'a' alone push this unit line past the longest line allowed.
    std::string huge = head + "u 0 baidu 1 0 40 0 ";
    huge.append(kMaxStateLineBytes, 'a');
    huge += "\n";
    const auto reading = readState(huge);
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.refusal().why(), "line 2: a line longer than any a batch writes");
}

TEST(ResumeStateTest, FingerprintDifferences_NameEveryFieldThatDiffersOrIsMissing) {
    // depth differs between the two, seeds is only in the wanted fingerprint, and old is only in
    // the recorded one. The expected order lists wanted's fields first, then the field missing
    // from it.
    const BatchFingerprint recorded{{"engines", "baidu"}, {"depth", "2"}, {"old", "x"}};
    const BatchFingerprint wanted{{"engines", "baidu"}, {"depth", "3"}, {"seeds", "2 ab"}};
    EXPECT_EQ(fingerprintDifferences(recorded, wanted),
              (std::vector<std::string>{"depth", "seeds", "old"}));
    EXPECT_TRUE(fingerprintDifferences(wanted, wanted).empty());
    // The digest must tell apart lists whose texts join into the same bytes.
    EXPECT_NE(digestOfTexts({"ab", "c"}), digestOfTexts({"a", "bc"}));
}

// Records that no batch writes are refused on resume with the line that shows it: a row count
// tampered with, a serial too large for the output, a unit finished twice; a file as a batch
// writes it passes.
TEST(ResumeStateTest, StateInconsistency_RecordsThatDisagree_AreNamedByLine) {
    // Builds a finished baidu unit from its entry, serial and output size.
    auto unit = [](std::size_t entry, long long serial, long long outputBytes) {
        UnitRecord u;
        u.entry = entry;
        u.engine = "baidu";
        u.serial = serial;
        u.outputBytes = outputBytes;
        return u;
    };
    // In the good file, serials and output sizes never fall from one unit to the next, and unit 0
    // has three suggestions for its three rows.
    StateContents good;
    good.outputBytes = 30;
    good.units = {unit(0, 3, 200), unit(1, 3, 200), unit(2, 10, 900)};
    good.units[0].suggestions = {"a", "b", "c"};
    EXPECT_FALSE(stateInconsistency(good)) << stateInconsistency(good).why();

    struct Case {
        std::function<void(StateContents&)> tamper;
        const char* error;
    };
    const Case cases[] = {
        {[](StateContents& c) { c.units[1].serial = 2; }, "line 3: a total or the output's size"},
        {[](StateContents& c) { c.units[2].outputBytes = 100; }, "line 4: a total or the output"},
        {[](StateContents& c) { c.units[2].serial = 9'000'000'000'000'000'000; },
         "line 4: more rows than the output's bytes can hold"},
        {[](StateContents& c) { c.units[0].suggestions.push_back("d"); },
         "line 2: more suggestions than rows"},
        {[](StateContents& c) { c.units[2].entry = 0; }, "line 4: a unit finished twice"},
        {[](StateContents& c) { c.units[2].entry = 1; }, "line 4: a unit finished twice"},
        {[](StateContents& c) {
             c.units[1].entry = 2;
             c.units[2].entry = 1;
         },
         "line 4: a unit finished twice, or out of the queue's order"},
        {[](StateContents& c) {
             // A partial unit with one failure line but no failures recorded.
             c.units[2].partial = true;
             c.units[2].failureLines = 1;
         },
         "line 4: more failure lines than failures"},
    };
    for (const Case& c : cases) {
        // Each case tampers with a fresh copy of the good file, so each one carries exactly one
        // fault.
        StateContents tampered = good;
        c.tamper(tampered);
        EXPECT_TRUE(stateInconsistency(tampered).why().starts_with(c.error))
            << stateInconsistency(tampered).why();
    }
}

// The second argument chooses JSON lines (true) over tab-separated rows (false).
TEST(ResumeStateTest, LastSerialOf_TheRowEndingAtTheRecordedSize) {
    const std::string header = gbk("编号\t来源\t关键词\t收录\t违禁\r\n");
    // A file holding only the header ends where no row has been written yet, which gives 0.
    EXPECT_EQ(lastSerialOf(header, false), 0);
    EXPECT_EQ(lastSerialOf(header + "12\tx\ty\t1\tz\t\r\n", false), 12);
    // The serial is taken from the last line, here 3.
    EXPECT_EQ(lastSerialOf("\t\r\n3\tx\t\r\n", false), 3);
    EXPECT_EQ(lastSerialOf(header + "12\tx\ty", false), -1);  // no line end: not where a row ends
    // Lines that do not begin with a serial give -1, like text without a final line end.
    EXPECT_EQ(lastSerialOf("x\r\ny\r\n", false), -1);
    EXPECT_EQ(lastSerialOf("", true), 0);
    EXPECT_EQ(lastSerialOf("{\"serial\":1}\n{\"serial\":7,\"seed\":\"x\"}\n", true), 7);
    // A JSON line with a failure but no serial gives -1.
    EXPECT_EQ(lastSerialOf("{\"failure\":\"blocked\"}\n", true), -1);
}

}  // namespace
}  // namespace sowmere::cli
