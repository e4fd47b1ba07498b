// The station's parts on their own: the PKCS#11 URI as a key's name, the PIN kept out of core
// files, the blob as the library's parser reads it, the progress line's text, and the batch
// over keys that sign slowly or cannot be opened on every thread.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "text_file.h"
#include "tool_notes.h"
#include "station/keys/pkcs11_uri.h"
#include "station/keys/station_pin.h"
#include "prodline.h"
#include "station/sign_batch.h"
#include "station/sign_progress.h"
#include "station/sign_proof.h"
#include "station/sign_request.h"
#include "station/batch_lines.h"

namespace station {
namespace {

// Tests the parts first by tables of input and expected answer, then SignBatch as a whole with
// fakes around it. Devices makes the input and the output it must give, FakeKey hands signers to
// the batch's threads, FakeJournal takes the records and looks into the output file, and RunBatch
// joins them over temporary files and returns what came out. The threads of a batch share the
// FakeKey, whose counters are atomic for that reason. The PIN test changes state of the whole
// process, the environment and the dumpable flag, and sets it back for the tests after it.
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
        // The empty case needs its own comparison: a search for an empty text succeeds in any
        // string, so the test below would pass whatever the parser said.
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(Pkcs11Uri, DecodesItsValues)
{
    Pkcs11Uri uri;
    // An escaped separator belongs to the value: cmd%3bkey must give cmd;key and not end the
    // attribute at the semicolon. The id is compared as bytes, since %FF is no text.
    ASSERT_EQ(ParsePkcs11Uri("pkcs11:token=Line%203;manufacturer=ACME;serial=00a1;model=X;"
                             "slot-id=42;object=cmd%3bkey;id=%01%FF?module-path=/usr/lib/m.so&"
                             "pin-source=file:run/pin",
                             &uri),
              "");
    // With value_or a missing attribute shows up as a failed comparison, where reading an empty
    // optional would be undefined.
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
    // The digits stand where a PIN could land after a slip in typing: behind a broken escape,
    // behind a missing name, or after a blank instead of the equals sign.
    for (const char *text :
         {"pkcs11:object=k?pin-value=31415", "pkcs11:object=k?pin-value=314%1",
          "pkcs11:object=k?=31415", "pkcs11:object=k?pin-value=31415&x=1",
          "pkcs11:object=k?pin-value 31415", "pkcs11:object=k;pin-value 31415"}) {
        Pkcs11Uri uri;
        std::string problem = ParsePkcs11Uri(text, &uri);
        EXPECT_NE(problem, "") << text;
        // Looks for the first three digits and not all five, so that a partly quoted value is
        // caught too, and the text that holds just 314 is covered.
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
        Problem problem;
        EXPECT_EQ(ReadPin(source.file, source.uri, &pin, &problem), source.taken);
        unsetenv(kPinEnv);
        EXPECT_EQ(pin.Given(), source.given);
        bool anySource = !source.file.empty() || source.uri || source.env != nullptr;
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), anySource ? 0 : 1);
    }
    unlink(path);
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

// The text's bytes without the terminating zero.
Bytes Of(const char *text) { return Bytes(text, text + std::strlen(text)); }

// The blob, read back by the library's own parser.
TEST(Blob, IsWhatTheLibraryParses)
{
    Bytes blob;
    ASSERT_EQ(MakeBlob("A", Of("B"), Of("C"), &blob), "");
    // The head is the byte 0xFD and the body length, low byte first: 0x0C = 12, three elements of
    // 3 + 1 bytes. An element is its type, a length of two bytes, low byte first, and the value.
    EXPECT_EQ(blob, (Bytes{0xFD, 0x0C, 0x00, 1, 1, 0, 'A', 2, 1, 0, 'B', 3, 1, 0, 'C'}));

    // 256 is the smallest length whose low byte is zero, so the parser must use the high byte to
    // get it right.
    Bytes signature(256, 0x5A);
    // The zeros at the end must survive, which they do only if lengths and not terminators mark
    // where a value stops.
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
    // Filled beforehand so that the first successful call is seen to replace the old content and
    // not add to it: the size afterwards is exactly the limit.
    Bytes blob = {0x42};
    const Bytes plaintext(9, 1);
    // 3 + 3 * 3 + 9 + 9 + signature: the largest signature that fits 24576 bytes.
    const size_t fits = kMaxProofBytes - 3 - 9 - 9 - 9;
    EXPECT_EQ(MakeBlob(kCommandWord, plaintext, Bytes(fits, 7), &blob), "");
    EXPECT_EQ(blob.size(), kMaxProofBytes);
    // The refusals below get the blob that already holds this good result, and the comparison at
    // the end shows whether one of them touched it.
    Bytes kept = blob;
    EXPECT_NE(MakeBlob(kCommandWord, plaintext, Bytes(fits + 1, 7), &blob), "");
    // An element's length has two bytes and so ends at 65535; this word is one longer.
    EXPECT_NE(MakeBlob(std::string(65536, 'W'), plaintext, Bytes(256, 7), &blob), "");
    // An empty signature is refused, although its length could be encoded.
    EXPECT_NE(MakeBlob(kCommandWord, plaintext, Bytes(), &blob), "");
    EXPECT_EQ(blob, kept) << "a refusal leaves the blob alone";
    EXPECT_EQ(CheckBlockSize(kMaxProofBytes), "");
    EXPECT_NE(CheckBlockSize(kMaxProofBytes + 1), "");
}

TEST(Request, APlaintextIsMadeOnlyOfADeviceAndOneToEightDecodeBytes)
{
    const struct {
        Bytes decode, hun;
        const char *problem;
    } cases[] = {
        {{1}, {}, "HUN is empty"},
        {{}, {2}, "DECODE must be 1 to 8 bytes, not 0"},
        {Bytes(9, 1), {2}, "DECODE must be 1 to 8 bytes, not 9"},
        {Bytes(8, 1), {2}, ""},
        {{1}, Bytes(8, 2), ""},
        {{1, 1},
         Bytes(8, 2),
         "DECODE (2 bytes) and HUN (8 bytes) exceed the 9 bytes of the plaintext"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.problem);
        Bytes plaintext = {0x55};
        EXPECT_EQ(MakePlaintext(c.decode, c.hun, &plaintext, "DECODE", "HUN"), c.problem);
        if (*c.problem != '\0') {
            EXPECT_EQ(plaintext, Bytes{0x55}) << "a refusal leaves the plaintext alone";
            continue;
        }
        Bytes expected = c.decode;
        expected.insert(expected.end(), c.hun.begin(), c.hun.end());
        expected.resize(9, 0);
        EXPECT_EQ(plaintext, expected);
    }
}

// The arguments are the lines done, the total and the seconds gone by. The time left is the rest
// divided by the rate so far.
TEST(Progress, SaysDoneTotalRateAndTimeLeft)
{
    // With no time gone by there is no rate to divide by, so both rate and time left are omitted.
    EXPECT_EQ(Progress::Text(0, 10, 0), "signed 0 of 10");
    EXPECT_EQ(Progress::Text(50, 100, 10), "signed 50 of 100, 5/s, 10 s left");
    EXPECT_EQ(Progress::Text(100, 100, 10), "signed 100 of 100, 10/s, 0 s left");
    // A negative total means that it is not known, so neither the total nor a time left can be
    // told.
    EXPECT_EQ(Progress::Text(50, -1, 10), "signed 50, 5/s");
    // 3600 lines left at 1/s make 3600 s, which is shown as hours and minutes.
    EXPECT_EQ(Progress::Text(60, 3660, 60), "signed 60 of 3660, 1/s, 1:00 h left");
    EXPECT_EQ(Progress::Text(10, 100, 1), "signed 10 of 100, 10/s, 9 s left");
    // 990 lines left at 10/s make 99 s, shown as 1:39 min; the 9 s of the line above stay plain
    // seconds.
    EXPECT_EQ(Progress::Text(10, 1000, 1), "signed 10 of 1000, 10/s, 1:39 min left");
}

// Signs with the plaintext's first byte as its block, after a wait that differs from line to
// line, so that lines end out of order; the first `unusable` threads cannot open it, and
// after `lostAfter` blocks in all the token is gone.
class FakeKey : public KeySource {
public:
    // The default of -1 for lostAfter means that the token is never lost.
    explicit FakeKey(int unusable, int lostAfter = -1) : unusable_(unusable), lostAfter_(lostAfter)
    {
    }

    // One per thread that opened the key. As a nested class it may use the key's private counters,
    // through a reference, so the key must outlive its signers.
    class FakeSigner : public Signer {
    public:
        explicit FakeSigner(FakeKey &key) : key_(key) {}
        std::string SignPss(const Bytes &, Bytes *) override { return "no PSS here"; }
        std::string SignPkcs(const Bytes &plaintext, Bytes *block) override
        {
            std::this_thread::sleep_for(std::chrono::microseconds(plaintext[0] % 7 * 100));
            // The counter is shared by the signers and moves only when a limit is set. With a
            // limit of 40 the calls that read 0 to 39 give a block, and later ones fail on
            // whichever thread they come.
            if (key_.lostAfter_ >= 0 && key_.signed_++ >= key_.lostAfter_) {
                // Marks this signer alone; another one finds out at its own next call.
                lost_ = true;
                return "the token failed to sign: CKR_DEVICE_REMOVED";
            }
            *block = {plaintext[0]};
            return "";
        }
        bool Lost() const override { return lost_; }

    private:
        FakeKey &key_;
        bool lost_ = false;
    };

    std::unique_ptr<Signer> NewSigner(std::string *why) override
    {
        // The old value decides: with two unusable, the calls that read 0 and 1 fail and the third
        // succeeds. Which threads these are depends on which come first.
        if (opened_++ < unusable_) {
            *why = "no session left";
            return nullptr;
        }
        return std::make_unique<FakeSigner>(*this);
    }
    const Bytes &PublicKeyInfo() const override { return info_; }

private:
    // Threads open and sign at the same time, and a plain int could lose counts, so that more
    // blocks than lostAfter would be given out.
    std::atomic<int> opened_{0}, signed_{0};
    const int unusable_, lostAfter_;
    const Bytes info_ = {0x30, 0x00};
};

// Takes every group of records, and holds it against what the batch wrote so far: no line
// may be out before its record. Fails the `failAt`th group (from 1), and waits a while in the
// first one when asked, so that lines pile up behind it.
class FakeJournal : public journal::Journal {
public:
    FakeJournal(int out, int failAt = 0, bool slowFirst = false)
        : out_(out), failAt_(failAt), slowFirst_(slowFirst)
    {
    }

    bool Append(const std::vector<journal::Entry> &entries, std::string *error,
                uint64_t * = nullptr) override
    {
        groups.push_back(entries);
        if (slowFirst_ && groups.size() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string written = Contents(out_);
        for (const journal::Entry &entry : entries)
            if (written.find("line=" + std::to_string(entry.line) + " ") != std::string::npos)
                outBeforeRecord = true;
        if (int(groups.size()) == failAt_) {
            *error = "disk I/O error";
            return false;
        }
        return true;
    }
    bool SignedLines(const std::string &, std::map<uint64_t, std::vector<uint8_t>> *,
                     std::string *) override
    {
        return true;
    }
    bool HeldAsSigned(const std::string &, size_t *lines, std::string *) override
    {
        *lines = 0;
        return true;
    }

    // Reads with pread at its own offset, which does not move the descriptor's position. With a
    // plain read the batch's next write to the same descriptor could land in the wrong place.
    static std::string Contents(int fd)
    {
        std::string text;
        char chunk[4096];
        for (off_t at = 0;;) {
            ssize_t n = pread(fd, chunk, sizeof chunk, at);
            // An end of file and a read error both end the text here.
            if (n <= 0)
                return text;
            text.append(chunk, size_t(n));
            at += n;
        }
    }

    std::vector<std::vector<journal::Entry>> groups;
    bool outBeforeRecord = false;

private:
    int out_, failAt_;
    bool slowFirst_;
};

// What a batch left behind: the value SignBatch returned and the whole text of both outputs, read
// after it had returned.
struct BatchRun {
    int status = 0;
    std::string out, err;
};

BatchRun RunBatch(KeySource &key, unsigned threads, const std::string &input,
                  FakeJournal *journal = nullptr, int out = -1)
{
    BatchOptions opts;
    opts.scheme = Scheme::kPkcs;
    opts.threads = threads;
    BatchStreams io;
    io.in = TextFile(input);
    io.out = out >= 0 ? out : TextFile("");
    io.notes = ToolNotes(std::tmpfile(), "sign pkcs");
    io.journal = journal;
    BatchRun run;
    run.status = SignBatch(key, opts, io) ? 0 : 1;
    run.out = FakeJournal::Contents(io.out);
    std::rewind(io.notes.to);
    for (int c; (c = std::fgetc(io.notes.to)) != EOF;)
        run.err.push_back(char(c));
    std::fclose(io.notes.to);
    close(io.in);
    if (out < 0)
        close(io.out);
    return run;
}

// `count` devices whose first decode byte is their number, and the lines they must give.
std::string Devices(std::string *expected, int count = 300)
{
    std::string input;
    for (int i = 0; i < count; ++i) {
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
    // expected is declared first because Devices appends to it while input is being initialised.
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
    // Two of the three threads get no signer, so the remaining one has to sign the whole input.
    FakeKey key(2);
    BatchRun run = RunBatch(key, 3, input);
    EXPECT_EQ(run.status, 0) << "every line is still signed";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err,
              "prodline: sign pkcs: 2 of 3 threads could not open the key: no session left\n");
}

TEST(Batch, NoThreadThatCanSignStopsTheBatchOnce)
{
    // As many failures as threads, so no signer is ever made and no proof can be written.
    FakeKey key(4);
    BatchRun run = RunBatch(key, 4, "a1b2 01\n# no device\na1b2 02\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // How much of the input was read by then is the reader's race with the threads.
    EXPECT_EQ(run.err.substr(0, run.err.find("prodline: sign pkcs: ", 100)),
              "prodline: sign pkcs: 4 of 4 threads could not open the key: no session left\n"
              "prodline: sign pkcs: stopped: cannot sign: no session left\n");
    // The comparison above searches from position 100, past the start of the second message at 76,
    // and so cuts the text where the third begins. That one holds the count that can vary.
    EXPECT_NE(run.err.find("left unsigned"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
}

TEST(Batch, ATokenThatIsGoneStopsTheBatchWithOneCount)
{
    std::string expected, input = Devices(&expected, 200);
    // 40 blocks in all are given out, shared among the four threads in whatever order they come.
    FakeKey key(0, 40);
    BatchRun run = RunBatch(key, 4, input);
    EXPECT_EQ(run.status, 1);
    // Whatever was signed before the first lost line in input order is written, in order.
    size_t lines = size_t(std::count(run.out.begin(), run.out.end(), '\n'));
    // Fewer than 40 is right too: if the lost line comes early in the input, blocks already made
    // for later lines must not be written past it.
    EXPECT_LE(lines, 40u);
    // Cuts the expected text to the length that came out, so this holds for an in-order beginning
    // without gaps, however long.
    EXPECT_EQ(run.out, expected.substr(0, run.out.size()));
    EXPECT_NE(run.err.find("prodline: sign pkcs: stopped at line "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": the token failed to sign: CKR_DEVICE_REMOVED\n"), std::string::npos);
    // The first and the last place found are the same, so the error appears once although several
    // threads may have met it.
    EXPECT_EQ(run.err.find("CKR_DEVICE_REMOVED"), run.err.rfind("CKR_DEVICE_REMOVED"))
        << "told once, not per line: " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

TEST(Batch, RecordsEachRunOfLinesBeforeWritingIt)
{
    std::string expected, input = Devices(&expected);
    int out = TextFile("");
    // The journal reads the descriptor that the batch writes to. Holding the first group for 100
    // ms lets signed lines gather, so that the groups after it are large.
    FakeJournal journal(out, 0, true);
    FakeKey key(0);
    // The added line is number 301 and is refused for its hex digits. It makes the status 1 and
    // belongs in the journal, but not in the output.
    BatchRun run = RunBatch(key, 8, input + "a1b2 zz\n", &journal, out);
    close(out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, expected);
    EXPECT_FALSE(journal.outBeforeRecord) << "a line was written before its record";
    // Every line once, in input order, the refused one with its reason; in groups, not one
    // commit per line.
    std::vector<journal::Entry> all;
    for (const auto &group : journal.groups)
        all.insert(all.end(), group.begin(), group.end());
    // The 300 signed lines and the refused one; the loop and the look at all[300] below depend on
    // this size.
    ASSERT_EQ(all.size(), 301u);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].line, i + 1);
        EXPECT_EQ(all[i].isSigned, i < 300);
        // A SHA-256 in hex has 64 characters; the refused line has no proof and so no digest.
        EXPECT_EQ(all[i].proofSha256.size(), i < 300 ? 64u : 0u);
    }
    EXPECT_NE(all[300].reason.find("DECODE_HEX 'zz'"), std::string::npos);
    EXPECT_LT(journal.groups.size(), 100u);
}

TEST(Batch, AJournalThatFailsStopsTheBatchWithNoLineUnrecorded)
{
    std::string expected, input = Devices(&expected);
    int out = TextFile("");
    // The first group is accepted and the second refused.
    FakeJournal journal(out, 2);
    FakeKey key(0);
    BatchRun run = RunBatch(key, 4, input, &journal, out);
    close(out);
    EXPECT_EQ(run.status, 1);
    // Fatal because the next line reads the first group, and because with fewer than two groups
    // the failure was never reached.
    ASSERT_GE(journal.groups.size(), 2u);
    // The accepted group is the measure: exactly its lines may be in the output, none of the
    // refused group's.
    size_t recorded = journal.groups[0].size();
    EXPECT_EQ(run.out, expected.substr(0, run.out.size()));
    EXPECT_EQ(size_t(std::count(run.out.begin(), run.out.end(), '\n')), recorded);
    EXPECT_NE(run.err.find("the journal failed: disk I/O error; stopped with " +
                           std::to_string(recorded) + " proofs written, each recorded"),
              std::string::npos)
        << run.err;
}

// A writer that feeds one line and waits for its proof before the next gets it: lines must
// not wait for more input.
TEST(Batch, WritesEachLineAsSoonAsItIsSigned)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    FakeKey key(0);
    BatchOptions opts;
    opts.scheme = Scheme::kPkcs;
    opts.threads = 4;
    BatchStreams io;
    io.in = in[0];
    io.out = out[1];
    io.notes = ToolNotes(std::tmpfile(), "sign pkcs");
    int status = -1;
    std::thread batch([&] { status = SignBatch(key, opts, io) ? 0 : 1; });
    for (int i = 1; i <= 3; ++i) {
        std::string line = "a1b2 0" + std::to_string(i) + "\n";
        ASSERT_EQ(write(in[1], line.data(), line.size()), ssize_t(line.size()));
        pollfd ready = {out[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no proof for line " << i << " in 10 s";
        char got[128] = {};
        ASSERT_GT(read(out[0], got, sizeof got - 1), 0);
        EXPECT_EQ(std::string(got), "line=" + std::to_string(i) + " hun=a1b2 decode=0" +
                                        std::to_string(i) + " proof=0" + std::to_string(i) + "\n");
    }
    close(in[1]);
    batch.join();
    EXPECT_EQ(status, 0);
    for (int fd : {in[0], out[0], out[1]})
        close(fd);
    std::fclose(io.notes.to);
}

TEST(BatchLines, RefusalsInJsonCarryTheLineAndTheReason)
{
    DeviceLine bad;
    bad.number = 7;
    bad.problem = "DECODE_HEX '\\x00\"' has byte 0x00";
    EXPECT_EQ(RefusalLine(bad, "ab"),
              "{\"line\":7,\"reason\":\"DECODE_HEX '\\\\x00\\\"' has byte 0x00\","
              "\"fingerprint\":\"ab\"}\n");
    DeviceLine refused;
    refused.number = 3;
    refused.hun = {0xa1};
    refused.decode = {0x01};
    refused.problem = "the proof does not verify\n";
    EXPECT_EQ(RefusalLine(refused, ""), "{\"line\":3,\"hun\":\"a1\",\"decode\":\"01\","
                                        "\"reason\":\"the proof does not verify\\n\"}\n");
}

TEST(BatchLines, AReasonOfManyLinesIsToldOnOne)
{
    // The newline and the tab together become one blank, and the newline at the end leaves none.
    EXPECT_EQ(OneLine("server closed the connection\n\tThis probably means...\n"),
              "server closed the connection This probably means...");
    EXPECT_EQ(OneLine("disk I/O error"), "disk I/O error");
}

} // namespace
} // namespace station
