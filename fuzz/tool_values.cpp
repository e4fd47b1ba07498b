// The tool's argument values after the command line is parsed: decimal numbers, packed hex,
// flag values, flag slots and the journal's UTC times, through the parsers the commands call.
// The first byte chooses the parser (and a number's bounds follow it); the rest, up to a NUL
// as in an argument, is the text. Each parser accepts exactly the texts of its form, gives
// exactly their value, and refuses every other text with one usage line on stderr, leaving
// its output as it was.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "args.h"
#include "capture.h"
#include "frame.h"
#include "harness.h"
#include "prodline_facts.h"
#include "text.h"
#if PRODLINE_TOOL_WITH_STATION
#include "station/journal/record.h"
#endif

using namespace fuzz;

namespace {

const std::string kContext = "fuzz ctx";

bool AllOf(const std::string &text, int (*is)(int))
{
    for (unsigned char c : text)
        if (!is(c))
            return false;
    return true;
}

// A refusal is one message line of the tool's style; an acceptance says nothing.
void CheckMessage(bool accepted, const std::string &err, const std::string &start)
{
    if (accepted) {
        FUZZ_CHECK(err.empty());
        return;
    }
    FUZZ_CHECK(err.rfind("prodline: " + kContext + ": " + start, 0) == 0);
    FUZZ_CHECK(err.back() == '\n' && err.find('\n') == err.size() - 1);
}

void CheckNumber(uint64_t min, uint64_t max, const std::string &text)
{
    // The value in full, saturated above max so that no digit string wraps.
    bool digits = !text.empty() && AllOf(text, isdigit);
    uint64_t n = 0;
    for (size_t i = 0; digits && i < text.size() && n <= max; ++i)
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + uint64_t(text[i] - '0');
    const bool valid = digits && n >= min && n <= max;
    uint64_t value = 0xfeedfacecafebeef;
    bool accepted = false;
    std::string err = Captured(2, [&] {
        accepted = min == 0 ? tool::ParseNumber(kContext, "N", text, max, &value)
                            : tool::ParseNumberIn(kContext, "N", text, min, max, &value);
    });
    FUZZ_CHECK(accepted == valid);
    FUZZ_CHECK(value == (accepted ? n : 0xfeedfacecafebeef));
    CheckMessage(accepted, err,
                 "N must be a decimal number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not " + text::Excerpt(text) + "\n");
}

// The bytes of packed hex text, as the model reads it.
Bytes HexBytes(const std::string &text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool IsHex(const std::string &text) { return AllOf(text, isxdigit) && text.size() % 2 == 0; }

std::string Lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void CheckHex(const std::string &text)
{
    const Bytes sentinel = {0xa5};
    Bytes bytes = sentinel;
    bool accepted = false;
    std::string err =
        Captured(2, [&] { accepted = tool::ParseHex(kContext, "HEX", text, &bytes); });
    FUZZ_CHECK(accepted == IsHex(text));
    CheckMessage(accepted, err, "HEX " + text::Excerpt(text) + " ");
    if (!accepted) {
        FUZZ_CHECK(bytes == sentinel);
        return;
    }
    FUZZ_CHECK(bytes == HexBytes(text));
    FUZZ_CHECK(text::ToHex(bytes.data(), bytes.size()) == Lower(text));
    Bytes again;
    FUZZ_CHECK(text.empty() || text::FromHex(text, &again) == true);
    FUZZ_CHECK(text.empty() || again == bytes);
}

void CheckFlag(bool hex, const std::string &text)
{
    const bool valid = hex ? IsHex(text) && text.size() <= 2 * PRODLINE_FLAG_SIZE
                           : text.size() <= PRODLINE_FLAG_SIZE;
    uint8_t flag[PRODLINE_FLAG_SIZE];
    std::memset(flag, 0xa5, sizeof flag);
    bool accepted = false;
    std::string err = Captured(2, [&] { accepted = tool::ParseFlag(kContext, text, hex, flag); });
    FUZZ_CHECK(accepted == valid);
    Bytes expected(PRODLINE_FLAG_SIZE, 0xa5);
    if (accepted) {
        expected = hex ? HexBytes(text) : Bytes(text.begin(), text.end());
        expected.resize(PRODLINE_FLAG_SIZE, 0);
    }
    FUZZ_CHECK(Bytes(flag, flag + sizeof flag) == expected);
    CheckMessage(accepted, err, hex && !IsHex(text) ? "VALUE " : "VALUE is at most 8 ");
}

void CheckSlot(const std::string &text)
{
    uint32_t expected = PRODLINE_FLAG_SLOTS;
    for (uint32_t i = 0; i < PRODLINE_FLAG_SLOTS; ++i)
        if (text == std::to_string(i) || Lower(text) == Lower(kProdlineFlagSlots[i].name))
            expected = i;
    uint32_t index = 99;
    bool accepted = false;
    std::string err = Captured(2, [&] { accepted = tool::ParseSlot(kContext, text, &index); });
    FUZZ_CHECK(accepted == (expected < PRODLINE_FLAG_SLOTS));
    FUZZ_CHECK(index == (accepted ? expected : 99));
    CheckMessage(accepted, err, "no slot " + text::Excerpt(text) + ": ");
}

#if PRODLINE_TOOL_WITH_STATION
// "YYYY-MM-DD", or with "THH:MM:SS", ".mmm" and "Z" after it, a real date and time.
bool IsUtcTime(const std::string &t)
{
    auto digitsAt = [&](size_t at, size_t n) {
        return t.size() >= at + n && AllOf(t.substr(at, n), isdigit);
    };
    auto number = [&](size_t at, size_t n) { return std::stoi(t.substr(at, n)); };
    if (!digitsAt(0, 4) || t.size() < 10 || t[4] != '-' || !digitsAt(5, 2) || t[7] != '-' ||
        !digitsAt(8, 2))
        return false;
    if (t.size() > 10) {
        if (t.size() < 19 || t[10] != 'T' || !digitsAt(11, 2) || t[13] != ':' || !digitsAt(14, 2) ||
            t[16] != ':' || !digitsAt(17, 2))
            return false;
        std::string rest = t.substr(19);
        if (rest.size() >= 4 && rest[0] == '.' && digitsAt(20, 3))
            rest = rest.substr(4);
        if (rest != "" && rest != "Z")
            return false;
        if (number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 59)
            return false;
    }
    int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month >= 1 && month <= 12 && day >= 1 &&
           day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

void CheckUtc(const std::string &text)
{
    int64_t ms = 42;
    bool accepted = station::journal::ParseUtcMs(text, &ms);
    FUZZ_CHECK(accepted == IsUtcTime(text));
    if (!accepted) {
        FUZZ_CHECK(ms == 42);
        return;
    }
    // Its own form again: the same instant, written as the text gave it.
    std::string shown = station::journal::FormatUtcMs(ms);
    int64_t back = 0;
    FUZZ_CHECK(station::journal::ParseUtcMs(shown, &back) && back == ms);
    std::string given = text.size() == 10 ? text + "T00:00:00" : text.substr(0, 19);
    FUZZ_CHECK(shown.compare(0, 19, given) == 0);
}
#else
void CheckUtc(const std::string &) {}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const uint8_t which = in.Byte();
    uint64_t max = 0, min = 0;
    if (which % 6 == 0) { // below 2^63, and the least at most that
        max = (uint64_t(in.U32()) << 32 | in.U32()) >> (in.Byte() % 63 + 1);
        min = in.Byte() & 1 ? max >> (in.Byte() % 64) : 0;
    }
    Bytes rest = in.Rest();
    // An argument ends at its NUL.
    std::string text(rest.begin(), std::find(rest.begin(), rest.end(), 0));
    switch (which % 6) {
    case 0:
        CheckNumber(min, max, text);
        break;
    case 1:
        CheckHex(text);
        break;
    case 2:
    case 3:
        CheckFlag(which % 6 == 3, text);
        break;
    case 4:
        CheckSlot(text);
        break;
    default:
        CheckUtc(text);
        break;
    }
    return 0;
}
