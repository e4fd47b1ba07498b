// The help's lines broken to a width: at the last blank that fits, continuations indented as
// their line, a word longer than the line kept whole, and lines that cannot be broken (all
// blanks, or indented past half the width) left as they are.
#include <gtest/gtest.h>

#include <string>

#include "help_format.h"

namespace tool {
namespace {

TEST(HelpWrap, BreaksAtTheLastBlankThatFits)
{
    const std::string word15(15, 'x');
    struct Case {
        std::string text, wrapped;
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {"aaaa bbbb cccc dddd eeee", "aaaa bbbb\ncccc dddd\neeee"},
        {"  aaaa bbbb cccc", "  aaaa\n  bbbb\n  cccc"},
        {"  " + word15 + " yy", "  " + word15 + "\n  yy"},
        {"  " + word15, "  " + word15},
        {"aaaaaaaaa          ", "aaaaaaaaa \n"},
        {std::string(12, ' '), std::string(12, ' ')},
        {"      aaa bbb ccc", "      aaa bbb ccc"},
        {"one\naaaa bbbb cccc\n", "one\naaaa bbbb\ncccc\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WrapLines(c.text, 10), c.wrapped) << "'" << c.text << "'";
}

} // namespace
} // namespace tool
