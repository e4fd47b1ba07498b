// The library's own calls bind inside it: with every exported name also defined outside it,
// by the program or by a preloaded library (impostors.c), with wrong answers, each of the
// library's functions still gives its right result and no impostor runs. The library's
// functions are reached by looking them up in the library itself.
#include <dlfcn.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf_reader.h"
#include "fake_oeminfo.h"
#include "fake_security.h"
#include "prodline.h"
#include "signed_blob.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testblob::Hex;
using testblob::MakeBlob;
using testblob::Text;

const Bytes kWord = Text("MMIAUTOV1");
const Bytes kDecode = {0x01, 0x02, 0x03};
const Bytes kHun = {0xA1, 0xB2, 0xC3, 0xD4};
const Bytes kPlaintext = {0x01, 0x02, 0x03, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00};
const Bytes kSignature(256, 0x5C);

void *Library()
{
    static void *library = dlopen(PRODLINE_LIBRARY, RTLD_NOW);
    return library;
}

template <typename Fn> Fn *Real(const char *name)
{
    return reinterpret_cast<Fn *>(dlsym(Library(), name));
}

// The library's own definition of an exported function.
#define REAL(name) Real<decltype(name)>(#name)

template <typename Fn> Fn *Impostors(const char *name)
{
    return reinterpret_cast<Fn *>(dlsym(RTLD_DEFAULT, name));
}

class BindTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        ASSERT_NE(Library(), nullptr) << dlerror();
        calls_ = Impostors<int()>("ProdlineImpostorCalls");
        last_ = Impostors<const char *()>("ProdlineImpostorLast");
        ASSERT_NE(calls_, nullptr) << "the impostors are not loaded";
        ASSERT_NE(last_, nullptr);
        callsAtStart_ = calls_();
        fakes::SetParam("ro.hardware", "generic");
        fakes::SetHun(kHun);
    }

    void TearDown() override
    {
        if (calls_ != nullptr) {
            EXPECT_EQ(calls_(), callsAtStart_) << "the library called the impostor " << last_();
        }
        ProdlineTest::TearDown();
    }

    int (*calls_)() = nullptr;
    const char *(*last_)() = nullptr;
    int callsAtStart_ = 0;
};

// The premise: outside the library every exported name is the impostor's.
TEST_F(BindTest, EveryExportedNameIsTakenOutsideTheLibrary)
{
    auto file = elf::File::Load(PRODLINE_LIBRARY);
    ASSERT_TRUE(file.has_value());
    int exported = 0;
    for (const elf::Symbol &sym : file->DynamicSymbols()) {
        if (!sym.defined || sym.absolute || sym.binding != STB_GLOBAL)
            continue;
        SCOPED_TRACE(sym.name);
        ++exported;
        void *own = dlsym(Library(), sym.name.c_str());
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, dlsym(RTLD_DEFAULT, sym.name.c_str()));
    }
    EXPECT_GT(exported, 0);
}

TEST_F(BindTest, SignedCommandChecksRefuseABogusProof)
{
    const std::string proof = Hex(MakeBlob(kWord, kPlaintext, kSignature));
    const std::string otherWord = Hex(MakeBlob(Text("MMIAUTOV2"), kPlaintext, kSignature));
    const std::string rsaBlock = Hex(Bytes(256, 0x7B));
    const struct {
        const char *label;
        const char *cmdName;
        const std::string &text;
        Bytes decrypted; // what the security service decrypts the RSA block to
        int32_t expected;
    } rows[] = {
        {"signed blob", "^MMIAUTOV1", proof, {}, 0},
        {"no blob", "^MMIAUTOV1", "00", {}, -1},
        {"blob over another word", "^MMIAUTOV1", otherWord, {}, -1},
        {"RSA block of the plaintext", "^MMIAUTORUN", rsaBlock, kPlaintext, 0},
        {"RSA block of another plaintext", "^UTAPKAUTORUN", rsaBlock, Bytes(9, 0x01), -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        fakes::SetDecryptOutput(row.decrypted);
        EXPECT_EQ(REAL(CheckRsaValidity)(row.cmdName, row.text.data(), uint32_t(row.text.size()),
                                         kDecode.data(), uint32_t(kDecode.size())),
                  row.expected);
        auto *check =
            row.decrypted.empty() ? REAL(CheckRsaValidityByPSS) : REAL(CheckRsaValidityByPKCS);
        EXPECT_EQ(check(row.text.data(), uint32_t(row.text.size()), kDecode.data(),
                        uint32_t(kDecode.size())),
                  row.expected);
    }
    // The accepted blob reached the security service as decoded: the word, then the plaintext.
    ASSERT_FALSE(fakes::PssCalls().empty());
    Bytes signedData = kWord;
    signedData.insert(signedData.end(), kPlaintext.begin(), kPlaintext.end());
    EXPECT_EQ(fakes::PssCalls().front().data, signedData);
    EXPECT_EQ(fakes::PssCalls().front().signature, kSignature);
}

TEST_F(BindTest, TlvResultsAreRight)
{
    const Bytes blob = MakeBlob(kWord, kPlaintext, kSignature);
    const std::string text = Hex(blob);
    TlvInfo decoded{};
    ASSERT_EQ(REAL(ConvertTlvStrToBin)(text.data(), uint32_t(text.size()), &decoded), 0);
    EXPECT_EQ(Bytes(decoded.buf, decoded.buf + decoded.bufLen), blob);

    TlvElement elements[3] = {};
    ASSERT_EQ(REAL(ParseTlvInfoToArray)(&decoded, elements, 3), 0);
    const Bytes *values[] = {&kWord, &kPlaintext, &kSignature};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TlvElement e;
        std::memcpy(&e, &elements[i], sizeof e); // packed: no reference to its fields
        EXPECT_EQ(e.type, i + 1);
        ASSERT_EQ(e.len, values[i]->size());
        EXPECT_EQ(Bytes(e.value, e.value + e.len), *values[i]);
    }
    REAL(FreeBuffForTlvInfo)(elements, 3);
    for (const TlvElement &e : elements)
        EXPECT_EQ(e.value, nullptr);

    const Bytes other = Text("MMIAUTOV2");
    TlvInfo word{const_cast<uint8_t *>(kWord.data()), uint32_t(kWord.size())};
    TlvInfo otherWord{const_cast<uint8_t *>(other.data()), uint32_t(other.size())};
    TlvInfo plaintext{const_cast<uint8_t *>(kPlaintext.data()), uint32_t(kPlaintext.size())};
    EXPECT_EQ(REAL(ParseAndCheckTlvDataVaild)(&decoded, &word, &plaintext, 0, 2), 0);
    EXPECT_EQ(REAL(ParseAndCheckTlvDataVaild)(&decoded, &otherWord, &plaintext, 0, 2), -1);
    std::free(decoded.buf);
}

TEST_F(BindTest, HexResultsAreRight)
{
    const Bytes bytes = {0x12, 0xAB, 0xF0};
    char packed[6];
    ASSERT_EQ(REAL(ConvertBinToString)(bytes.data(), 3, packed, sizeof packed), 0);
    EXPECT_EQ(std::string(packed, sizeof packed), "12abf0");
    Bytes back(3);
    ASSERT_EQ(REAL(ConvertStringToBin)("12ABf0", 6, back.data(), 3), 0);
    EXPECT_EQ(back, bytes);

    char spaced[10] = {};
    EXPECT_EQ(REAL(HexToString)(bytes.data(), spaced, 3, sizeof spaced), 8u);
    EXPECT_STREQ(spaced, "12 AB F0 ");
    Bytes fromSpaced(3);
    EXPECT_EQ(REAL(StringToHex)("12 AB F0 ", fromSpaced.data(), 9, 3), 3u);
    EXPECT_EQ(fromSpaced, bytes);
}

TEST_F(BindTest, FileDeviceAndUtilityResultsAreRight)
{
    testenv::TempDir dir;
    const std::string file = dir / "file";
    const uint8_t content[] = {'a', 'b', 'c'};
    ASSERT_EQ(REAL(WriteFile)(file.c_str(), content, 3), 0);
    uint32_t len = 0;
    uint8_t *read = REAL(ReadFile)(file.c_str(), &len);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(read), len), "abc");
    std::free(read);
    EXPECT_EQ(REAL(IsDirExist)(dir.path().c_str()), 1);
    EXPECT_EQ(REAL(CreateDir)((dir / "made").c_str()), 0);
    EXPECT_EQ(REAL(IsDirExist)((dir / "made").c_str()), 1);

    EXPECT_EQ(REAL(WritePort)(file.c_str(), "xy"), 0);
    uint8_t port[3] = {};
    EXPECT_EQ(REAL(ReadPort)(file.c_str(), port, 3), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(port), 3), "xyc");

    // The fixed device paths, mapped into a root of their own.
    testenv::TempDir root;
    root.Write("sys/class/gpio/export", "");
    root.Write("sys/class/gpio/unexport", "");
    root.Write("sys/class/gpio/gpio17/value", "1\n");
    root.Write("dev/random", "0123456789abcdef");
    interpose::SetRoot(root.path());
    EXPECT_EQ(REAL(GetPinValFunc)(17), 1);
    uint8_t random[16] = {};
    EXPECT_EQ(REAL(FacGetRandom)(random, 16), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(random), 16), "0123456789abcdef");
    EXPECT_EQ(REAL(GetCurrentPlatformInfo)(), 0);
    EXPECT_EQ(REAL(IsFactoryRunningMode)(), 0);
    EXPECT_EQ(REAL(IsUpdaterMode)(), 0);
    EXPECT_EQ(REAL(IsWiFiOnlyProduct)(), 0);
    EXPECT_EQ(REAL(IsPgSocModemRemove)(), 0);
    interpose::SetRoot("");

    const uint32_t table[] = {1, 5, 9};
    EXPECT_EQ(REAL(BinarySearchValue)(9, table, 3, sizeof table[0]), 2);
    char trimmed[4] = {};
    EXPECT_EQ(REAL(HalTrimBuff)(" a\tb", trimmed, 3), trimmed);
    EXPECT_STREQ(trimmed, "ab");
    REAL(SleepMsec)(1);
}

TEST_F(BindTest, RecordResultsAreRight)
{
    fakes::SetOeminfoRecord(7, 1, {'r', 'e', 'c'});
    uint8_t record[3] = {};
    EXPECT_EQ(REAL(HalOeminfoRead)(7, 3, record), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record), 3), "rec");

    const char pass[8] = {'P', 'A', 'S', 'S'};
    EXPECT_EQ(REAL(SetPreTestResultInfo)(8, pass, 8), 0);
    char flag[9] = {'x'};
    EXPECT_EQ(REAL(GetPreTestResultInfo)(8, flag, 9), 0);
    EXPECT_STREQ(flag, "PASS");

    const uint8_t slot[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(REAL(SetMultipleOeminfoID210)(3, slot, 8), 0);
    uint8_t got[8] = {};
    EXPECT_EQ(REAL(GetMultipleOeminfoID210)(3, got, 8), 0);
    EXPECT_EQ(Bytes(got, got + 8), Bytes(slot, slot + 8));
}

} // namespace
