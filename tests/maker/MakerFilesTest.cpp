#include "maker/MakerFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Gbk.h"

namespace sowmere::maker {
namespace {

using testing::gbk;

TEST(DisplayCut, EndsWithinTheLimitAtACharacterBoundary) {
    const std::string zhong = gbk(u8"中");  // two bytes
    struct Case {
        std::string text;
        std::size_t limit;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"", 4, ""},
        {"abcd", 4, "abcd"},
        {"abcde", 4, "abcd"},
        {"a" + zhong + zhong, 4, "a" + zhong},  // the second character would end past 4
        {zhong + zhong + "x", 4, zhong + zhong},
        {zhong + "xyz", 3, zhong + "x"},
        {"ab\x81", 3, "ab\x81"},  // whole text within the limit: shown as it is
        {"ab\x81"
         "cd",
         3, "ab"},  // a lead byte at the limit is not shown alone
        {std::string(10, '\x81'), 5, std::string(4, '\x81')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(displayCut(c.text, c.limit), c.shown);
    }
    EXPECT_EQ(displayCut(std::string(100'000, 'x')).size(), kDisplayBytes);
}

}  // namespace
}  // namespace sowmere::maker
