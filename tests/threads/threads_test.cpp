// Many threads calling every function that keeps no state at once: conversions, the signed
// blob and the command checks, probes, files in paths of their own, the utilities and the
// record reads. It runs against the real host stand-ins in a sim state directory that the
// tool lays out and signs for; under ThreadSanitizer (preset tsan) no report may come, and in
// every build each call must still give its single-threaded answer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "prodline.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 8;
constexpr int kRounds = 25;
const Bytes kDecode = {0x01, 0x02, 0x03};

// Runs the tool with the sim state of the test; true when it succeeded, its stdout in *out.
bool Tool(const std::string &args, std::string *out = nullptr)
{
    FILE *pipe = popen((std::string(PRODLINE_TOOL) + " " + args + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return false;
    std::string text;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        text.append(chunk, n);
    if (out != nullptr)
        *out = text;
    return pclose(pipe) == 0;
}

// The value of "key=value" in the tool's output.
std::string Value(const std::string &out, const std::string &key)
{
    size_t at = out.find(key + "=");
    if (at == std::string::npos)
        return "";
    size_t start = at + key.size() + 1;
    return out.substr(start, out.find('\n', start) - start);
}

// What one thread got wrong, at most a few of its failures.
struct Mistakes {
    int count = 0;
    std::string first;
    void Check(bool ok, const std::string &what)
    {
        if (ok)
            return;
        if (count++ == 0)
            first = what;
    }
};

class ThreadsTest : public ProdlineTest {
protected:
    static void SetUpTestSuite()
    {
        sim_ = new testenv::TempDir;
        setenv("PRODLINE_SIM_DIR", (*sim_ / "sim").c_str(), 1);
        setenv("PRODLINE_SIM_LOG", "off", 1);
        // The proofs' journal is the test's own, not the one in the user's home.
        setenv("PRODLINE_JOURNAL", ("sqlite:" + (*sim_ / "journal.sqlite")).c_str(), 1);
        std::string pss, pkcs;
        bool ready = Tool("sim init") && Tool("pretest set 0 PASS") && Tool("flag set BTLV abc") &&
                     Tool("sim record write 5 c0ffee") && Tool("sign pss 010203", &pss) &&
                     Tool("sign pkcs 010203", &pkcs);
        pssProof_ = new std::string(ready ? Value(pss, "proof") : "");
        pkcsProof_ = new std::string(ready ? Value(pkcs, "proof") : "");
    }
    static void TearDownTestSuite()
    {
        delete pssProof_;
        delete pkcsProof_;
        delete sim_;
        unsetenv("PRODLINE_SIM_DIR");
        unsetenv("PRODLINE_SIM_LOG");
        unsetenv("PRODLINE_JOURNAL");
    }

    static testenv::TempDir *sim_;
    static std::string *pssProof_;
    static std::string *pkcsProof_;
};

testenv::TempDir *ThreadsTest::sim_;
std::string *ThreadsTest::pssProof_;
std::string *ThreadsTest::pkcsProof_;

// The answers that do not depend on the round, taken on one thread before the others start.
struct Baseline {
    int32_t platform, factory, updater, wifiOnly, modemRemoved;
};

void Conversions(unsigned seed, Mistakes *m)
{
    Bytes bytes(40);
    for (uint8_t &b : bytes)
        b = uint8_t(seed = seed * 1103515245u + 12345u);
    std::string packed(2 * bytes.size(), '\0');
    Bytes back(bytes.size());
    m->Check(ConvertBinToString(bytes.data(), uint32_t(bytes.size()), packed.data(),
                                uint32_t(packed.size())) == 0 &&
                 ConvertStringToBin(packed.data(), uint32_t(packed.size()), back.data(),
                                    uint32_t(back.size())) == 0 &&
                 back == bytes,
             "packed hex round trip");
    std::string spaced(3 * bytes.size() + 1, '\0');
    uint32_t count =
        HexToString(bytes.data(), spaced.data(), uint32_t(bytes.size()), uint32_t(spaced.size()));
    Bytes spacedBack(bytes.size());
    m->Check(count == 3 * bytes.size() - 1 &&
                 StringToHex(spaced.data(), spacedBack.data(), count,
                             uint32_t(spacedBack.size())) == bytes.size() &&
                 spacedBack == bytes,
             "spaced hex round trip");
}

void SignedCommands(const std::string &pss, const std::string &pkcs, Mistakes *m)
{
    TlvInfo blob = {nullptr, 0};
    m->Check(ConvertTlvStrToBin(pss.data(), uint32_t(pss.size()), &blob) == 0, "blob text");
    if (blob.buf != nullptr) {
        TlvElement array[3] = {};
        m->Check(ParseTlvInfoToArray(&blob, array, 3) == 0 && array[0].len == 9 &&
                     std::memcmp(array[0].value, "MMIAUTOV1", 9) == 0,
                 "blob parse");
        if (array[1].value != nullptr) {
            Bytes word(array[0].value, array[0].value + array[0].len);
            Bytes plain(array[1].value, array[1].value + array[1].len);
            TlvInfo wordInfo = {word.data(), uint32_t(word.size())};
            TlvInfo plainInfo = {plain.data(), uint32_t(plain.size())};
            m->Check(ParseAndCheckTlvDataVaild(&blob, &wordInfo, &plainInfo, 0, 2) == 0,
                     "blob check");
        }
        FreeBuffForTlvInfo(array, 3);
        std::free(blob.buf);
    }
    const uint8_t *decode = kDecode.data();
    const uint32_t decodeLen = uint32_t(kDecode.size());
    m->Check(CheckRsaValidity("^MMIAUTOV1", pss.data(), uint32_t(pss.size()), decode, decodeLen) ==
                 0,
             "PSS proof accepted");
    std::string spoilt = pss;
    spoilt[spoilt.size() - 1] = spoilt.back() == '0' ? '1' : '0';
    m->Check(CheckRsaValidity("^MMIAUTOV1", spoilt.data(), uint32_t(spoilt.size()), decode,
                              decodeLen) == -1,
             "spoilt PSS proof refused");
    m->Check(
        CheckRsaValidity("^MMIAUTORUN", pkcs.data(), uint32_t(pkcs.size()), decode, decodeLen) == 0,
        "PKCS proof accepted");
    const uint8_t otherDecode[] = {0x01, 0x02, 0x04};
    m->Check(CheckRsaValidityByPKCS(pkcs.data(), uint32_t(pkcs.size()), otherDecode, 3) == -1,
             "PKCS proof for other decode bytes refused");
}

void Probes(const Baseline &base, Mistakes *m)
{
    m->Check(GetCurrentPlatformInfo() == base.platform && IsFactoryRunningMode() == base.factory &&
                 IsUpdaterMode() == base.updater && IsWiFiOnlyProduct() == base.wifiOnly &&
                 IsPgSocModemRemove() == base.modemRemoved,
             "probe answers");
}

void Files(const std::string &dir, int round, Mistakes *m)
{
    m->Check(CreateDir(dir.c_str()) == 0 && IsDirExist(dir.c_str()) == 1, "directory");
    const std::string path = dir + "/file";
    const std::string content = "round " + std::to_string(round);
    m->Check(WriteFile(path.c_str(), reinterpret_cast<const uint8_t *>(content.data()),
                       uint32_t(content.size())) == 0,
             "file written");
    uint32_t len = 0;
    uint8_t *read = ReadFile(path.c_str(), &len);
    m->Check(read != nullptr && std::string(reinterpret_cast<char *>(read), len) == content,
             "file read back");
    std::free(read);
    m->Check(WritePort(path.c_str(), "R") == 0, "port written");
    uint8_t head[2] = {0, 0};
    m->Check(ReadPort(path.c_str(), head, 2) == 0 && head[0] == 'R' && head[1] == 'o',
             "port read back");
}

void Utilities(unsigned key, Mistakes *m)
{
    static const uint32_t table[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29};
    const uint32_t index = key % 10;
    m->Check(BinarySearchValue(table[index], table, 10, sizeof table[0]) == int32_t(index),
             "search");
    char trimmed[16] = {0};
    m->Check(HalTrimBuff(" a\tb c\n", trimmed, 8) == trimmed && std::strcmp(trimmed, "abc") == 0,
             "trim");
    SleepMsec(1);
    uint8_t random[16] = {0};
    m->Check(FacGetRandom(random, sizeof random) == 1, "random");
}

void RecordReads(Mistakes *m)
{
    uint8_t record[3] = {0};
    m->Check(HalOeminfoRead(5, 3, record) == 0 && record[0] == 0xC0 && record[2] == 0xEE,
             "record read");
    char pretest[16] = {0};
    m->Check(GetPreTestResultInfo(0, pretest, sizeof pretest) == 0 &&
                 std::strcmp(pretest, "PASS") == 0,
             "pre-test flag read");
    uint8_t slot[8] = {0};
    m->Check(GetMultipleOeminfoID210(0, slot, sizeof slot) == 0 && std::memcmp(slot, "abc", 4) == 0,
             "slot read");
}

TEST_F(ThreadsTest, StatelessFunctionsGiveTheirAnswersFromManyThreadsAtOnce)
{
    ASSERT_FALSE(pssProof_->empty()) << "the tool could not lay out the sim state and sign";
    ASSERT_FALSE(pkcsProof_->empty());
    const Baseline base = {GetCurrentPlatformInfo(), IsFactoryRunningMode(), IsUpdaterMode(),
                           IsWiFiOnlyProduct(), IsPgSocModemRemove()};
    EXPECT_EQ(base.platform, 0) << "sim init lays out a platform that is not Qualcomm";

    std::vector<Mistakes> mistakes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string dir = *sim_ / ("thread" + std::to_string(t));
            for (int round = 0; round < kRounds; ++round) {
                Conversions(unsigned(t * kRounds + round), &mistakes[t]);
                SignedCommands(*pssProof_, *pkcsProof_, &mistakes[t]);
                Probes(base, &mistakes[t]);
                Files(dir, round, &mistakes[t]);
                Utilities(unsigned(t + round), &mistakes[t]);
                RecordReads(&mistakes[t]);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(mistakes[t].count, 0) << "first: " << mistakes[t].first;
    }
}

} // namespace
