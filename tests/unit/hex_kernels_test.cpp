// The forms of the hex-text loops (scalar, and the vector forms this processor runs) give
// the same results on every input: every length from 1 to 200 and some large ones, both
// cases, a bad character at every position with the partial write before it, every byte value
// at every position of a block, buffers at any alignment; each reads no character and writes
// no byte past those the scalar form does, with every buffer ending at a guard page; and the
// packed decoding through ConvertStringToBin logs the lines of a decode of every pair in turn.
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "guarded_pages.h"
#include "prodline.h"
#include "test_env.h"
#include "hex/hex_forms.h"

namespace {

using prodline::hex::Form;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

constexpr uint8_t kUntouched = 0xEE;
constexpr size_t kGuard = 40; // bytes past the output that no form may write

// Lengths: every one up to 200, then some that end a block, one past it, and the limit.
std::vector<uint32_t> Lengths()
{
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 200; ++n)
        lengths.push_back(n);
    for (uint32_t n : {255u, 256u, 257u, 1000u, 4099u, 16384u, 16385u, 24576u})
        lengths.push_back(n);
    return lengths;
}

bool IsHexDigit(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint8_t ModelValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    return 0;
}

// Packed decoding of every pair in turn: the bytes before the first bad pair, and its index.
uint32_t ModelDecodePacked(const std::string &text, uint32_t numLen, uint8_t *out)
{
    for (uint32_t i = 0; i < numLen; ++i) {
        uint8_t high = uint8_t(text[2 * i]), low = uint8_t(text[2 * i + 1]);
        if (!IsHexDigit(high) || !IsHexDigit(low))
            return i;
        out[i] = uint8_t(ModelValue(high) << 4 | ModelValue(low));
    }
    return numLen;
}

void ModelDecodeSpaced(const std::string &text, uint32_t n, uint8_t *out)
{
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t low = 3 * k + 1 < text.size() ? ModelValue(uint8_t(text[3 * k + 1])) : 0;
        out[k] = uint8_t(ModelValue(uint8_t(text[3 * k])) << 4 | low);
    }
}

std::string ModelEncode(const Bytes &bytes, const char *digits, bool spaced)
{
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
        if (spaced)
            text += ' ';
    }
    return text;
}

class HexKernelsTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        count_ = prodline::hex::RunnableForms(forms_);
    }

    Bytes RandomBytes(size_t n)
    {
        Bytes bytes(n);
        for (uint8_t &b : bytes)
            b = uint8_t(rng_());
        return bytes;
    }

    // The packed text of bytes, each digit in a random case.
    std::string MixedCaseText(const Bytes &bytes)
    {
        std::string text = ModelEncode(bytes, "0123456789abcdef", false);
        for (char &c : text)
            if (c >= 'a' && (rng_() & 1))
                c = char(c - 0x20);
        return text;
    }

    uint8_t RandomNonDigit()
    {
        for (;;) {
            uint8_t c = uint8_t(rng_());
            if (!IsHexDigit(c))
                return c;
        }
    }

    // Every form decodes text (exactly its own size, so a sanitizer sees any read past it)
    // as the model does: same result, same bytes written, every other byte untouched.
    void ExpectPackedDecodeAgrees(const std::string &text, uint32_t numLen)
    {
        Bytes expected(numLen + kGuard, kUntouched);
        uint32_t expectedDone = ModelDecodePacked(text, numLen, expected.data());
        std::vector<char> exact(text.begin(), text.end());
        for (int s = 0; s < count_; ++s) {
            SCOPED_TRACE(forms_[s]->name);
            Bytes out(numLen + kGuard, kUntouched);
            ASSERT_EQ(forms_[s]->decodePacked(exact.data(), numLen, out.data()), expectedDone);
            ASSERT_EQ(out, expected);
        }
    }

    const Form *forms_[prodline::hex::kFormCount] = {};
    int count_ = 0;
    std::mt19937 rng_{20261222};
};

TEST_F(HexKernelsTest, ThisProcessorRunsAVectorForm)
{
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_GE(count_, 2) << "only the scalar form would be held to the model";
#endif
    EXPECT_STREQ(forms_[0]->name, "scalar");
}

// The forms that this processor runs by the compiler's own test of its features, or as the
// environment names them (PRODLINE_TEST_FORMS, under an emulated processor): the library's
// conversions take the widest of the forms that the same tests of the processor choose.
std::string FormsThisProcessorRuns()
{
    if (const char *named = getenv("PRODLINE_TEST_FORMS"))
        return named;
    std::string forms = "scalar";
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3"))
        forms += " ssse3";
    if (__builtin_cpu_supports("avx2"))
        forms += " avx2";
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("bmi2"))
        forms += " avx512bw";
    if (forms.find("avx512bw") != std::string::npos && __builtin_cpu_supports("avx512vbmi"))
        forms += " avx512vbmi";
#elif defined(__aarch64__)
    forms += " neon";
#endif
    return forms;
}

TEST_F(HexKernelsTest, TheProcessorRunsTheFormsItHas)
{
    std::string runs;
    for (int s = 0; s < count_; ++s)
        runs += (s == 0 ? "" : " ") + std::string(forms_[s]->name);
    EXPECT_EQ(runs, FormsThisProcessorRuns());
}

TEST_F(HexKernelsTest, PackedDecodingStopsRightBeforeTheFirstBadPair)
{
    for (uint32_t numLen : Lengths()) {
        SCOPED_TRACE(numLen);
        const std::string good = MixedCaseText(RandomBytes(numLen));
        ExpectPackedDecodeAgrees(good, numLen);
        // Every position up to 200 bytes; beyond, the first and last blocks and a stride.
        for (uint32_t at = 0; at < 2 * numLen; ++at) {
            if (numLen > 200 && at > 130 && at + 130 < 2 * numLen && at % 97 != 0)
                continue;
            SCOPED_TRACE(at);
            std::string bad = good;
            bad[at] = char(RandomNonDigit());
            ExpectPackedDecodeAgrees(bad, numLen);
        }
    }
}

TEST_F(HexKernelsTest, PackedDecodingClassifiesEveryByteValueAtEveryPositionOfABlock)
{
    // A 32-byte block and a tail; two 64-byte blocks tested at once, one alone and a tail.
    for (uint32_t numLen : {40u, 200u}) {
        const std::string good = MixedCaseText(RandomBytes(numLen));
        for (int c = 0; c < 256; ++c) {
            SCOPED_TRACE(testing::Message() << numLen << " bytes, character " << c);
            for (uint32_t at = 0; at < good.size(); ++at) {
                std::string text = good;
                text[at] = char(c);
                ExpectPackedDecodeAgrees(text, numLen);
            }
        }
    }
}

TEST_F(HexKernelsTest, PackedAndSpacedEncodingWriteTheModelsText)
{
    for (uint32_t n : Lengths()) {
        SCOPED_TRACE(n);
        const Bytes bytes = RandomBytes(n);
        const std::string packed = ModelEncode(bytes, "0123456789abcdef", false);
        const std::string spaced = ModelEncode(bytes, "0123456789ABCDEF", true);
        for (int s = 0; s < count_; ++s) {
            SCOPED_TRACE(forms_[s]->name);
            std::string out(2 * n + kGuard, char(kUntouched));
            forms_[s]->encodePacked(bytes.data(), n, out.data());
            ASSERT_EQ(out, packed + std::string(kGuard, char(kUntouched)));
            out.assign(3 * n + kGuard, char(kUntouched));
            forms_[s]->encodeSpaced(bytes.data(), n, out.data());
            ASSERT_EQ(out, spaced + std::string(kGuard, char(kUntouched)));
        }
    }
}

// A whole 64-group block and a tail: each byte value in each character of it counts as the
// digit it is, or 0, in every form; separators count for nothing.
TEST_F(HexKernelsTest, SpacedDecodingClassifiesEveryByteValueAtEveryPositionOfABlock)
{
    const std::string good = ModelEncode(RandomBytes(70), "0123456789abcdef", true);
    const uint32_t n = 70;
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        for (uint32_t at = 0; at < good.size(); ++at) {
            std::string text = good;
            text[at] = char(c);
            Bytes expected(n);
            ModelDecodeSpaced(text, n, expected.data());
            for (int s = 0; s < count_; ++s) {
                Bytes out(n);
                forms_[s]->decodeSpaced(text.data(), uint32_t(text.size()), n, out.data());
                ASSERT_EQ(out, expected) << forms_[s]->name << ", character " << at;
            }
        }
    }
}

// Texts of every byte value, half of them digits; every text length, the byte count that
// the text gives and smaller ones.
TEST_F(HexKernelsTest, SpacedDecodingCountsEveryNonDigitAsZero)
{
    std::vector<uint32_t> sizes;
    for (uint32_t size = 1; size <= 620; ++size)
        sizes.push_back(size);
    for (uint32_t size : {3 * 24576u - 1, 3 * 24576u, 3 * 24576u + 1})
        sizes.push_back(size);
    for (uint32_t srcSize : sizes) {
        SCOPED_TRACE(srcSize);
        std::string text(srcSize, '\0');
        for (char &c : text)
            c = (rng_() & 1) ? "0123456789abcdefABCDEF"[rng_() % 22] : char(rng_());
        std::vector<char> exact(text.begin(), text.end());
        uint32_t groups = (srcSize + 2) / 3;
        for (uint32_t n : {groups, groups - 1, groups / 2}) {
            if (n == 0)
                continue;
            SCOPED_TRACE(n);
            Bytes expected(n + kGuard, kUntouched);
            ModelDecodeSpaced(text, n, expected.data());
            for (int s = 0; s < count_; ++s) {
                SCOPED_TRACE(forms_[s]->name);
                Bytes out(n + kGuard, kUntouched);
                forms_[s]->decodeSpaced(exact.data(), srcSize, n, out.data());
                ASSERT_EQ(out, expected);
            }
        }
    }
}

// Text of n spaced groups whose characters are digits or, one in four, any byte value; the
// last group has no separator.
std::string SpacedTextOfGroups(std::mt19937 &rng, uint32_t n)
{
    std::string text;
    for (uint32_t k = 0; k < n; ++k) {
        for (int d = 0; d < 2; ++d)
            text += (rng() & 3) ? "0123456789abcdefABCDEF"[rng() % 22] : char(rng());
        if (k + 1 < n)
            text += char(rng());
    }
    return text;
}

// The text ends at a guard page, so does the output: the read of any character past the last
// group's second digit faults, the separator after it too, whatever srcSize claims beyond.
TEST_F(HexKernelsTest, SpacedDecodingReadsNoCharacterPastTheLastGroupWhateverSrcSizeSays)
{
    std::vector<uint32_t> counts;
    for (uint32_t n = 1; n <= 200; ++n)
        counts.push_back(n);
    for (uint32_t n : {255u, 256u, 257u, 1000u, 24576u})
        counts.push_back(n);
    GuardedPages in(3 * 24576), out(24576);
    for (uint32_t n : counts) {
        SCOPED_TRACE(n);
        const std::string text = SpacedTextOfGroups(rng_, n);
        const uint32_t len = uint32_t(text.size());
        Bytes expected(n);
        ModelDecodeSpaced(text, n, expected.data());
        const char *src = in.LastCopy(text.data(), len);
        for (uint32_t srcSize : {len, len + 1, len + 2, len + 3, len + 4, 2 * len + 1, 0x7FFFFFFFu,
                                 0xFFFFFFFEu, 0xFFFFFFFFu}) {
            SCOPED_TRACE(srcSize);
            for (int s = 0; s < count_; ++s) {
                SCOPED_TRACE(forms_[s]->name);
                uint8_t *dst = out.Last(n, kUntouched);
                forms_[s]->decodeSpaced(src, srcSize, n, dst);
                ASSERT_EQ(Bytes(dst, dst + n), expected);
            }
        }
        // A text that ends after the first digit of its last group, as srcSize says.
        Bytes cut(n);
        ModelDecodeSpaced(text.substr(0, len - 1), n, cut.data());
        const char *shorter = in.LastCopy(text.data(), len - 1);
        for (int s = 0; s < count_; ++s) {
            SCOPED_TRACE(forms_[s]->name);
            uint8_t *dst = out.Last(n, kUntouched);
            forms_[s]->decodeSpaced(shorter, len - 1, n, dst);
            ASSERT_EQ(Bytes(dst, dst + n), cut);
        }
    }
}

// Packed text of exactly 2 * numLen characters at a guard page, the output at another; a bad
// character at the first, a middle and the last position stops every form at the same pair.
TEST_F(HexKernelsTest, PackedDecodingReadsAndWritesNothingPastItsPairs)
{
    GuardedPages in(2 * 24576), out(24576);
    for (uint32_t numLen : Lengths()) {
        SCOPED_TRACE(numLen);
        const std::string good = MixedCaseText(RandomBytes(numLen));
        std::vector<std::string> texts = {good};
        for (uint32_t at : {0u, numLen, 2 * numLen - 1}) {
            texts.push_back(good);
            texts.back()[at] = char(RandomNonDigit());
        }
        for (const std::string &text : texts) {
            Bytes expected(numLen, kUntouched);
            const uint32_t expectedDone = ModelDecodePacked(text, numLen, expected.data());
            const char *str = in.LastCopy(text.data(), text.size());
            for (int s = 0; s < count_; ++s) {
                SCOPED_TRACE(forms_[s]->name);
                uint8_t *num = out.Last(numLen, kUntouched);
                ASSERT_EQ(forms_[s]->decodePacked(str, numLen, num), expectedDone);
                ASSERT_EQ(Bytes(num, num + numLen), expected);
            }
        }
    }
}

TEST_F(HexKernelsTest, EncodingReadsAndWritesNothingPastItsBytesAndText)
{
    GuardedPages in(24576), out(3 * 24576);
    for (uint32_t n : Lengths()) {
        SCOPED_TRACE(n);
        const Bytes bytes = RandomBytes(n);
        const std::string packed = ModelEncode(bytes, "0123456789abcdef", false);
        const std::string spaced = ModelEncode(bytes, "0123456789ABCDEF", true);
        const uint8_t *src = in.LastCopy(bytes.data(), n);
        for (int s = 0; s < count_; ++s) {
            SCOPED_TRACE(forms_[s]->name);
            char *text = reinterpret_cast<char *>(out.Last(2 * n, kUntouched));
            forms_[s]->encodePacked(src, n, text);
            ASSERT_EQ(std::string(text, 2 * n), packed);
            text = reinterpret_cast<char *>(out.Last(3 * n, kUntouched));
            forms_[s]->encodeSpaced(src, n, text);
            ASSERT_EQ(std::string(text, 3 * n), spaced);
        }
    }
}

// No bytes or groups: every pointer given is the guard page itself, so any read or write
// faults, whatever size the spaced text claims. HexToString encodes no byte where only the
// terminator fits.
TEST_F(HexKernelsTest, AZeroCountReadsAndWritesNothing)
{
    GuardedPages in(4096), out(4096);
    const uint8_t *src = in.Last(0, 0);
    uint8_t *dst = out.Last(0, 0);
    for (int s = 0; s < count_; ++s) {
        SCOPED_TRACE(forms_[s]->name);
        EXPECT_EQ(forms_[s]->decodePacked(reinterpret_cast<const char *>(src), 0, dst), 0u);
        forms_[s]->encodePacked(src, 0, reinterpret_cast<char *>(dst));
        forms_[s]->encodeSpaced(src, 0, reinterpret_cast<char *>(dst));
        for (uint32_t srcSize : {0u, 1u, 0xFFFFFFFFu})
            forms_[s]->decodeSpaced(reinterpret_cast<const char *>(src), srcSize, 0, dst);
    }
}

// The end of a text that lies across a page boundary inside the buffer, and short texts
// across one: the forms that load a short end whole or moved down from its page must choose
// by where its bytes lie, and give the same bytes either way.
TEST_F(HexKernelsTest, AnEndAcrossAPageBoundaryGivesTheSameResults)
{
    GuardedPages in(3 * 4096);
    uint8_t *page = in.Last(3 * 4096, 0) + 4096; // the second of three readable pages
    for (uint32_t n : {1u, 5u, 20u, 63u, 64u, 65u, 100u}) {
        for (size_t before : {1u, 7u, 30u, 62u}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, " << before << " before the page");
            const Bytes bytes = RandomBytes(n);
            const std::string packed = MixedCaseText(bytes);
            const std::string spaced = ModelEncode(bytes, "0123456789ABCDEF", true);
            // Packed text: the page boundary falls `before` characters before its end.
            // Each input is copied in right before its use: they overlap.
            char *text = reinterpret_cast<char *>(page) + before - packed.size();
            Bytes expected(n + kGuard, kUntouched);
            uint32_t expectedDone = ModelDecodePacked(packed, n, expected.data());
            char *spacedText = reinterpret_cast<char *>(page) + before - spaced.size();
            for (int s = 0; s < count_; ++s) {
                SCOPED_TRACE(forms_[s]->name);
                Bytes out(n + kGuard, kUntouched);
                memcpy(text, packed.data(), packed.size());
                ASSERT_EQ(forms_[s]->decodePacked(text, n, out.data()), expectedDone);
                ASSERT_EQ(out, expected);
                memcpy(spacedText, spaced.data(), spaced.size());
                Bytes spacedOut(n + kGuard, kUntouched);
                forms_[s]->decodeSpaced(spacedText, uint32_t(spaced.size()), n, spacedOut.data());
                Bytes spacedExpected(bytes);
                spacedExpected.resize(n + kGuard, kUntouched);
                ASSERT_EQ(spacedOut, spacedExpected);
                // Bytes to encode across the boundary too.
                uint8_t *src = page + before - n;
                memcpy(src, bytes.data(), n);
                std::vector<char> encoded(3 * n);
                forms_[s]->encodeSpaced(src, n, encoded.data());
                ASSERT_EQ(std::string(encoded.data(), 3 * n), spaced);
            }
        }
    }
}

// Input and output each at every offset from a 64-byte boundary: no form depends on where its
// buffers begin, and none writes before or after its output.
TEST_F(HexKernelsTest, EveryFormGivesTheSameResultsAtEveryAlignment)
{
    constexpr size_t kAlign = 64;
    constexpr uint32_t kMaxBytes = 1000;
    alignas(kAlign) static char input[3 * kMaxBytes + kAlign];
    alignas(kAlign) static char output[3 * kMaxBytes + 3 * kAlign];
    // The whole output block once result was written at `at`, and nothing else.
    auto written = [](size_t at, const std::string &result) {
        std::string block(sizeof output, char(kUntouched));
        return block.replace(at, result.size(), result);
    };
    auto block = []() { return std::string(output, sizeof output); };
    for (uint32_t n : {40u, 200u, kMaxBytes}) {
        SCOPED_TRACE(n);
        const Bytes bytes = RandomBytes(n);
        const std::string raw(bytes.begin(), bytes.end());
        const std::string packed = MixedCaseText(bytes);
        const std::string spaced = ModelEncode(bytes, "0123456789ABCDEF", true);
        for (size_t inAt = 0; inAt < kAlign; ++inAt) {
            for (size_t outAt = kAlign; outAt < 2 * kAlign; outAt += 7) {
                SCOPED_TRACE(testing::Message() << "input at " << inAt << ", output at " << outAt);
                const char *in = input + inAt;
                const uint8_t *inBytes = reinterpret_cast<const uint8_t *>(in);
                char *out = output + outAt;
                uint8_t *outBytes = reinterpret_cast<uint8_t *>(out);
                for (int s = 0; s < count_; ++s) {
                    SCOPED_TRACE(forms_[s]->name);
                    const Form &form = *forms_[s];
                    memcpy(input + inAt, packed.data(), packed.size());
                    memset(output, kUntouched, sizeof output);
                    ASSERT_EQ(form.decodePacked(in, n, outBytes), n);
                    ASSERT_EQ(block(), written(outAt, raw));
                    memcpy(input + inAt, spaced.data(), spaced.size());
                    memset(output, kUntouched, sizeof output);
                    form.decodeSpaced(in, uint32_t(spaced.size()), n, outBytes);
                    ASSERT_EQ(block(), written(outAt, raw));
                    memcpy(input + inAt, raw.data(), n);
                    memset(output, kUntouched, sizeof output);
                    form.encodePacked(inBytes, n, out);
                    ASSERT_EQ(block(),
                              written(outAt, ModelEncode(bytes, "0123456789abcdef", false)));
                    memset(output, kUntouched, sizeof output);
                    form.encodeSpaced(inBytes, n, out);
                    ASSERT_EQ(block(), written(outAt, spaced));
                }
            }
        }
    }
}

// Every input that the fuzzers keep, as packed text, as bytes and as spaced text.
TEST_F(HexKernelsTest, FuzzCorporaGiveTheSameResultsInEveryForm)
{
    std::vector<std::string> files;
    const std::string root = PRODLINE_SOURCE_DIR "/fuzz/corpus";
    if (DIR *top = opendir(root.c_str())) {
        while (dirent *target = readdir(top)) {
            std::string dir = root + "/" + target->d_name;
            if (target->d_name[0] == '.')
                continue;
            if (DIR *inputs = opendir(dir.c_str())) {
                while (dirent *input = readdir(inputs))
                    if (input->d_name[0] != '.')
                        files.push_back(dir + "/" + input->d_name);
                closedir(inputs);
            }
        }
        closedir(top);
    }
    if (files.empty())
        GTEST_SKIP() << "no fuzz corpus under " << root;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (data.size() < 2)
            continue;
        ExpectPackedDecodeAgrees(data, uint32_t(data.size() / 2));
        const Bytes bytes(data.begin(), data.end());
        Bytes spaced(data.size(), kUntouched);
        ModelDecodeSpaced(data, uint32_t((data.size() + 2) / 3), spaced.data());
        for (int s = 0; s < count_; ++s) {
            SCOPED_TRACE(forms_[s]->name);
            std::string text(3 * bytes.size(), '\0');
            forms_[s]->encodeSpaced(bytes.data(), uint32_t(bytes.size()), text.data());
            EXPECT_EQ(text, ModelEncode(bytes, "0123456789ABCDEF", true));
            Bytes out(data.size(), kUntouched);
            forms_[s]->decodeSpaced(data.data(), uint32_t(data.size()),
                                    uint32_t((data.size() + 2) / 3), out.data());
            EXPECT_EQ(out, spaced);
        }
    }
}

class PackedLinesTest : public ProdlineTest {};

// The lines of a decode of every pair in turn, which keeps the nibbles of the pair before.
Lines ModelLines(const std::string &text, uint32_t numLen)
{
    uint8_t high = 0, low = 0;
    for (uint32_t i = 0; i < numLen; ++i) {
        for (int d = 0; d < 2; ++d) {
            uint8_t c = uint8_t(text[2 * i + d]);
            if (!IsHexDigit(c)) {
                return {std::string("ConvertCharToBin: bad charValue ") + char(c) + "\n",
                        std::string("ConvertStringToBin: get ") +
                            (d == 0 ? "highByte " : "lowByte ") +
                            std::to_string(d == 0 ? high : low) + " fail, idxNum " +
                            std::to_string(i) + "\n"};
            }
            (d == 0 ? high : low) = ModelValue(c);
        }
    }
    return {};
}

TEST_F(PackedLinesTest, ABadCharacterAnywhereGivesTheLinesOfThePairByPairDecode)
{
    std::mt19937 rng(7);
    for (uint32_t numLen : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 100u}) {
        Bytes bytes(numLen);
        for (uint8_t &b : bytes)
            b = uint8_t(rng());
        const std::string good =
            ModelEncode(bytes, (numLen & 1) ? "0123456789ABCDEF" : "0123456789abcdef", false);
        for (uint32_t at = 0; at < 2 * numLen; ++at) {
            SCOPED_TRACE(testing::Message() << numLen << " bytes, bad character at " << at);
            std::string text = good;
            // Just past the digits on either side, letters past 'f' (each ASCII case), a high byte.
            text[at] = "g:/ @\x80ZzhH"[at % 10];
            Bytes expected(numLen, kUntouched);
            ModelDecodePacked(text, numLen, expected.data());
            Bytes num(numLen, kUntouched);
            fakes::ClearLogs();
            EXPECT_EQ(ConvertStringToBin(text.data(), uint32_t(text.size()), num.data(), numLen),
                      -1);
            EXPECT_EQ(num, expected);
            EXPECT_EQ(fakes::LogTexts(), ModelLines(text, numLen));
        }
    }
}

} // namespace
