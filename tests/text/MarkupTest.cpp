#include <gtest/gtest.h>

#include "support/Gbk.h"
#include "text/CodePage.h"
#include "text/Markup.h"

namespace sowmere::text {
namespace {

using sowmere::testing::gbk;

TEST(PlainTextOfMarkup, Table_DropsTagsDecodesReferencesTrimsBlanks) {
    struct Case {
        const char* name;
        std::string in;   // UTF-8, converted to GBK
        std::string out;  // UTF-8
    } cases[] = {
        {"text on a line of its own", "\n                        阿根廷 荷兰\n    ", "阿根廷 荷兰"},
        {"highlight tags", "1968 <strong>Mercury</strong> Cougar", "1968 Mercury Cougar"},
        {"nested and attribute tags", "<div class=\"a\"><em>甲</em>乙</div>", "甲乙"},
        {"named references", "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&#39;",
         "a & b <c> \"d\" 'e'"},
        {"no-break space trimmed", "&nbsp;减肥&nbsp;", "减肥"},
        {"numeric references", "&#20013;&#x6587;&#X6587;", "中文文"},
        {"reference decoded once", "&amp;lt;", "&lt;"},
        {"unknown or unended references kept", "a &copy; b & c &#; &#xZZ; &amp",
         "a &copy; b & c &#; &#xZZ; &amp"},
        {"character GBK lacks, and none at all", "&#128512;&#0;&#xD800;&#9999999;", "????"},
        {"lone angle bracket kept", "a < b", "a < b"},
        {"full-width space trimmed", "\u3000关键词\u3000", "关键词"},
        {"only markup", " <b></b> ", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localToUtf8(plainTextOfMarkup(gbk(c.in))), c.out);
    }
}

// A ">" or blank that is the second byte of a Chinese character neither ends a tag nor is
// trimmed: GBK 0xA1 0x3E is not in the table but 0x81 0x3E is, and 0x81 0x20 is not a character.
TEST(PlainTextOfMarkup, TrailBytesAreNeverMarkupOrBlanks) {
    EXPECT_EQ(plainTextOfMarkup("<a \x81\x3E b>x"), "x");
    EXPECT_EQ(plainTextOfMarkup("x\x81\x40"), "x\x81\x40");
    EXPECT_EQ(plainTextOfMarkup("\x81\x20"), "\x81\x20");
}

}  // namespace
}  // namespace sowmere::text
