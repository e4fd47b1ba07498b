// The host security service on its own, with real RSA keys: PSS verification, PKCS#1 v1.5
// public decryption, the device unique number, and a key file that is replaced, missing or
// bad.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostile_state.h"
#include "kept_file_cases.h"
#include "pss_sign.h"
#include "prodline_platform/security_service.h"
#include "safefile.h"
#include "sim_state.h"
#include "sim_security_files.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsign::SignPss;

// The PEM text is built in a memory BIO, giving the "BEGIN PUBLIC KEY" form that InstallKey puts
// into the key file. It takes a key of another type as well, which the bad-key cases use for an EC
// key.
std::string PublicPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO and has no terminating NUL, so it is copied by length
    // before BIO_free releases it.
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
}

// With no cipher and no passphrase the key comes out unencrypted, so a refusal of this PEM as a
// key file cannot be put down to a missing password.
std::string PrivatePem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
}

// RSA with the private key and PKCS#1 v1.5 (type 1) padding, no digest: what the device's
// public-key decryption undoes.
Bytes PrivateEncrypt(EVP_PKEY *key, const Bytes &data, int padding = RSA_PKCS1_PADDING)
{
    // No digest is set on the context, so EVP_PKEY_sign pads the bytes as they are instead of
    // expecting a hash. The call with a null output only asks for the room needed, 256 bytes for a
    // 2048-bit key.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    Bytes block;
    if (EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &len, data.data(), data.size()) == 1) {
        block.resize(len);
        if (EVP_PKEY_sign(ctx, block.data(), &len, data.data(), data.size()) != 1)
            block.clear();
        block.resize(len);
    }
    EVP_PKEY_CTX_free(ctx);
    return block;
}

// The blob borrows the vector's memory, so the vector must outlive the call that uses it; the
// non-const reference keeps temporaries out. The length is cut to 16 bits, so it holds for at most
// 65535 bytes.
LsaBlob BlobOver(Bytes &bytes) { return {bytes.data(), uint16_t(bytes.size())}; }

// Both arguments are taken by value to give the blobs writable copies that last through the call.
// The order is fixed, data first and signature second, and 0 means accepted.
int32_t Verify(Bytes data, Bytes signature)
{
    LsaBlob blobs[2] = {BlobOver(data), BlobOver(signature)};
    return LsaDataSetSHA256RSACheckPSS(blobs, 0, 2);
}

// Two RSA keys for the whole run, made at the first use.
struct TwoKeys {
    // EVP_RSA_gen gives null on failure; that is not checked here but in the fixture's SetUp.
    EVP_PKEY *a = EVP_RSA_gen(2048);
    EVP_PKEY *b = EVP_RSA_gen(2048);
    ~TwoKeys()
    {
        EVP_PKEY_free(a);
        EVP_PKEY_free(b);
    }
};

// The function-local static is built once, at the first call, so the slow key generation is paid
// for once per process. Callers borrow the keys and must not free them.
const TwoKeys &Keys()
{
    static const TwoKeys keys;
    return keys;
}

// Each case gets its own marked state directory, while the keys are shared by all cases. The
// service finds the directory through the environment, so the variables must be set before a
// case's first call to it.
class SimSecurityTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        ASSERT_NE(keyA_, nullptr);
        ASSERT_NE(keyB_, nullptr);
        setenv("PRODLINE_SIM_DIR", dir_.path().c_str(), 1);
        testsim::MarkState(dir_.path());
        setenv("PRODLINE_SIM_RECHECK_MS", "0", 1); // the cases replace files and read at once
    }
    // The environment belongs to the whole process, so both variables are removed even when a case
    // has pointed the directory elsewhere.
    void TearDown() override
    {
        unsetenv("PRODLINE_SIM_DIR");
        unsetenv("PRODLINE_SIM_RECHECK_MS");
        ProdlineTest::TearDown();
    }

    // Replaces a settings file as a tool would: a new file renamed over the old one.
    void Replace(const char *name, const std::string &content)
    {
        // The new file lies in the same directory, so the rename swaps it in atomically: a reader
        // opens the old file or the new one, never a half-written one. The fixed ".new" name
        // allows only one thread at a time to replace a given file.
        dir_.Write(std::string(name) + ".new", content);
        ASSERT_EQ(std::rename((dir_ / (std::string(name) + ".new")).c_str(), (dir_ / name).c_str()),
                  0);
    }
    void InstallKey(EVP_PKEY *key) { Replace(PLSIM_DEVICE_KEY_FILE, PublicPem(key)); }

    int32_t Decrypt(Bytes block, uint8_t *out, uint32_t outSize, uint32_t *outLen,
                    uint32_t mode = 2)
    {
        LsaBlob in = BlobOver(block);
        return LsaDataRSAPublicDecrypt(&in, mode, out, outSize, outLen);
    }

    EVP_PKEY *const keyA_ = Keys().a;
    EVP_PKEY *const keyB_ = Keys().b;
    testenv::TempDir dir_;
    // Eighteen bytes: nine characters, then nine binary bytes. The PSS cases rely on both the
    // length and the boundary at index 9.
    const Bytes data_ = {'M', 'M', 'I', 'A',  'U',  'T', 'O', 'V', '1',
                         1,   2,   3,   0xA1, 0xB2, 0,   0,   0,   0};
};

TEST_F(SimSecurityTest, PssAcceptsOnlyAnUnchangedSignatureOfTheDeviceKey)
{
    InstallKey(keyA_);
    Bytes sig = SignPss(keyA_, data_);
    ASSERT_EQ(sig.size(), 256u);
    EXPECT_EQ(Verify(data_, sig), 0);

    // The first byte, the first one after the text and the last one (0, 9 and 17), so a verifier
    // that hashed only part of the data would be noticed.
    for (size_t i : {size_t(0), size_t(9), data_.size() - 1}) {
        SCOPED_TRACE(i);
        Bytes data = data_;
        data[i] ^= 0x01;
        EXPECT_NE(Verify(data, sig), 0);
    }
    for (size_t i : {size_t(0), size_t(128), sig.size() - 1}) {
        SCOPED_TRACE(i);
        Bytes changed = sig;
        changed[i] ^= 0x80;
        EXPECT_NE(Verify(data_, changed), 0);
    }
    EXPECT_NE(Verify(data_, Bytes(sig.begin(), sig.end() - 1)), 0) << "truncated";
    EXPECT_NE(Verify(Bytes(data_.begin(), data_.end() - 1), sig), 0) << "data one byte short";
    EXPECT_NE(Verify(data_, SignPss(keyB_, data_)), 0) << "another key";
    // This signature is made over the right data with the right key, so only a verifier that
    // insists on one salt length refuses it.
    EXPECT_NE(Verify(data_, SignPss(keyA_, data_, 20)), 0) << "another salt length";
}

TEST_F(SimSecurityTest, PssRefusesMissingBlobs)
{
    InstallKey(keyA_);
    Bytes sig = SignPss(keyA_, data_);
    Bytes data = data_;
    EXPECT_NE(LsaDataSetSHA256RSACheckPSS(nullptr, 0, 2), 0);
    // The length 18 is that of data_, which leaves the null pointer as the only thing wrong. The
    // next blob is the reverse: a real pointer with length 0.
    LsaBlob noData[2] = {{nullptr, 18}, BlobOver(sig)};
    EXPECT_NE(LsaDataSetSHA256RSACheckPSS(noData, 0, 2), 0);
    LsaBlob noSig[2] = {BlobOver(data), {sig.data(), 0}};
    EXPECT_NE(LsaDataSetSHA256RSACheckPSS(noSig, 0, 2), 0);
}

TEST_F(SimSecurityTest, DecryptRecoversWhatThePrivateKeyEncrypted)
{
    InstallKey(keyA_);
    // The trailing zeros are part of the data: type 1 padding stands in front of it, so they must
    // come back and count towards the length of 9.
    const Bytes plaintext = {1, 2, 3, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0};
    Bytes block = PrivateEncrypt(keyA_, plaintext);
    ASSERT_EQ(block.size(), 256u);

    uint8_t out[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
    uint32_t outLen = 0;
    EXPECT_EQ(Decrypt(block, out, 10, &outLen), 0);
    EXPECT_EQ(outLen, 9u);
    EXPECT_EQ(Bytes(out, out + 9), plaintext);
    EXPECT_EQ(out[9], 0xEE) << "nothing beyond the data";
    EXPECT_EQ(Decrypt(block, out, 9, nullptr), 0) << "exactly the room needed, no length asked";
}

TEST_F(SimSecurityTest, DecryptRefusals)
{
    InstallKey(keyA_);
    const Bytes plaintext = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes block = PrivateEncrypt(keyA_, plaintext);
    Bytes changed = block;
    changed[100] ^= 0x01;
    // Each row departs in one respect from a call that works: nine bytes of data, room for ten,
    // mode 2. Room for 8 is one byte too few. The unpadded block must be a full 256 bytes, and
    // what it decrypts to starts with 01 where padding needs 00 01.
    const struct {
        const char *label;
        Bytes block;
        uint32_t outSize;
        uint32_t mode;
    } cases[] = {
        {"data longer than the output", block, 8, 2},
        {"another padding mode", block, 10, 1},
        {"mode 3", block, 10, 3},
        {"a changed byte", changed, 10, 2},
        {"a block of another key", PrivateEncrypt(keyB_, plaintext), 10, 2},
        {"a block one byte short", Bytes(block.begin(), block.end() - 1), 10, 2},
        {"no padding", PrivateEncrypt(keyA_, Bytes(256, 0x01), RSA_NO_PADDING), 10, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        uint8_t out[10] = {};
        // 77 is a mark that a refused call must leave alone. The plaintext holds no zero byte, so
        // any part of it copied into the zeroed output would show as well.
        uint32_t outLen = 77;
        EXPECT_NE(Decrypt(c.block, out, c.outSize, &outLen, c.mode), 0);
        EXPECT_EQ(Bytes(out, out + 10), Bytes(10, 0)) << "nothing written";
        EXPECT_EQ(outLen, 77u);
    }
    Bytes copy = block;
    LsaBlob in = BlobOver(copy);
    uint8_t out[10];
    EXPECT_NE(LsaDataRSAPublicDecrypt(nullptr, 2, out, 10, nullptr), 0);
    EXPECT_NE(LsaDataRSAPublicDecrypt(&in, 2, nullptr, 10, nullptr), 0);
}

TEST_F(SimSecurityTest, ReplacedKeyFileIsPickedUp)
{
    InstallKey(keyA_);
    // Both signatures are made beforehand, so between the checks only the key file changes. It
    // goes from A to B and back to A, and decryption must follow the change just as verification
    // does.
    Bytes sigA = SignPss(keyA_, data_), sigB = SignPss(keyB_, data_);
    EXPECT_EQ(Verify(data_, sigA), 0);
    EXPECT_NE(Verify(data_, sigB), 0);
    InstallKey(keyB_);
    EXPECT_NE(Verify(data_, sigA), 0) << "the key parsed before is not used any more";
    EXPECT_EQ(Verify(data_, sigB), 0);
    uint8_t out[10] = {};
    EXPECT_EQ(Decrypt(PrivateEncrypt(keyB_, {7}), out, 10, nullptr), 0);
    EXPECT_EQ(out[0], 7);
    InstallKey(keyA_);
    EXPECT_EQ(Verify(data_, sigA), 0);
}

TEST_F(SimSecurityTest, MissingOrBadKeyIsRefused)
{
    Bytes sig = SignPss(keyA_, data_);
    Bytes block = PrivateEncrypt(keyA_, {1, 2, 3});
    EVP_PKEY *ec = EVP_EC_gen("P-256");
    ASSERT_NE(ec, nullptr);
    const std::string ecPem = PublicPem(ec);
    EVP_PKEY_free(ec);
    // The optional keeps a missing file apart from an empty one: nullopt removes the file, ""
    // installs one of no bytes.
    const struct {
        const char *label;
        std::optional<std::string> content; // none: no key file
    } cases[] = {
        {"no key file", std::nullopt},
        {"empty", ""},
        {"not PEM", "this is not a key\n"},
        {"a truncated key",
         "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n"},
        {"the private key", PrivatePem(keyA_)},
        {"not an RSA key", ecPem},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        InstallKey(keyA_);
        ASSERT_EQ(Verify(data_, sig), 0) << "a good key first, so that a stale one would show";
        if (c.content)
            Replace(PLSIM_DEVICE_KEY_FILE, *c.content);
        else
            std::remove((dir_ / PLSIM_DEVICE_KEY_FILE).c_str());
        EXPECT_NE(Verify(data_, sig), 0);
        uint8_t out[10] = {};
        EXPECT_NE(Decrypt(block, out, 10, nullptr), 0);
    }
}

TEST_F(SimSecurityTest, VerifiesFromManyThreadsWhileTheKeyFileIsReplaced)
{
    InstallKey(keyA_);
    const Bytes sig = SignPss(keyA_, data_);
    // The threads only count refusals, and the total is checked after every join. Four threads of
    // 40 verifications make 160, run against 40 replacements of the file.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
                refused += Verify(data_, sig) != 0;
        });
    }
    // The same key in a new file each time: every reload must serve the verifiers.
    std::thread replacer([&] {
        for (int i = 0; i < 40; ++i)
            InstallKey(keyA_);
    });
    for (std::thread &t : threads)
        t.join();
    replacer.join();
    EXPECT_EQ(refused, 0);
}

TEST_F(SimSecurityTest, DeviceUniqueNumberComesFromItsFile)
{
    Replace(PLSIM_HUN_FILE, "a1B2c3d4\n");
    EXPECT_EQ(LsaGetHunLength(), 4u);
    // The two 0xEE bytes lie beyond the four of the number and must survive, although the call is
    // told that the buffer has room for six.
    uint8_t buf[6] = {0, 0, 0, 0, 0xEE, 0xEE};
    EXPECT_EQ(LsaGetHunByLength(buf, 6, 4), 0);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0xEE, 0xEE}));
    EXPECT_NE(LsaGetHunByLength(buf, 6, 3), 0) << "another length";
    EXPECT_NE(LsaGetHunByLength(buf, 3, 4), 0) << "no room";
    EXPECT_NE(LsaGetHunByLength(nullptr, 4, 4), 0);

    // The longest number accepted: two digits a byte and no newline. One more byte is refused in
    // the next test.
    Replace(PLSIM_HUN_FILE, std::string(2 * PLSIM_HUN_MAX, 'f'));
    EXPECT_EQ(LsaGetHunLength(), uint32_t(PLSIM_HUN_MAX));
    Replace(PLSIM_HUN_FILE, "a1b2\r\n");
    EXPECT_EQ(LsaGetHunLength(), 2u) << "written on Windows";
}

TEST_F(SimSecurityTest, UnusableDeviceNumberFileGivesNoNumber)
{
    // Several rows are texts that a strtoul-style parser would take in whole or in part, such as
    // "0xa1", "-1a2" and "a1zz". Only "-" alone stands for no file; "-1a2" is real content.
    const struct {
        const char *label;
        std::string content; // "-": no file
    } cases[] = {
        {"no file", "-"},
        {"empty", ""},
        {"odd number of digits", "a1b"},
        {"not hex", "a1zz"},
        {"a prefix", "0xa1"},
        {"a sign", "-1a2"},
        {"a character just past the digits", "a1@2"},
        {"a character just past f", "a1g2"},
        {"a space inside", "a1 b2"},
        {"too long", std::string(2 * PLSIM_HUN_MAX + 2, 'f')},
        {"far too long", std::string(4096, 'f')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A longer number read first leaves its digits past the end of the shorter text.
        Replace(PLSIM_HUN_FILE, "a1b2c3d4e5f6\n");
        ASSERT_EQ(LsaGetHunLength(), 6u);
        if (c.content == "-")
            std::remove((dir_ / PLSIM_HUN_FILE).c_str());
        else
            Replace(PLSIM_HUN_FILE, c.content);
        EXPECT_EQ(LsaGetHunLength(), 0u);
        uint8_t buf[PLSIM_HUN_MAX] = {};
        // Two bytes is what a four-character text such as "a1zz" would give if it were taken for
        // hex, so the length asked for is not itself a reason to refuse.
        EXPECT_NE(LsaGetHunByLength(buf, sizeof buf, 2), 0);
    }
}

TEST_F(SimSecurityTest, WhatIsNotARegularFileGivesNoKeyAndNoNumberAtOnce)
{
    const Bytes sig = SignPss(keyA_, data_);
    const Bytes block = PrivateEncrypt(keyA_, {1, 2, 3});
    for (const hostile::Planted &planted : hostile::EveryPlanted()) {
        SCOPED_TRACE(planted.label);
        InstallKey(keyA_);
        Replace(PLSIM_HUN_FILE, "a1b2\n");
        ASSERT_EQ(Verify(data_, sig), 0) << "a good key first, so that a stale one would show";
        ASSERT_EQ(LsaGetHunLength(), 2u);
        for (const char *name : {PLSIM_DEVICE_KEY_FILE, PLSIM_HUN_FILE}) {
            // The good file from the start of the round still has the name and must go before
            // something else can be planted there.
            hostile::Clear(dir_ / name);
            planted.plant(dir_ / name);
        }
        hostile::WithinBound(planted.label, [&] {
            EXPECT_NE(Verify(data_, sig), 0);
            uint8_t out[10] = {};
            EXPECT_NE(Decrypt(block, out, 10, nullptr), 0);
            EXPECT_EQ(LsaGetHunLength(), 0u);
            uint8_t hun[PLSIM_HUN_MAX] = {};
            EXPECT_NE(LsaGetHunByLength(hun, sizeof hun, 2), 0);
            return 0;
        });
        // The next round renames regular files onto these names, which fails if a directory is
        // left there.
        for (const char *name : {PLSIM_DEVICE_KEY_FILE, PLSIM_HUN_FILE})
            hostile::Clear(dir_ / name);
    }
}

TEST_F(SimSecurityTest, OversizedKeyFileIsRefused)
{
    const Bytes sig = SignPss(keyA_, data_);
    InstallKey(keyA_);
    ASSERT_EQ(Verify(data_, sig), 0);
    // The right key after more padding than any key file holds.
    Replace(PLSIM_DEVICE_KEY_FILE, std::string(64 * 1024, '\n') + PublicPem(keyA_));
    // PEM readers skip text ahead of the BEGIN line, so the newlines alone would not spoil the
    // key; it is the size that has to be refused.
    EXPECT_NE(Verify(data_, sig), 0);
}

TEST_F(SimSecurityTest, RefusedStateDirectoryGivesNoKeyAndNoNumber)
{
    const Bytes sig = SignPss(keyA_, data_);
    InstallKey(keyA_);
    Replace(PLSIM_HUN_FILE, "a1b2\n");
    ASSERT_EQ(Verify(data_, sig), 0);
    // Only the directory's mode changes, to let the group in; the files stay as they were. Once it
    // is 0700 again both must be served, so a refusal must not stick.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0770), 0);
    EXPECT_NE(Verify(data_, sig), 0);
    EXPECT_EQ(LsaGetHunLength(), 0u);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
    EXPECT_EQ(Verify(data_, sig), 0);
    EXPECT_EQ(LsaGetHunLength(), 2u);
}

TEST_F(SimSecurityTest, StatePathTooLongGivesNoKeyAndNoNumber)
{
    InstallKey(keyA_);
    Replace(PLSIM_HUN_FILE, "a1b2\n");
    // This leaves eight characters below SF_PATH_MAX for the slash and the file name.
    setenv("PRODLINE_SIM_DIR", std::string(SF_PATH_MAX - 8, 'd').c_str(), 1);
    EXPECT_NE(Verify(data_, SignPss(keyA_, data_)), 0);
    EXPECT_EQ(LsaGetHunLength(), 0u);
}

// The versions of the device number and of the key, told apart by what the service gives.
const struct {
    // The two numbers differ in length as well as in bytes, 2 against 3, so the length of one with
    // the bytes of the other matches neither version.
    const char *text;
    Bytes hun;
} kHunVersions[] = {{"a1b2\n", {0xA1, 0xB2}}, {"c3D4e5\n", {0xC3, 0xD4, 0xE5}}};
const Bytes kSigned = {'M', 'M', 'I', 'A', 'U', 'T', 'O', 'V', '1', 7};

// Gives 1 or 2 for the version served, 0 for no number and -1 for answers that do not agree. A
// length of 0 is cross-checked by asking for two bytes, which must then fail. For "c3D4e5" the
// length 3 rules out version 1, and the bytes C3 D4 E5 give 2.
int HunVersion()
{
    uint8_t buf[PLSIM_HUN_MAX];
    uint32_t len = LsaGetHunLength();
    if (len == 0)
        return LsaGetHunByLength(buf, sizeof buf, 2) == 0 ? -1 : 0;
    for (int version : {1, 2}) {
        const Bytes &hun = kHunVersions[version - 1].hun;
        if (len == hun.size() && LsaGetHunByLength(buf, sizeof buf, len) == 0 &&
            Bytes(buf, buf + len) == hun)
            return version;
    }
    return -1;
}

// The key in use is told by which of two signatures it accepts: A's alone gives 1, B's alone 2,
// neither 0. Both at once cannot come from a single key and gives -1. The signatures are static,
// so repeated calls cost only verifications.
int KeyVersion()
{
    static const Bytes sigA = SignPss(Keys().a, kSigned), sigB = SignPss(Keys().b, kSigned);
    bool a = Verify(kSigned, sigA) == 0, b = Verify(kSigned, sigB) == 0;
    return a && b ? -1 : a ? 1 : b ? 2 : 0;
}

// Runs the shared KeptFileTest cases on both files, each given as its name, a maker of the content
// for version 1 or 2, and a function that tells which version the service gives. Keys() is called
// inside the lambdas, so building the parameters generates no keys.
INSTANTIATE_TEST_SUITE_P(
    Security, KeptFileTest,
    ::testing::Values(
        KeptFile{PLSIM_HUN_FILE, [](int version) { return kHunVersions[version - 1].text; },
                 HunVersion},
        KeptFile{PLSIM_DEVICE_KEY_FILE,
                 [](int version) { return PublicPem(version == 1 ? Keys().a : Keys().b); },
                 KeyVersion}),
    KeptFileName);

} // namespace
