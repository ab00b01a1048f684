/*
 * Checks that iniWithValue puts a key's value into INI text where iniValue then finds it, and
 * refuses an entry that could not be read back. Each good case compares the whole rewritten text
 * with the expected bytes, so any other byte that changed fails the case, and then reads the value
 * back from that text.
 */
#include "files/IniText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sowmere::files {
namespace {

using namespace std::string_literals;

// The entry goes where a reader finds it, every other byte stays, and what is written reads
// back, whatever ends the last line.
TEST(IniText, WritingKeepsOtherBytesAndReadsBackWhateverEndsTheLastLine) {
    // `before` and `after` are std::string, not const char*, so the ""s literals in the cases can
    // keep their leading zero bytes.
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        std::string after;
    };
    // In these cases every written line is "key=2\r\n". A last line that ends in a lone CR or in
    // nothing is first completed with "\r\n". A new key goes after the section's last nonblank
    // line, ahead of the blank lines and the next header. Section and key are matched without
    // regard to case or to blanks around '=': "[S]" is found for "s", and "B = 1" is replaced for
    // "b".
    const std::vector<Case> cases = {
        {"new key after a last line ending in a lone CR", "[s]\r\na=1\r", "s", "b",
         "[s]\r\na=1\r\nb=2\r\n"},
        {"new key after a header ending in a lone CR", "[s]\r", "s", "b", "[s]\r\nb=2\r\n"},
        {"new key after a last line without ending", "[s]\r\na=1", "s", "b",
         "[s]\r\na=1\r\nb=2\r\n"},
        {"new section after a lone CR", "[t]\r\na=1\r", "s", "b", "[t]\r\na=1\r\n[s]\r\nb=2\r\n"},
        {"new section after a last line without ending", "[t]\r\na=1", "s", "b",
         "[t]\r\na=1\r\n[s]\r\nb=2\r\n"},
        {"new key before blank lines and the next section", "x\n[S]\na=1\n\n  \n[t]\nb=3\n", "s",
         "b", "x\n[S]\na=1\nb=2\r\n\n  \n[t]\nb=3\n"},
        {"replaced value on the last line ending in a lone CR", "[s]\r\nB = 1\r", "s", "b",
         "[s]\r\nb=2\r\n"},
        {"replaced value keeps the lines around it", "\0\0\0\0[s]\nb=1\nc=3\n"s, "s", "b",
         "\0\0\0\0[s]\nb=2\r\nc=3\n"s},
        {"only the first section of the name counts", "[s]\r\n[s]\r\nb=1\r\n", "s", "b",
         "[s]\r\nb=2\r\n[s]\r\nb=1\r\n"},
    };
    // Each case writes the value "2" and reads it back through iniValue from the text that was
    // written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto after = iniWithValue(c.before, c.section, c.key, "2");
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, c.after);
        EXPECT_EQ(iniValue(*after, c.section, c.key), "2");
    }
    // The line before the new key keeps its value too.
    EXPECT_EQ(iniValue(*iniWithValue("[s]\r\na=1\r", "s", "b", "2"), "s", "a"), "1");
    // The same holds when a new [s] section is appended after [t]: a=1 under [t] still reads as
    // "1" once its lone CR has been completed.
    EXPECT_EQ(iniValue(*iniWithValue("[t]\r\na=1\r", "s", "b", "2"), "t", "a"), "1");
}

// Each entry is tried against the same text, which holds [s] with k=old. A line break, an empty
// name, a blank, TAB or zero byte at the edge of a name, a ']' in a section, an '=' in a key, and
// a key shaped like a header are each refused.
TEST(IniText, EntriesThatWouldNotReadBackAreRefused) {
    struct Case {
        const char* name;
        std::string section, key, value;
    };
    const std::vector<Case> cases = {
        {"LF in the value", "s", "k", "a\nb=c"},
        {"CR in the value", "s", "k", "a\r"},
        {"CR in the key", "s", "k\r", "v"},
        {"LF in the section", "s\n", "k", "v"},
        {"empty section", "", "k", "v"},
        {"empty key", "s", "", "v"},
        {"blank around the section", " s", "k", "v"},
        {"TAB around the key", "s", "k\t", "v"},
        {"zero byte around the key", "s", "k\0"s, "v"},
        {"] in the section", "a]b", "k", "v"},
        {"= in the key", "s", "a=b", "v"},
        {"key read as a section header", "s", "[t]", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is tested as a bool, so a refusal comes back as an empty result, not as an
        // unchanged text.
        EXPECT_FALSE(iniWithValue("[s]\r\nk=old\r\n", c.section, c.key, c.value));
    }
    // Empty text is accepted. A '[' inside a section, a ']' inside a key, and blanks and '='
    // inside the value are also accepted.
    EXPECT_TRUE(iniWithValue("", "a[b", "k]", " = v "));
}

}  // namespace
}  // namespace sowmere::files
