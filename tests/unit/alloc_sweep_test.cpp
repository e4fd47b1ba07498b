// Every exported function that allocates, run with its first, second, ... allocation failing
// until a run completes without a failure: each failed run gives the function's failure value
// with the allocating step's line last, leaves nothing allocated and leaves the caller's
// outputs as they must be after a failure; the run that completes succeeds and has taken
// exactly one allocation per step listed.
#include <cstdlib>
#include <functional>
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
using testblob::MakeBlob;
using testblob::Text;

const Bytes kWord = Text("MMIAUTOV1");
const Bytes kDecode = {0x01, 0x02, 0x03};
const uint32_t kDecodeLen = uint32_t(kDecode.size());
const Bytes kHun = {0xA1, 0xB2, 0xC3, 0xD4};
const Bytes kPlaintext = {0x01, 0x02, 0x03, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00};
const Bytes kBlob = MakeBlob(kWord, kPlaintext, Bytes(64, 0x5C));
const std::string kPssText = Hex(kBlob);
const std::string kPkcsText = Hex(Bytes(128, 0x7B));

const std::string kElementLine = "ParseTlvInfoForInfo: malloc buff error\n";
const std::string kSignedDataLine = "GetTlvOriginalData: malloc orignal buf fail\n";
const std::string kHunLine = "CreateOriginalDataForCheck:  malloc fail, hunLength 4\n";
const Lines kParseLines = {kElementLine, kElementLine, kElementLine};
const Lines kCheckLines = {kElementLine, kElementLine, kElementLine, kSignedDataLine};
const std::string kBlobLine =
    "ConvertTlvStrToBin: malloc buf fail, bufLen = " + std::to_string(kBlob.size()) + "\n";
const Lines kPssLines = {kBlobLine,    kHunLine,     kElementLine,
                         kElementLine, kElementLine, kSignedDataLine};
const Lines kPkcsLines = {"GetRsaDecryptData: malloc fail, mallocLen 128\n", kHunLine};

struct SweepCase {
    const char *name;
    Lines mallocLines; // the line of the step behind each allocation, in the order taken
    // One call: checks the caller's outputs for the outcome, releases what a success handed
    // out, and tells whether the call succeeded.
    std::function<bool()> call;
};

uint32_t Len(const std::string &text) { return uint32_t(text.size()); }

// A call whose only output is its status, which is 0 or -1.
std::function<bool()> Status(std::function<int32_t()> call)
{
    return [call] {
        int32_t ret = call();
        EXPECT_TRUE(ret == 0 || ret == -1) << ret;
        return ret == 0;
    };
}

class AllocSweepTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        fakes::SetHun(kHun);
        fakes::SetDecryptOutput(kPlaintext);
    }

    // Runs c with allocation 1, 2, ... failing until a run takes no more than it was allowed.
    void Sweep(const SweepCase &c)
    {
        SCOPED_TRACE(c.name);
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
            fakes::ClearLogs();
            allocfault::FailAt(nth);
            bool succeeded = c.call();
            EXPECT_EQ(allocfault::Outstanding(), 0);
            if (allocfault::Allocations() < nth) {
                EXPECT_TRUE(succeeded);
                EXPECT_EQ(size_t(nth - 1), c.mallocLines.size()) << "allocations of a whole run";
                return;
            }
            EXPECT_FALSE(succeeded);
            ASSERT_LE(size_t(nth), c.mallocLines.size()) << "more allocations than steps";
            ASSERT_FALSE(fakes::Logs().empty());
            EXPECT_EQ(fakes::LogTexts().back(), c.mallocLines[nth - 1]);
        }
    }

    testenv::TempDir dir_;
};

TEST_F(AllocSweepTest, EveryAllocationFailureIsReportedAndReleasesEverything)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    const std::string file = dir_.Write("five", "12345");
    const SweepCase cases[] = {
        {"ReadFile",
         {"ReadFile: buffer malloc fail\n"},
         [&] {
             uint32_t len = 77;
             uint8_t *buf = ReadFile(file.c_str(), &len);
             if (buf == nullptr) {
                 EXPECT_EQ(len, 77u) << "the length is written only on success";
                 return false;
             }
             EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 6), std::string("12345\0", 6));
             EXPECT_EQ(len, 5u);
             std::free(buf);
             return true;
         }},
        {"ConvertTlvStrToBin",
         {kBlobLine},
         [] {
             TlvInfo info = {nullptr, 0};
             int32_t ret = ConvertTlvStrToBin(kPssText.data(), Len(kPssText), &info);
             EXPECT_EQ(info.bufLen, kBlob.size()) << "the length is set before any test";
             if (ret != 0) {
                 EXPECT_EQ(ret, -1);
                 EXPECT_EQ(info.buf, nullptr);
                 return false;
             }
             EXPECT_EQ(Bytes(info.buf, info.buf + info.bufLen), kBlob);
             std::free(info.buf);
             return true;
         }},
        {"ParseTlvInfoToArray", kParseLines,
         [] {
             Bytes blob = kBlob;
             TlvInfo info = {blob.data(), uint32_t(blob.size())};
             TlvElement array[3] = {};
             int32_t ret = ParseTlvInfoToArray(&info, array, 3);
             EXPECT_EQ(blob, kBlob);
             if (ret != 0) {
                 EXPECT_EQ(ret, -1);
                 for (const TlvElement &e : array)
                     EXPECT_EQ(e.value, nullptr);
                 return false;
             }
             FreeBuffForTlvInfo(array, 3);
             return true;
         }},
        {"ParseAndCheckTlvDataVaild", kCheckLines,
         [] {
             Bytes blob = kBlob, word = kWord, plaintext = kPlaintext;
             TlvInfo info = {blob.data(), uint32_t(blob.size())};
             TlvInfo wordInfo = {word.data(), uint32_t(word.size())};
             TlvInfo plainInfo = {plaintext.data(), uint32_t(plaintext.size())};
             size_t asked = fakes::PssCalls().size();
             int32_t ret = ParseAndCheckTlvDataVaild(&info, &wordInfo, &plainInfo, 0, 2);
             EXPECT_EQ(fakes::PssCalls().size(), asked + (ret == 0 ? 1 : 0))
                 << "the service is asked only when nothing failed before it";
             EXPECT_TRUE(ret == 0 || ret == -1);
             return ret == 0;
         }},
        {"CheckRsaValidityByPSS", kPssLines, Status([] {
             return CheckRsaValidityByPSS(kPssText.data(), Len(kPssText), kDecode.data(),
                                          kDecodeLen);
         })},
        {"CheckRsaValidityByPKCS", kPkcsLines, Status([] {
             return CheckRsaValidityByPKCS(kPkcsText.data(), Len(kPkcsText), kDecode.data(),
                                           kDecodeLen);
         })},
        {"CheckRsaValidity ^MMIAUTOV1", kPssLines, Status([] {
             return CheckRsaValidity("^MMIAUTOV1", kPssText.data(), Len(kPssText), kDecode.data(),
                                     kDecodeLen);
         })},
        {"CheckRsaValidity ^UTAPKAUTORUN", kPkcsLines, Status([] {
             return CheckRsaValidity("^UTAPKAUTORUN", kPkcsText.data(), Len(kPkcsText),
                                     kDecode.data(), kDecodeLen);
         })},
    };
    for (const SweepCase &c : cases)
        Sweep(c);
}

} // namespace
