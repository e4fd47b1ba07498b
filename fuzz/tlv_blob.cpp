// The signed TLV blob: ConvertTlvStrToBin, ParseTlvInfoToArray and FreeBuffForTlvInfo, held
// against the reference model. A conversion hands out one block holding the decoded bytes or
// nothing; a parse that succeeds hands out exactly three copies whose lengths sum to the body
// less the element heads, one that fails leaves none, and one refused before the elements
// leaves the array as it was. The blob is never written.
#include <cstdlib>
#include <cstring>

#include "alloc_fault.h"
#include "fakes.h"
#include "model.h"

using namespace fuzz;

namespace {

// The text to convert: the input as it is, or the input's bytes written as hex digits (upper
// or lower case), with one character spoilt or one odd character at the end.
std::string MakeText(uint8_t mode, uint8_t pick, const Bytes &rest)
{
    if ((mode & 1) == 0)
        return std::string(rest.begin(), rest.end());
    const char *digits = mode & 2 ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (uint8_t b : rest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    if (mode & 4 && !text.empty())
        text[pick % text.size()] = char(pick | 0x80);
    if (mode & 8)
        text += char(pick);
    return text;
}

bool Within(const uint8_t *p, const uint8_t *start, size_t n)
{
    return p >= start && p < start + n;
}

void CheckParse(TlvInfo *info, uint32_t tlvSize)
{
    const Bytes blob(info->buf, info->buf + info->bufLen);
    const TlvParse want = ModelParse(blob, tlvSize);
    fakes::ClearLogs();
    allocfault::FailAt(0); // counts restart here

    // The caller's zero-filled array, in a block of exactly three elements.
    TlvElement *array = static_cast<TlvElement *>(std::calloc(3, sizeof(TlvElement)));
    FUZZ_CHECK(array != nullptr);
    int32_t got = ParseTlvInfoToArray(info, array, tlvSize);
    FUZZ_CHECK(got == want.result);
    FUZZ_CHECK(LogLines() == want.lines);
    FUZZ_CHECK(Bytes(info->buf, info->buf + info->bufLen) == blob);
    uint32_t valueBytes = 0;
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(array[i].type == want.type[i]);
        FUZZ_CHECK(array[i].len == want.len[i]);
        if (got != 0) {
            FUZZ_CHECK(array[i].value == nullptr);
            continue;
        }
        FUZZ_CHECK(array[i].value != nullptr);
        FUZZ_CHECK(!Within(array[i].value, info->buf, info->bufLen));
        FUZZ_CHECK(std::memcmp(array[i].value, want.value[i].data(), array[i].len) == 0);
        valueBytes += array[i].len;
    }
    if (got == 0)
        FUZZ_CHECK(valueBytes == info->bufLen - 3 - 3 * 3);
    if (allocfault::Available())
        FUZZ_CHECK(allocfault::Outstanding() == (got == 0 ? 3 : 0));

    // The release frees each copy once and logs nothing; a second one finds nothing to do.
    for (int pass = 0; pass < 2; ++pass) {
        FreeBuffForTlvInfo(array, 3);
        for (int i = 0; i < 3; ++i)
            FUZZ_CHECK(array[i].value == nullptr);
    }
    FreeBuffForTlvInfo(array, 0);
    FreeBuffForTlvInfo(nullptr, 3);
    if (allocfault::Available())
        FUZZ_CHECK(allocfault::Outstanding() == 0);
    FUZZ_CHECK(LogLines() == want.lines);
    std::free(array);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResetFakes();
    Input in(data, size);
    uint8_t mode = in.Byte(), pick = in.Byte(), sizePick = in.Byte();
    const std::string text = MakeText(mode, pick, in.Rest());
    // Nearly always the three elements the format has; now and then another count.
    const uint32_t tlvSize = sizePick < 240 ? 3 : sizePick - 240u;

    const uint8_t *chars = reinterpret_cast<const uint8_t *>(text.data());
    const TlvText want = ModelTlvStrToBin(chars, uint32_t(text.size()));
    uint8_t untouched = 0;
    TlvInfo info = {&untouched, 0xA5A5A5A5u};
    allocfault::FailAt(0);
    int32_t got = ConvertTlvStrToBin(text.data(), uint32_t(text.size()), &info);
    FUZZ_CHECK(got == want.result);
    FUZZ_CHECK(info.bufLen == want.bufLen);
    FUZZ_CHECK(LogLines() == want.lines);
    if (got != 0) {
        if (text.size() < 2)
            FUZZ_CHECK(info.buf == &untouched);
        if (allocfault::Available())
            FUZZ_CHECK(allocfault::Outstanding() == 0);
        return 0;
    }
    FUZZ_CHECK(info.buf != nullptr && info.buf != &untouched);
    FUZZ_CHECK(Bytes(info.buf, info.buf + info.bufLen) == want.blob);
    if (allocfault::Available())
        FUZZ_CHECK(allocfault::Outstanding() == 1);

    CheckParse(&info, tlvSize);
    std::free(info.buf);
    return 0;
}
