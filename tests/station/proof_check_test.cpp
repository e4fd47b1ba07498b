// The station's own check of a proof, as a device makes it: every way a blob or a block can
// differ from what the device's key and the line's plaintext give is refused with its reason,
// and a key file that holds no RSA public key is refused when it is loaded.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "guarded_new.h"
#include "station/proof_check.h"
#include "station/sign_proof.h"

namespace station {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A temporary file holding text, removed when dropped.
class TempFile {
public:
    // The checks here are EXPECT and not ASSERT because a fatal assertion returns from the
    // function with a value that a constructor cannot give.
    explicit TempFile(const std::string &text)
    {
        // mkstemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/prodline-proof-check-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
        path_ = name;
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// Writes the key to a memory BIO and returns the text. The private form is written without a
// cipher, so it can be read back without a passphrase.
std::string Pem(EVP_PKEY *key, bool isPrivate)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    int written =
        isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                  : PEM_write_bio_PUBKEY(bio.get(), key);
    EXPECT_EQ(written, 1);
    // This pointer will refer to memory that the BIO owns, so the text is copied into a string
    // before the BIO is freed on return.
    char *data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(len));
}

// The device's key pair, made once: 1024 bits are enough for the check and quick to make.
EVP_PKEY *DeviceKey()
{
    // Made at the first call and kept until the program ends, so signatures and key files from
    // different tests belong to the same key. Callers get a borrowed pointer and must not free it.
    static PKey key(EVP_RSA_gen(1024), EVP_PKEY_free);
    return key.get();
}

// Signs as the kPss scheme expects it: RSA-PSS over SHA-256 with a salt of 32 bytes, the length of
// the digest.
Bytes SignPss(const Bytes &message)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Set by EVP_DigestSignInit and owned by md, so it is not freed here.
    EVP_PKEY_CTX *pctx = nullptr;
    EXPECT_EQ(EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, DeviceKey()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32), 1);
    size_t len = 0;
    // A null buffer asks for the length alone; the second call then signs into a buffer of that
    // size.
    EXPECT_EQ(EVP_DigestSign(md.get(), nullptr, &len, message.data(), message.size()), 1);
    Bytes signature(len);
    EXPECT_EQ(EVP_DigestSign(md.get(), signature.data(), &len, message.data(), message.size()), 1);
    signature.resize(len);
    return signature;
}

// No digest is set on the context, so the plaintext itself is padded and signed, and undoing the
// RSA step gives it back. With a 1024-bit key the block is 128 bytes, of which the padding takes
// at least 11, leaving room for 117.
Bytes SignPkcs(const Bytes &plaintext)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, DeviceKey(), nullptr), EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    Bytes block(size_t(EVP_PKEY_get_size(DeviceKey())));
    // On the way in this is the room in block, on the way out the number of bytes written.
    size_t len = block.size();
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), block.data(), &len, plaintext.data(), plaintext.size()), 1);
    block.resize(len);
    return block;
}

// The offsets in the blob test follow from these sizes: the word has 9 characters and the
// plaintext 5 bytes.
const std::string kWord = "MMIAUTOV1";
const Bytes kPlaintext = {0x0a, 0x0b, 0x0c, 0xa1, 0xb2};

// The key file is gone when this returns, so the checks made later depend on Load having read the
// key already. The result may be null, which is why the tests assert on it before use.
std::unique_ptr<ProofCheck> LoadDeviceKey()
{
    TempFile file(Pem(DeviceKey(), false));
    std::string problem;
    std::unique_ptr<ProofCheck> check = ProofCheck::Load(file.Path(), &problem);
    EXPECT_NE(check, nullptr) << problem;
    return check;
}

TEST(ProofCheck, RefusesEveryBlobThatADeviceRefuses)
{
    std::unique_ptr<ProofCheck> check = LoadDeviceKey();
    ASSERT_NE(check, nullptr);
    Bytes good;
    ASSERT_EQ(MakeBlob(kWord, kPlaintext, SignPss(PssMessage(kWord, kPlaintext)), &good), "");
    ASSERT_EQ(check->Check(Scheme::kPss, kWord, kPlaintext, good), "");

    const size_t signatureAt = good.size() - size_t(EVP_PKEY_get_size(DeviceKey()));
    struct Case {
        const char *what;
        std::function<void(Bytes &)> spoil;
        const char *reason;
    } cases[] = {
        {"empty", [](Bytes &b) { b.clear(); }, "not a blob of three elements"},
        {"the head alone", [](Bytes &b) { b.resize(3); }, "not a blob of three elements"},
        {"another first byte", [](Bytes &b) { b[0] = 0xFE; }, "not a blob of three elements"},
        {"a body length one short", [](Bytes &b) { b[1]--; }, "not a blob of three elements"},
        {"a body length one long", [](Bytes &b) { b[1]++; }, "not a blob of three elements"},
        {"the word's element typed 2", [](Bytes &b) { b[3] = 2; }, "not a blob of three elements"},
        {"the word's length past the end",
         [](Bytes &b) {
             b[4] = 0xFF;
             b[5] = 0x7F;
         },
         "not a blob of three elements"},
        {"a byte after the signature, counted in the body",
         [](Bytes &b) {
             b.push_back(0);
             b[1]++;
         },
         "not a blob of three elements"},
        {"the body cut after the word",
         [&](Bytes &b) {
             size_t keep = 3 + 3 + kWord.size() + 2;
             b.resize(keep);
             b[1] = uint8_t(keep - 3);
             b[2] = 0;
         },
         "not a blob of three elements"},
        {"another word", [](Bytes &b) { b[6] ^= 1; }, "the blob holds another command word"},
        {"another plaintext", [&](Bytes &b) { b[6 + kWord.size() + 3] ^= 1; },
         "the blob holds another plaintext"},
        {"a changed signature", [&](Bytes &b) { b[signatureAt + 7] ^= 0x40; },
         "the RSA-PSS signature does not match"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes spoiled = good;
        c.spoil(spoiled);
        // Checked in a copy that ends at a guard page: no length in it is followed past its end.
        std::optional<GuardNextAllocation> guard;
        if (!spoiled.empty())
            guard.emplace(spoiled.size());
        const Bytes blob(spoiled.begin(), spoiled.end());
        ASSERT_TRUE(!guard || guard->Placed());
        EXPECT_EQ(check->Check(Scheme::kPss, kWord, kPlaintext, blob),
                  std::string("the proof does not verify with the device's key: ") + c.reason);
    }
    // A signature over another word, in a blob that names that word, is refused for this one.
    const std::string other = "MMIAUTOV2";
    Bytes foreign;
    ASSERT_EQ(MakeBlob(other, kPlaintext, SignPss(PssMessage(other, kPlaintext)), &foreign), "");
    EXPECT_EQ(check->Check(Scheme::kPss, other, kPlaintext, foreign), "");
    EXPECT_NE(check->Check(Scheme::kPss, kWord, kPlaintext, foreign), "");
}

TEST(ProofCheck, RefusesEveryBlockThatADeviceRefuses)
{
    std::unique_ptr<ProofCheck> check = LoadDeviceKey();
    ASSERT_NE(check, nullptr);
    Bytes block = SignPkcs(kPlaintext);
    ASSERT_EQ(check->Check(Scheme::kPkcs, "", kPlaintext, block), "");
    Bytes changed = block;
    changed[9] ^= 0x10;
    // The last byte dropped, not the first: a block whose first byte is 0 is the same number
    // without it, and both checks rightly take it.
    Bytes shorter(block.begin(), block.end() - 1);
    const Bytes otherPlaintext = {0x0a, 0x0b, 0x0d, 0xa1, 0xb2};
    const std::string prefix = "the proof does not verify with the device's key: ";
    const std::string undecodable = "the RSA block does not decrypt with PKCS#1 v1.5 padding";
    EXPECT_EQ(check->Check(Scheme::kPkcs, "", kPlaintext, changed), prefix + undecodable);
    EXPECT_EQ(check->Check(Scheme::kPkcs, "", kPlaintext, shorter), prefix + undecodable);
    EXPECT_EQ(check->Check(Scheme::kPkcs, "", kPlaintext, Bytes()), prefix + undecodable);
    EXPECT_EQ(check->Check(Scheme::kPkcs, "", otherPlaintext, block),
              prefix + "the RSA block holds another plaintext");
}

TEST(ProofCheck, LoadsOnlyAnRsaPublicKey)
{
    PKey ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_NE(ec, nullptr);
    // These objects live until the test ends, so the paths copied into the cases still name
    // existing files when Load runs.
    TempFile privatePem(Pem(DeviceKey(), true)), ecPem(Pem(ec.get(), false));
    // The armour lines are right but the body decodes to three zero bytes, which are no key.
    TempFile garbage("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    // One byte over the bound: 1048577 bytes against 1048576.
    TempFile big(std::string((1 << 20) + 1, 'A'));
    struct Case {
        std::string path, reason;
    } cases[] = {
        {privatePem.Path(), "no public key in PEM form (-----BEGIN PUBLIC KEY-----)"},
        {garbage.Path(), "no public key in PEM form (-----BEGIN PUBLIC KEY-----)"},
        {ecPem.Path(), "not an RSA key"},
        {"/nonexistent/device.pem", "No such file or directory"},
        {"/tmp", "not a regular file"},
        {big.Path(), "larger than 1048576 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string problem;
        EXPECT_EQ(ProofCheck::Load(c.path, &problem), nullptr);
        // The option's name with its two dashes and the blank is 14 characters long.
        EXPECT_EQ(problem.substr(0, 14), "--verify-with ");
        // Compares the end of the message with the reason, which leaves open what stands between
        // the option's name and it.
        EXPECT_EQ(problem.substr(problem.size() - c.reason.size()), c.reason) << problem;
    }
}

} // namespace
} // namespace station
