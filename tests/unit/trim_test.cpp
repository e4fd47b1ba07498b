// Whitespace removal: which bytes go, the maxTrimLen + 1 bound, and what stays untouched.
#include <cstdint>
#include <cstring>

#include "prodline.h"
#include "test_env.h"

namespace {

class TrimTest : public ProdlineTest {};

// The expected texts are compared over 12 bytes, so they also show that no terminator follows the
// copied characters: "abcdef" with bound 1 leaves "ab" and ten '#'. Skipped whitespace uses up the
// bound: in " a b\tc\n" with bound 2 the three characters looked at are a space, 'a' and a space,
// and one byte is written.
TEST_F(TrimTest, CopiesTheFirstMaxTrimLenPlusOneCharactersWithoutWhitespace)
{
    const struct {
        const char *label;
        std::string str;
        uint32_t maxTrimLen;
        std::string written; // buf afterwards, its first 12 bytes; '#' was there before
    } cases[] = {
        {"bound 3 copies four", "abcdef", 3, "abcd########"},
        {"bound 1 copies two", "abcdef", 1, "ab##########"},
        {"stops at the terminator", "abc", UINT32_MAX, "abc#########"},
        {"whitespace anywhere", " a b\tc\n", 100, "abc#########"},
        {"whitespace counts toward the bound", " a b\tc\n", 2, "a###########"},
        {"all six whitespace bytes", "\x20\x09\x0a\x0b\x0c\x0dz", 100, "z###########"},
        {"other bytes are copied", "\x85\x1F\x7F\x08\xA0", 100, "\x85\x1F\x7F\x08\xA0#######"},
        {"empty text", "", 5, "############"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        char buf[12];
        std::memset(buf, '#', sizeof buf);
        // Both sides are char pointers, which EXPECT_EQ compares as addresses, so the result must
        // be the very buffer passed in.
        EXPECT_EQ(HalTrimBuff(c.str.c_str(), buf, c.maxTrimLen), buf);
        EXPECT_EQ(std::string(buf, sizeof buf), c.written);
    }
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(TrimTest, RefusalsWriteNothing)
{
    // The cases share this buffer and it is checked once, after the loop, so a stray write by one
    // of them still shows.
    char buf[4] = {'#', '#', '#', '#'};
    const struct {
        const char *label;
        const char *str;
        char *buf;
        uint32_t maxTrimLen;
    } cases[] = {
        {"bound 0", "abc", buf, 0},
        {"no text", nullptr, buf, 7},
        {"no buffer", "abc", nullptr, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Without this the second case would also find the message of the first.
        fakes::ClearLogs();
        EXPECT_EQ(HalTrimBuff(c.str, c.buf, c.maxTrimLen), nullptr);
        EXPECT_EQ(fakes::LogTexts(),
                  std::vector<std::string>{"HalTrimBuff: invalid params, maxTrimLen = " +
                                           std::to_string(c.maxTrimLen) + "\n"});
    }
    EXPECT_EQ(std::string(buf, 4), "####");
}

} // namespace
