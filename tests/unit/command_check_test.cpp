// The command entry points: CheckRsaValidity's table, the PSS check with the platform's
// command word, and the PKCS check, each bound to the decode bytes and the device unique
// number.
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "fake_security.h"
#include "prodline.h"
#include "signed_blob.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using testblob::Hex;
using testblob::Join;
using testblob::MakeBlob;
using testblob::Text;

const Bytes kQcomWord = Text("0XEED600002C");
const Bytes kWord = Text("MMIAUTOV1");
const Bytes kDecode = {0x01, 0x02, 0x03};
const Bytes kHun = {0xA1, 0xB2, 0xC3, 0xD4};
// decode, then the device unique number, then zeros: 9 bytes.
const Bytes kPlaintext = {0x01, 0x02, 0x03, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00};
const Bytes kSignature(256, 0x5C);
const Bytes kRsaBlock(256, 0x7B);
const std::string kGenericParamLine = "CheckPropValue: ro.hardware : generic";

class CommandCheckTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        Fresh();
    }

    // Every fake as new, on a device that is not Qualcomm, with kHun as its number.
    void Fresh()
    {
        fakes::ResetAll();
        fakes::SetParam("ro.hardware", "generic");
        fakes::SetHun(kHun);
        fakes::SetDecryptOutput(kPlaintext);
    }

    int32_t Pss(const std::string &text, const Bytes &decode = kDecode)
    {
        return CheckRsaValidityByPSS(text.data(), uint32_t(text.size()), decode.data(),
                                     uint32_t(decode.size()));
    }
    int32_t Pkcs(const std::string &text, const Bytes &decode = kDecode)
    {
        return CheckRsaValidityByPKCS(text.data(), uint32_t(text.size()), decode.data(),
                                      uint32_t(decode.size()));
    }
    void ExpectNothingLeft()
    {
        if (allocfault::Available()) {
            EXPECT_EQ(allocfault::Outstanding(), 0);
        }
    }

    const std::string pssText_ = Hex(MakeBlob(kWord, kPlaintext, kSignature));
    const std::string pkcsText_ = Hex(kRsaBlock);
};

TEST_F(CommandCheckTest, NameSelectsTheRowIgnoringCase)
{
    // clang-format off
    const struct {
        const char *cmdName;
        size_t pssCalls, decryptCalls;
    } rows[] = {
        {"^MMIAUTOV1", 1, 0},    {"^mmiautov1", 1, 0},     {"^MMIAUTORUN", 0, 1},
        {"^mmiautorun", 0, 1},   {"^UTAPKAUTORUN", 0, 1},  {"^UtApKaUtOrUn", 0, 1},
    };
    // clang-format on
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cmdName);
        Fresh();
        const std::string &text = row.pssCalls != 0 ? pssText_ : pkcsText_;
        EXPECT_EQ(CheckRsaValidity(row.cmdName, text.data(), uint32_t(text.size()), kDecode.data(),
                                   uint32_t(kDecode.size())),
                  0);
        EXPECT_EQ(fakes::PssCalls().size(), row.pssCalls);
        EXPECT_EQ(fakes::DecryptCalls().size(), row.decryptCalls);
    }
}

TEST_F(CommandCheckTest, CheckResultIsPassedOnUnchanged)
{
    fakes::SetPssResult(-1);
    EXPECT_EQ(CheckRsaValidity("^MMIAUTOV1", pssText_.data(), uint32_t(pssText_.size()),
                               kDecode.data(), 3),
              -1);
    EXPECT_EQ(fakes::LogTexts().back(), "CheckTlvDataForSignature: rsa check fail\n");
}

TEST_F(CommandCheckTest, UnlistedNamesRunNoCheck)
{
    for (const char *name : {"MMIAUTORUN", "^MMIAUTORUN ", "^MMIAUTO", "", "^MMIAUTOV1\n"}) {
        SCOPED_TRACE(name);
        fakes::ClearLogs();
        EXPECT_EQ(
            CheckRsaValidity(name, pkcsText_.data(), uint32_t(pkcsText_.size()), kDecode.data(), 3),
            -1);
        EXPECT_EQ(fakes::LogTexts(),
                  Lines{std::string("CheckRsaValidity: get index fail, cmdName: ") + name + "\n"});
    }
    EXPECT_EQ(
        CheckRsaValidity(nullptr, pkcsText_.data(), uint32_t(pkcsText_.size()), kDecode.data(), 3),
        -1);
    EXPECT_EQ(fakes::LogTexts().back(), "CheckRsaValidity: cmdName is NULL\n");
    EXPECT_TRUE(fakes::PssCalls().empty());
    EXPECT_TRUE(fakes::DecryptCalls().empty());
    EXPECT_EQ(fakes::HunLengthCalls(), 0);
}

TEST_F(CommandCheckTest, PssAcceptsABlobForThisDeviceAndDecode)
{
    EXPECT_EQ(Pss(pssText_), 0);
    ASSERT_EQ(fakes::PssCalls().size(), 1u);
    EXPECT_EQ(fakes::PssCalls()[0].data, Join(kWord, kPlaintext));
    EXPECT_EQ(fakes::PssCalls()[0].signature, kSignature);
    EXPECT_EQ(fakes::PssCalls()[0].param1, 0u);
    EXPECT_EQ(fakes::PssCalls()[0].param2, 2u);
    ASSERT_EQ(fakes::HunReadCalls().size(), 1u);
    EXPECT_EQ(fakes::HunReadCalls()[0].bufLen, 4u);
    EXPECT_EQ(fakes::HunReadCalls()[0].hunLength, 4u);
    Lines lines = {kGenericParamLine};
    for (const std::string &trace : testblob::ParseTraces(kWord, kPlaintext, kSignature))
        lines.push_back(trace);
    EXPECT_EQ(fakes::LogTexts(), lines);
    ExpectNothingLeft();
}

TEST_F(CommandCheckTest, PssCommandWordFollowsRoHardware)
{
    const std::string nineBytes = "CheckTlvCmdAndPlaintext: type = 0x01, len = 0x09\n";
    const std::string twelveBytes = "CheckTlvCmdAndPlaintext: type = 0x01, len = 0x0c\n";
    const struct {
        const char *label;
        const char *hardware; // nullptr: the parameter is not set
        bool readFails;
        const Bytes &accepted;
        const Bytes &refused;
        std::string refusal;
    } cases[] = {
        {"qcom", "qcom", false, kQcomWord, kWord, nineBytes},
        {"other platform", "generic", false, kWord, kQcomWord, twelveBytes},
        {"qcom in upper case", "QCOM", false, kWord, kQcomWord, twelveBytes},
        {"not set", nullptr, false, kWord, kQcomWord, twelveBytes},
        {"unreadable", "qcom", true, kWord, kQcomWord, twelveBytes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        fakes::SetHun(kHun);
        if (c.hardware)
            fakes::SetParam("ro.hardware", c.hardware);
        fakes::FailParamReads(c.readFails);
        EXPECT_EQ(Pss(Hex(MakeBlob(c.accepted, kPlaintext, kSignature))), 0);
        EXPECT_EQ(Pss(Hex(MakeBlob(c.refused, kPlaintext, kSignature))), -1);
        EXPECT_EQ(fakes::LogTexts().back(), c.refusal);
        EXPECT_EQ(fakes::PssCalls().size(), 1u);
        EXPECT_EQ(fakes::ParamReads(), 2) << "read afresh on every call";
    }
}

TEST_F(CommandCheckTest, PlaintextIsDecodeThenDeviceNumberThenZeros)
{
    // clang-format off
    const struct {
        const char *label;
        Bytes decode, hun, plaintext;
    } cases[] = {
        {"decode 3, number 6: exactly full", {1, 2, 3}, {4, 5, 6, 7, 8, 9},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"decode 1, number 1", {0xAA}, {0xBB}, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0}},
        {"decode 8, number 1", {1, 2, 3, 4, 5, 6, 7, 8}, {9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        fakes::SetHun(c.hun);
        EXPECT_EQ(Pss(Hex(MakeBlob(kWord, c.plaintext, kSignature)), c.decode), 0);
        fakes::SetDecryptOutput(c.plaintext);
        EXPECT_EQ(Pkcs(pkcsText_, c.decode), 0);
    }
}

TEST_F(CommandCheckTest, DeviceNumberThatDoesNotFitIsRefused)
{
    // clang-format off
    const struct {
        const char *label;
        Bytes decode;
        uint32_t hunLength;
        std::string line;
    } cases[] = {
        {"decode 3, number 7", {1, 2, 3}, 7, "CreateOriginalDataForCheck: bad hunLength 7\n"},
        {"no number", {1, 2, 3}, 0, "CreateOriginalDataForCheck: bad hunLength 0\n"},
        {"decode 9 leaves no room", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1,
         "CreateOriginalDataForCheck: bad hunLength 1\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Fresh();
        fakes::SetHun(Bytes(c.hunLength, 0x42));
        EXPECT_EQ(Pss(pssText_, c.decode), -1);
        EXPECT_EQ(fakes::LogTexts(), (Lines{kGenericParamLine, c.line}));
        fakes::ClearLogs();
        EXPECT_EQ(Pkcs(pkcsText_, c.decode), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{c.line});
        EXPECT_EQ(fakes::DecryptCalls().size(), 1u) << "the PKCS check decrypts first";
        EXPECT_TRUE(fakes::HunReadCalls().empty());
        ExpectNothingLeft();
    }
}

TEST_F(CommandCheckTest, DeviceNumberBytesTheServiceLeavesUnwrittenAreZero)
{
    // The number's block is zero-filled before the service writes into it.
    fakes::ForceHunLength(4);
    fakes::SetHun({0xA1, 0xB2});
    const Bytes plaintext = {0x01, 0x02, 0x03, 0xA1, 0xB2, 0x00, 0x00, 0x00, 0x00};
    for (int run = 0; run < 8; ++run) { // fresh blocks, whatever the heap held before
        fakes::SetDecryptOutput(plaintext);
        EXPECT_EQ(Pkcs(pkcsText_), 0);
        EXPECT_EQ(Pss(Hex(MakeBlob(kWord, plaintext, kSignature))), 0);
    }
}

TEST_F(CommandCheckTest, DeviceNumberReadFailureIsLoggedWithItsCode)
{
    // Any code but 0 is a failure, a positive one too.
    for (int code : {-5, 1}) {
        SCOPED_TRACE(code);
        fakes::SetHunReadResult(code);
        const std::string line = "CreateOriginalDataForCheck: get hun by length fail, retHun " +
                                 std::to_string(code) + "\n";
        EXPECT_EQ(Pss(pssText_), -1);
        EXPECT_EQ(fakes::LogTexts().back(), line);
        EXPECT_EQ(Pkcs(pkcsText_), -1);
        EXPECT_EQ(fakes::LogTexts().back(), line);
        EXPECT_TRUE(fakes::PssCalls().empty());
        ExpectNothingLeft();
    }
}

TEST_F(CommandCheckTest, ArgumentRefusals)
{
    const Bytes tooLong(10, 1);
    const std::string pss = "CheckRsaValidityByPSS: parameter invalid, decodeLen is ";
    const std::string pkcs = "CheckRsaValidityByPKCS: ";
    // clang-format off
    const struct {
        const char *label;
        const char *text;
        const uint8_t *decode;
        uint32_t decodeLen;
        std::string pssLine, pkcsLine;
    } cases[] = {
        {"decodeLen 0", pkcsText_.data(), kDecode.data(), 0,
         pss + "0\n", pkcs + "decodeLen 0 is invalid\n"},
        {"decodeLen 10", pkcsText_.data(), tooLong.data(), 10,
         pss + "10\n", pkcs + "decodeLen 10 is invalid\n"},
        {"NULL text, decodeLen 0: the NULL test first", nullptr, kDecode.data(), 0,
         pss + "0\n", pkcs + "parameter invalid\n"},
        {"NULL decode", pkcsText_.data(), nullptr, 3, pss + "3\n", pkcs + "parameter invalid\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        EXPECT_EQ(CheckRsaValidityByPSS(c.text, 512, c.decode, c.decodeLen), -1);
        EXPECT_EQ(CheckRsaValidityByPKCS(c.text, 512, c.decode, c.decodeLen), -1);
        EXPECT_EQ(fakes::LogTexts(), (Lines{c.pssLine, c.pkcsLine}));
        EXPECT_EQ(fakes::ParamReads(), 0);
        EXPECT_TRUE(fakes::DecryptCalls().empty());
        EXPECT_EQ(fakes::HunLengthCalls(), 0);
        if (allocfault::Available()) {
            EXPECT_EQ(allocfault::Allocations(), 0) << "nothing converted";
        }
    }
}

TEST_F(CommandCheckTest, TextOfOneCharacterIsRefusedByEachChecksLengthTest)
{
    EXPECT_EQ(Pss("f"), -1);
    EXPECT_EQ(Pkcs("f"), -1);
    EXPECT_EQ(fakes::LogTexts(), (Lines{"ConvertTlvStrToBin: tlvInfo->bufLen is invalid zero\n",
                                        "GetRsaDecryptData: malloc len is invalid zero\n"}));
    EXPECT_EQ(fakes::ParamReads(), 0);
}

TEST_F(CommandCheckTest, PkcsAcceptsDecryptedPlaintext)
{
    EXPECT_EQ(Pkcs(pkcsText_ + "e"), 0) << "an odd last character is ignored";
    ASSERT_EQ(fakes::DecryptCalls().size(), 1u);
    const fakes::DecryptCall &call = fakes::DecryptCalls()[0];
    EXPECT_EQ(call.input, kRsaBlock);
    EXPECT_EQ(call.mode, 2u);
    EXPECT_EQ(call.outSize, 10u);
    EXPECT_EQ(call.outAtCall, Bytes(10, 0)) << "output zero-filled before the call";
    EXPECT_EQ(call.outLenAtCall, 0u);
    EXPECT_TRUE(fakes::Logs().empty());
    EXPECT_EQ(fakes::ParamReads(), 0) << "no command word";
    ExpectNothingLeft();
}

TEST_F(CommandCheckTest, PkcsComparesExactlyNineBytes)
{
    const Bytes firstEight(kPlaintext.begin(), kPlaintext.end() - 1);
    const Bytes lastEight(kPlaintext.begin() + 1, kPlaintext.end());
    const struct {
        const char *label;
        Bytes decode, hun, decrypted;
        int32_t result;
    } cases[] = {
        {"byte 9 is ignored", kDecode, kHun, Join(kPlaintext, {0xFF}), 0},
        {"byte 8 differs", kDecode, kHun, Join(firstEight, {0x01}), -1},
        {"byte 0 differs", kDecode, kHun, Join({0x00}, lastEight), -1},
        {"short data: unwritten bytes compare as zeros", {0x01}, {0x02}, {0x01, 0x02}, 0},
        {"too short: a plaintext byte is missing", {0x01}, {0x02}, {0x01}, -1},
        {"nothing written", {0x01}, {0x02}, {}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        fakes::SetHun(c.hun);
        fakes::SetDecryptOutput(c.decrypted);
        EXPECT_EQ(Pkcs(pkcsText_, c.decode), c.result);
        EXPECT_EQ(fakes::LogTexts(),
                  c.result == 0 ? Lines{}
                                : Lines{"CheckRsaValidityByPKCS: compare decode value fail\n"});
    }
}

TEST_F(CommandCheckTest, PkcsRefusalsBeforeTheComparison)
{
    fakes::SetDecryptResult(-7);
    EXPECT_EQ(Pkcs(pkcsText_), -1);
    EXPECT_EQ(fakes::LogTexts(),
              Lines{"GetRsaDecryptData: decrypt encrypted data fail, mallocLen 256\n"});
    EXPECT_EQ(fakes::HunLengthCalls(), 0) << "the number is read only after a decryption";
    ExpectNothingLeft();

    fakes::ClearLogs();
    EXPECT_EQ(Pkcs("12zz"), -1);
    EXPECT_EQ(fakes::LogTexts(),
              (Lines{"ConvertCharToBin: bad charValue z\n",
                     "ConvertStringToBin: get highByte 1 fail, idxNum 1\n",
                     "GetRsaDecryptData: convert rsa string to encrypted bin data fail\n"}));
    EXPECT_EQ(fakes::DecryptCalls().size(), 1u) << "only the first call reached the service";
    ExpectNothingLeft();
}

TEST_F(CommandCheckTest, HugeTextAllocatesNothingOfItsSize)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "allocation accounting needs the plain allocator";
    const std::string text(4000000, 'a');
    allocfault::FailAt(0);
    EXPECT_EQ(Pss(text), -1);
    EXPECT_EQ(Pkcs(text), -1);
    EXPECT_LE(allocfault::LargestRequest(), 24576u);
    EXPECT_EQ(allocfault::Outstanding(), 0);
    const std::string conversion =
        "ConvertStringToBin: parameter invalid, numLen 2000000, strLen 4000000\n";
    EXPECT_EQ(fakes::LogTexts(),
              (Lines{conversion, conversion,
                     "GetRsaDecryptData: convert rsa string to encrypted bin data fail\n"}));
    EXPECT_TRUE(fakes::DecryptCalls().empty());
}

TEST_F(CommandCheckTest, LargestTextIsStillConverted)
{
    const std::string text(2 * 24576, 'a');
    fakes::SetDecryptResult(-1);
    EXPECT_EQ(Pkcs(text), -1);
    ASSERT_EQ(fakes::DecryptCalls().size(), 1u);
    EXPECT_EQ(fakes::DecryptCalls()[0].input, Bytes(24576, 0xAA));
}

TEST_F(CommandCheckTest, EveryAllocationFailureReleasesWhatWasTaken)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    // PSS: the blob, the number, three element copies, the signed data. PKCS: the RSA block,
    // the number.
    const char *pssLines[] = {"ConvertTlvStrToBin: malloc buf fail, bufLen = 286\n",
                              "CreateOriginalDataForCheck:  malloc fail, hunLength 4\n",
                              "ParseTlvInfoForInfo: malloc buff error\n",
                              "ParseTlvInfoForInfo: malloc buff error\n",
                              "ParseTlvInfoForInfo: malloc buff error\n",
                              "GetTlvOriginalData: malloc orignal buf fail\n"};
    const char *pkcsLines[] = {"GetRsaDecryptData: malloc fail, mallocLen 256\n",
                               "CreateOriginalDataForCheck:  malloc fail, hunLength 4\n"};
    for (int nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE(nth);
        fakes::ClearLogs();
        allocfault::FailAt(nth);
        EXPECT_EQ(Pss(pssText_), -1);
        ASSERT_FALSE(fakes::Logs().empty());
        EXPECT_EQ(fakes::LogTexts().back(), pssLines[nth - 1]);
        EXPECT_EQ(allocfault::Outstanding(), 0);
    }
    for (int nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(nth);
        fakes::ClearLogs();
        allocfault::FailAt(nth);
        EXPECT_EQ(Pkcs(pkcsText_), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{pkcsLines[nth - 1]});
        EXPECT_EQ(allocfault::Outstanding(), 0);
    }
    allocfault::FailAt(7);
    EXPECT_EQ(Pss(pssText_), 0);
    EXPECT_EQ(allocfault::Allocations(), 6);
    allocfault::FailAt(3);
    EXPECT_EQ(Pkcs(pkcsText_), 0);
    EXPECT_EQ(allocfault::Allocations(), 2);
}

TEST_F(CommandCheckTest, CopyFailuresOfThePlaintextAreLoggedWithTheirCode)
{
    const struct {
        int nth;
        std::string line;
    } cases[] = {{1, "CreateOriginalDataForCheck: decode memcpy_s fail, rc: 34\n"},
                 {2, "CreateOriginalDataForCheck: psn memcpy_s fail, rc: 34\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nth);
        Fresh();
        fakes::FailBoundsCall(fakes::BoundsFn::MemcpyS, c.nth, 34);
        EXPECT_EQ(Pkcs(pkcsText_), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{c.line});
        ExpectNothingLeft();
    }
}

} // namespace
