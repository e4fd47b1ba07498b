// CheckRsaValidityByPSS end to end, over the host security service and the host parameter
// service in a state directory of its own, beside the bare OpenSSL RSA-PSS verification that
// it comes down to (the same 2048-bit key, parsed once, the same data and signature), and
// beside the calls of the platform services that it makes, made directly: what is left over
// is the library's own.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "paired.h"
#include "prodline.h"
#include "prodline_platform/param_service.h"
#include "prodline_platform/security_service.h"
#include "pss_sign.h"
#include "signed_blob.h"
#include "safefile.h"
#include "state_dir.h"
#include "sim_security_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kDecode = {0x31, 0x32, 0x33};
const Bytes kHun = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
const std::string kCommandWord = "MMIAUTOV1"; // the word of a platform other than qcom

bool WriteFile(const std::string &path, const std::string &content)
{
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
    return fclose(file) == 0 && ok;
}

bool VerifyPss(EVP_PKEY *key, const Bytes &data, const Bytes &signature)
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    bool ok =
        md != nullptr && EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
        EVP_DigestVerify(md, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// A device in a state directory of its own: its public key and unique number, and a proof
// for kDecode signed with its private key.
struct Device {
    EVP_PKEY *publicKey = nullptr; // parsed from the file the service reads
    Bytes data;                    // command word and plaintext, as signed
    Bytes signature;
    std::string proof; // the hex text of the signed TLV blob
    bool ready = false;

    Device()
    {
        char dir[] = "/tmp/prodline-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return;
        setenv("PRODLINE_SIM_DIR", dir, 1);
        std::string security = std::string(dir) + "/security";
        EVP_PKEY *key = EVP_RSA_gen(2048);
        if (key == nullptr || mkdir(security.c_str(), 0700) != 0)
            return;
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char *pem = nullptr;
        long pemLen = BIO_get_mem_data(bio, &pem);
        std::string pemText(pem, size_t(pemLen));
        publicKey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (!WriteFile(std::string(dir) + "/" SIM_STATE_MARKER, "") ||
            !WriteFile(std::string(dir) + "/" PLSIM_DEVICE_KEY_FILE, pemText) ||
            !WriteFile(std::string(dir) + "/" PLSIM_HUN_FILE, testblob::Hex(kHun) + "\n") ||
            !WriteFile(std::string(dir) + "/params", "ro.hardware=generic\n"))
            return;

        Bytes plaintext = kDecode;
        plaintext.insert(plaintext.end(), kHun.begin(), kHun.end());
        data.assign(kCommandWord.begin(), kCommandWord.end());
        data.insert(data.end(), plaintext.begin(), plaintext.end());
        signature = testsign::SignPss(key, data);
        EVP_PKEY_free(key);

        proof = testblob::Hex(testblob::MakeBlob(Bytes(kCommandWord.begin(), kCommandWord.end()),
                                                 plaintext, signature));
        ready = publicKey != nullptr && !signature.empty();
    }
};

const Device &TheDevice()
{
    static const Device device;
    return device;
}

int32_t CheckTheProof(const Device &device)
{
    return CheckRsaValidityByPSS(device.proof.data(), uint32_t(device.proof.size()), kDecode.data(),
                                 uint32_t(kDecode.size()));
}

bool VerifyBare(const Device &device)
{
    return VerifyPss(device.publicKey, device.data, device.signature);
}

// One timed call of each, its result kept.
void CheckOnce(const Device &device)
{
    int32_t rc = CheckTheProof(device);
    benchmark::DoNotOptimize(rc);
}

void VerifyBareOnce(const Device &device)
{
    bool ok = VerifyBare(device);
    benchmark::DoNotOptimize(ok);
}

void BM_CheckRsaValidityByPss(benchmark::State &state)
{
    const Device &device = TheDevice();
    if (!device.ready || CheckTheProof(device) != 0) {
        state.SkipWithError("the proof is not accepted");
        return;
    }
    for (auto _ : state)
        CheckOnce(device);
}

void BM_BareVerification(benchmark::State &state)
{
    const Device &device = TheDevice();
    if (!device.ready || !VerifyBare(device)) {
        state.SkipWithError("the signature does not verify");
        return;
    }
    for (auto _ : state)
        VerifyBareOnce(device);
}

void BM_CheckBesideBareVerification(benchmark::State &state)
{
    const Device &device = TheDevice();
    if (!device.ready || CheckTheProof(device) != 0 || !VerifyBare(device)) {
        state.SkipWithError("the proof is not accepted");
        return;
    }
    auto check = [&device] { CheckOnce(device); };
    auto bare = [&device] { VerifyBareOnce(device); };
    benchpair::RunPaired(state, check, bare);
}

// The platform calls of one check, in its order: the parameter, the device number's length
// and bytes, the signature check.
void BM_ServiceCalls(benchmark::State &state)
{
    const Device &device = TheDevice();
    Bytes data = device.data, signature = device.signature;
    LsaBlob blobs[2] = {{data.data(), uint16_t(data.size())},
                        {signature.data(), uint16_t(signature.size())}};
    if (!device.ready || LsaDataSetSHA256RSACheckPSS(blobs, 0, 2) != 0) {
        state.SkipWithError("the signature does not verify");
        return;
    }
    for (auto _ : state) {
        char value[96] = {};
        int rc = GetParameter("ro.hardware", "NULL", value, sizeof value);
        uint32_t hunLength = LsaGetHunLength();
        uint8_t hun[16] = {};
        rc |= LsaGetHunByLength(hun, hunLength, hunLength);
        rc |= LsaDataSetSHA256RSACheckPSS(blobs, 0, 2);
        benchmark::DoNotOptimize(rc);
    }
}

BENCHMARK(BM_CheckRsaValidityByPss)->Name("RsaPss/CheckRsaValidityByPSS");
BENCHMARK(BM_BareVerification)->Name("RsaPss/bare EVP_DigestVerify");
BENCHMARK(BM_CheckBesideBareVerification)
    ->Name("RsaPss/CheckRsaValidityByPSS beside bare EVP_DigestVerify");
BENCHMARK(BM_ServiceCalls)->Name("RsaPss/its service calls alone");

} // namespace
