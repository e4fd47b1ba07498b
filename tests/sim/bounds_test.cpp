// The host bounds-checked functions on their own: what each copies or fills on success, and
// that a refused call reports a non-zero code and leaves the destination as it was (sprintf_s
// leaves it an empty text).
#include <cerrno>
#include <cstring>
#include <string>

#include "prodline_platform/bounds_checked.h"
#include "test_env.h"

namespace {

// Table cases start from a fresh Dest filled with this pattern, so comparing its text after a call
// shows both the bytes written and the bytes left alone. The tables take the copy, fill and text
// functions through success, ERANGE and EINVAL. The formatter test reuses one buffer instead, and
// there a later check relies on what an earlier call left in it.
constexpr char kUntouched[] = "########";

struct Dest {
    char bytes[9];
    Dest() { std::memcpy(bytes, kUntouched, sizeof bytes); }
    // Takes a fixed eight bytes rather than stopping at a NUL, so a written terminator and the
    // marks behind it both count in the comparison.
    std::string Text() const { return std::string(bytes, 8); }
};

TEST(SimBoundsTest, MemcpyAndMemsetCopyExactlyTheCountOrRefuse)
{
    const char src[] = "abcdefgh";
    struct {
        const char *label;
        int (*call)(Dest &d, const char *src);
        int rc;
        std::string text;
    } const cases[] = {
        {"copy of 3", [](Dest &d, const char *s) { return memcpy_s(d.bytes, 8, s, 3); }, 0,
         "abc#####"},
        {"copy of all", [](Dest &d, const char *s) { return memcpy_s(d.bytes, 8, s, 8); }, 0,
         "abcdefgh"},
        {"copy of none", [](Dest &d, const char *s) { return memcpy_s(d.bytes, 8, s, 0); }, 0,
         kUntouched},
        {"copy past destMax", [](Dest &d, const char *s) { return memcpy_s(d.bytes, 4, s, 5); },
         ERANGE, kUntouched},
        {"copy into destMax 0", [](Dest &d, const char *s) { return memcpy_s(d.bytes, 0, s, 0); },
         EINVAL, kUntouched},
        {"copy from NULL", [](Dest &d, const char *) { return memcpy_s(d.bytes, 8, nullptr, 1); },
         EINVAL, kUntouched},
        {"copy into NULL", [](Dest &, const char *s) { return memcpy_s(nullptr, 8, s, 1); }, EINVAL,
         kUntouched},
        {"fill of 2", [](Dest &d, const char *) { return memset_s(d.bytes, 8, 'z', 2); }, 0,
         "zz######"},
        {"fill past destMax", [](Dest &d, const char *) { return memset_s(d.bytes, 2, 'z', 3); },
         ERANGE, kUntouched},
        {"fill of destMax 0", [](Dest &d, const char *) { return memset_s(d.bytes, 0, 'z', 0); },
         EINVAL, kUntouched},
        {"fill of NULL", [](Dest &, const char *) { return memset_s(nullptr, 8, 'z', 1); }, EINVAL,
         kUntouched},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Dest d;
        EXPECT_EQ(c.call(d, src), c.rc);
        EXPECT_EQ(d.Text(), c.text);
    }
    char overlap[] = "abcdef";
    // Moves "abcd" to positions 1 to 4 and leaves the 'f' at position 5. A plain forward byte copy
    // would repeat the first letter and give "aaaaaf".
    EXPECT_EQ(memcpy_s(overlap + 1, 5, overlap, 4), 0) << "overlapping blocks copy as memmove";
    EXPECT_STREQ(overlap, "aabcdf");
}

TEST(SimBoundsTest, StrncpyTerminatesOrRefuses)
{
    struct {
        const char *label;
        size_t destMax;
        const char *src;
        size_t count;
        int rc;
        // Texts with an inner NUL state the length 8, since the literal alone would end at "abc".
        // The copy needs one byte beyond its characters: 3 + 1 fits a destMax of 4 but not of 3.
        std::string text;
    } const cases[] = {
        {"whole text", 8, "abc", 10, 0, std::string("abc\0####", 8)},
        {"cut at count", 8, "abcdef", 2, 0, std::string("ab\0#####", 8)},
        {"exactly the room", 4, "abc", 3, 0, std::string("abc\0####", 8)},
        {"no room for NUL", 3, "abc", 3, ERANGE, kUntouched},
        {"destMax 0", 0, "a", 1, EINVAL, kUntouched},
        {"NULL text", 8, nullptr, 1, EINVAL, kUntouched},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Dest d;
        EXPECT_EQ(strncpy_s(d.bytes, c.destMax, c.src, c.count), c.rc);
        EXPECT_EQ(d.Text(), c.text);
    }
    EXPECT_EQ(strncpy_s(nullptr, 8, "a", 1), EINVAL);
}

TEST(SimBoundsTest, SprintfFormatsWithinDestMax)
{
    Dest d;
    EXPECT_EQ(sprintf_s(d.bytes, 8, "%s-%d", "ab", 42), 5);
    EXPECT_STREQ(d.bytes, "ab-42");
    EXPECT_EQ(sprintf_s(d.bytes, 8, "%s", "1234567"), 7) << "exactly the room";
    // Eight characters need nine bytes with the NUL. The buffer still holds "1234567", so the
    // empty text checked next shows that the refused call cleared it.
    EXPECT_LT(sprintf_s(d.bytes, 8, "%s", "12345678"), 0);
    EXPECT_STREQ(d.bytes, "") << "no cut text left behind";
    Dest other;
    // A destMax of 0 leaves no room even for a terminator, so the marks must remain.
    EXPECT_LT(sprintf_s(other.bytes, 0, "%s", "x"), 0);
    EXPECT_LT(sprintf_s(nullptr, 8, "%s", "x"), 0);
    EXPECT_EQ(other.Text(), kUntouched);
}

} // namespace
