// The station's parts on their own: the PKCS#11 URI as a key's name, the PIN kept out of core
// files, the blob as the library's parser reads it, the progress line's text, and the batch
// over keys that sign slowly or cannot be opened on every thread.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "station/keys/pkcs11_uri.h"
#include "station/keys/station_pin.h"
#include "prodline.h"
#include "station/sign_batch.h"
#include "station/sign_progress.h"
#include "station/sign_proof.h"

namespace tool {
namespace {

struct UriCase {
    const char *text;
    const char *problem; // a part of the reason, or "" when the URI is taken
};

TEST(Pkcs11Uri, TakesOrRefuses)
{
    const UriCase cases[] = {
        {"pkcs11:", ""},
        {"pkcs11:token=station;object=cmd-key", ""},
        {"PKCS11:token=station", ""},
        {"Pkcs11:object=k", ""},
        {"pkcs11x:object=k", "not a pkcs11: URI"},
        {"pkcs1:object=k", "not a pkcs11: URI"},
        {"pkcs11:object=cmd%00key", "a zero byte (%00) in the value of 'object'"},
        {"pkcs11:token=%00", "a zero byte (%00) in the value of 'token'"},
        {"pkcs11:id=%01%00", "a zero byte (%00) in the value of 'id'"},
        {"pkcs11:object=k?module-path=/m.so%00.x",
         "a zero byte (%00) in the value of 'module-path'"},
        {"pkcs11:object=k?pin-source=/run/pin%00",
         "a zero byte (%00) in the value of 'pin-source'"},
        {"pkcs11:type=%1b[2J", "type='\\x1b[2J': the station signs with a private key"},
        {"pkcs11:type=private;slot-id=3", ""},
        {"pkcs11:object=k?module-path=/m.so&pin-source=file:///run/pin", ""},
        {"file:///key.pem", "not a pkcs11: URI"},
        {"pkcs11:token=a;token=b", "'token' appears twice"},
        {"pkcs11:id=%01;id=%02", "'id' appears twice"},
        {"pkcs11:;", "an empty attribute"},
        {"pkcs11:object=k;", "an empty attribute"},
        {"pkcs11:=k", "an attribute without a name"},
        {"pkcs11:object", "an attribute without '='"},
        {"pkcs11:object=k?pin-value", "an attribute without '='"},
        {"pkcs11:object=%4", "broken %-escape in the value of 'object'"},
        {"pkcs11:object=%zz", "broken %-escape in the value of 'object'"},
        {"pkcs11:type=public", "the station signs with a private key"},
        {"pkcs11:slot-id=-1", "slot-id must be a decimal number"},
        {"pkcs11:slot-id=", "slot-id must be a decimal number"},
        {"pkcs11:slot-id=99999999999999999999999", "slot-id is out of range"},
        {"pkcs11:x-vendor=1", "the attribute 'x-vendor' is not supported"},
        {"pkcs11:x\x01y=1", "the attribute 'x\\x01y' is not supported"},
        {"pkcs11:object=k?module-name=softhsm2", "'module-name' is not supported"},
        {"pkcs11:object=k?module-path=", "module-path is empty"},
        {"pkcs11:object=k?pin-source=%7C/bin/cat", "pin-source must name a local file"},
        {"pkcs11:object=k?pin-source=file://host/pin", "pin-source must name a local file"},
        {"pkcs11:object=k?pin-source=https:/pin", "pin-source must name a local file"},
        {"pkcs11:object=k?pin-source=file:", "pin-source must name a local file"},
        {"pkcs11:object=k?pin-value=31415", "a PIN in the URI is never taken"},
    };
    for (const UriCase &c : cases) {
        SCOPED_TRACE(c.text);
        Pkcs11Uri uri;
        std::string problem = ParsePkcs11Uri(c.text, &uri);
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(Pkcs11Uri, DecodesItsValues)
{
    Pkcs11Uri uri;
    ASSERT_EQ(ParsePkcs11Uri("pkcs11:token=Line%203;manufacturer=ACME;serial=00a1;model=X;"
                             "slot-id=42;object=cmd%3bkey;id=%01%FF?module-path=/usr/lib/m.so&"
                             "pin-source=file:run/pin",
                             &uri),
              "");
    EXPECT_EQ(uri.token.value_or(""), "Line 3");
    EXPECT_EQ(uri.manufacturer.value_or(""), "ACME");
    EXPECT_EQ(uri.serial.value_or(""), "00a1");
    EXPECT_EQ(uri.model.value_or(""), "X");
    EXPECT_EQ(uri.slotId.value_or(0), 42u);
    EXPECT_EQ(uri.object.value_or(""), "cmd;key");
    EXPECT_EQ(uri.id.value_or(std::vector<uint8_t>()), (std::vector<uint8_t>{0x01, 0xFF}));
    EXPECT_EQ(uri.modulePath.value_or(""), "/usr/lib/m.so");
    EXPECT_EQ(uri.pinSource.value_or(""), "run/pin");
    ASSERT_EQ(ParsePkcs11Uri("pkcs11:?pin-source=file:///run/pin", &uri), "");
    EXPECT_EQ(uri.pinSource.value_or(""), "/run/pin");
    ASSERT_EQ(ParsePkcs11Uri("pkcs11:?pin-source=/run/pin", &uri), "");
    EXPECT_EQ(uri.pinSource.value_or(""), "/run/pin");
    EXPECT_FALSE(uri.token.has_value()) << "a parse starts afresh";
}

TEST(Pkcs11Uri, NeverQuotesAValue)
{
    for (const char *text :
         {"pkcs11:object=k?pin-value=31415", "pkcs11:object=k?pin-value=314%1",
          "pkcs11:object=k?=31415", "pkcs11:object=k?pin-value=31415&x=1",
          "pkcs11:object=k?pin-value 31415", "pkcs11:object=k;pin-value 31415"}) {
        Pkcs11Uri uri;
        std::string problem = ParsePkcs11Uri(text, &uri);
        EXPECT_NE(problem, "") << text;
        EXPECT_EQ(problem.find("314"), std::string::npos) << problem;
    }
}

// Whatever the source, a process that reads a PIN is not dumpable from then on; one that reads
// none stays as it was.
TEST(Pin, NeverReachesACoreFile)
{
    char path[] = "/tmp/prodline-pin-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "31415926\n";
    unsetenv(kPinEnv);
    struct Source {
        std::string file;
        std::optional<std::string> uri;
        const char *env;
        bool taken, given;
    } sources[] = {
        {"", std::nullopt, nullptr, true, false},
        {path, std::nullopt, nullptr, true, true},
        {"", std::string(path), nullptr, true, true},
        {"", std::nullopt, "31415926", true, true},
        {"/nonexistent/pin", std::nullopt, nullptr, false, false}, // may be a PIN itself
    };
    for (const Source &source : sources) {
        SCOPED_TRACE(source.file + "|" + source.uri.value_or("") + "|" +
                     (source.env ? source.env : ""));
        ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
        if (source.env != nullptr)
            setenv(kPinEnv, source.env, 1);
        Pin pin;
        PinProblem problem;
        EXPECT_EQ(ReadPin(source.file, source.uri, &pin, &problem), source.taken);
        unsetenv(kPinEnv);
        EXPECT_EQ(pin.Given(), source.given);
        bool anySource = !source.file.empty() || source.uri || source.env != nullptr;
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), anySource ? 0 : 1);
    }
    unlink(path);
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

Bytes Of(const char *text) { return Bytes(text, text + std::strlen(text)); }

// The blob, read back by the library's own parser.
TEST(Blob, IsWhatTheLibraryParses)
{
    Bytes blob;
    ASSERT_EQ(MakeBlob("A", Of("B"), Of("C"), &blob), "");
    EXPECT_EQ(blob, (Bytes{0xFD, 0x0C, 0x00, 1, 1, 0, 'A', 2, 1, 0, 'B', 3, 1, 0, 'C'}));

    Bytes signature(256, 0x5A);
    Bytes plaintext = {1, 2, 3, 4, 5, 6, 0, 0, 0};
    ASSERT_EQ(MakeBlob(kQcomCommandWord, plaintext, signature, &blob), "");
    TlvInfo info = {blob.data(), uint32_t(blob.size())};
    TlvElement elements[3] = {};
    ASSERT_EQ(ParseTlvInfoToArray(&info, elements, 3), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(elements[0].value), elements[0].len),
              kQcomCommandWord);
    EXPECT_EQ(Bytes(elements[1].value, elements[1].value + elements[1].len), plaintext);
    EXPECT_EQ(Bytes(elements[2].value, elements[2].value + elements[2].len), signature);
    FreeBuffForTlvInfo(elements, 3);
}

TEST(Blob, RefusesWhatADeviceCannotDecode)
{
    Bytes blob = {0x42};
    const Bytes plaintext(9, 1);
    // 3 + 3 * 3 + 9 + 9 + signature: the largest signature that fits 24576 bytes.
    const size_t fits = kMaxProofBytes - 3 - 9 - 9 - 9;
    EXPECT_EQ(MakeBlob(kCommandWord, plaintext, Bytes(fits, 7), &blob), "");
    EXPECT_EQ(blob.size(), kMaxProofBytes);
    Bytes kept = blob;
    EXPECT_NE(MakeBlob(kCommandWord, plaintext, Bytes(fits + 1, 7), &blob), "");
    EXPECT_NE(MakeBlob(std::string(65536, 'W'), plaintext, Bytes(256, 7), &blob), "");
    EXPECT_NE(MakeBlob(kCommandWord, plaintext, Bytes(), &blob), "");
    EXPECT_EQ(blob, kept) << "a refusal leaves the blob alone";
    EXPECT_EQ(CheckBlockSize(kMaxProofBytes), "");
    EXPECT_NE(CheckBlockSize(kMaxProofBytes + 1), "");
}

TEST(Progress, SaysDoneTotalRateAndTimeLeft)
{
    EXPECT_EQ(Progress::Text(0, 10, 0), "signed 0 of 10");
    EXPECT_EQ(Progress::Text(50, 100, 10), "signed 50 of 100, 5/s, 10 s left");
    EXPECT_EQ(Progress::Text(100, 100, 10), "signed 100 of 100, 10/s, 0 s left");
    EXPECT_EQ(Progress::Text(50, -1, 10), "signed 50, 5/s");
    EXPECT_EQ(Progress::Text(60, 3660, 60), "signed 60 of 3660, 1/s, 1:00 h left");
    EXPECT_EQ(Progress::Text(10, 100, 1), "signed 10 of 100, 10/s, 9 s left");
    EXPECT_EQ(Progress::Text(10, 1000, 1), "signed 10 of 1000, 10/s, 1:39 min left");
}

// Signs with the plaintext's first byte as its block, after a wait that differs from line to
// line, so that lines end out of order; the first `unusable` threads cannot open it.
class FakeKey : public KeySource {
public:
    explicit FakeKey(int unusable) : unusable_(unusable) {}

    class FakeSigner : public Signer {
    public:
        std::string SignPss(const Bytes &, Bytes *) override { return "no PSS here"; }
        std::string SignPkcs(const Bytes &plaintext, Bytes *block) override
        {
            std::this_thread::sleep_for(std::chrono::microseconds(plaintext[0] % 7 * 100));
            *block = {plaintext[0]};
            return "";
        }
    };

    std::unique_ptr<Signer> NewSigner(std::string *why) override
    {
        if (opened_++ < unusable_) {
            *why = "no session left";
            return nullptr;
        }
        return std::make_unique<FakeSigner>();
    }

private:
    std::atomic<int> opened_{0};
    const int unusable_;
};

struct BatchRun {
    int status = 0;
    std::string out, err;
};

BatchRun RunBatch(KeySource &key, unsigned threads, const std::string &input)
{
    BatchOptions opts;
    opts.scheme = Scheme::kPkcs;
    opts.threads = threads;
    opts.context = "sign pkcs";
    std::string text = input;
    std::FILE *in = fmemopen(&text[0], text.size(), "r");
    std::FILE *out = std::tmpfile(), *err = std::tmpfile();
    BatchRun run;
    run.status = SignBatch(key, opts, in, out, err);
    for (auto [file, into] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            into->push_back(char(c));
        std::fclose(file);
    }
    std::fclose(in);
    return run;
}

// 300 devices whose first decode byte is their number, and the lines they must give.
std::string Devices(std::string *expected)
{
    std::string input;
    for (int i = 0; i < 300; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "a1b2 %02x\n", i % 256);
        input += line;
        std::snprintf(line, sizeof line, "line=%d hun=a1b2 decode=%02x proof=%02x\n", i + 1,
                      i % 256, i % 256);
        *expected += line;
    }
    return input;
}

TEST(Batch, KeepsTheInputOrderOnManyThreads)
{
    std::string expected, input = Devices(&expected);
    FakeKey key(0);
    BatchRun run = RunBatch(key, 16, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

TEST(Batch, ThreadsThatCannotOpenTheKeyLeaveTheLinesToTheOthers)
{
    std::string expected, input = Devices(&expected);
    FakeKey key(2);
    BatchRun run = RunBatch(key, 3, input);
    EXPECT_EQ(run.status, 0) << "every line is still signed";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err,
              "prodline: sign pkcs: 2 of 3 threads could not open the key: no session left\n");
}

TEST(Batch, NoThreadThatCanSignFailsEveryLineAndEnds)
{
    FakeKey key(4);
    BatchRun run = RunBatch(key, 4, "a1b2 01\n# no device\na1b2 02\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "prodline: sign pkcs: line 1: cannot sign: no session left\n"
                       "prodline: sign pkcs: line 3: cannot sign: no session left\n"
                       "prodline: sign pkcs: 4 of 4 threads could not open the key: no session "
                       "left\n"
                       "prodline: sign pkcs: 2 of 2 device lines not signed\n");
}

} // namespace
} // namespace tool
