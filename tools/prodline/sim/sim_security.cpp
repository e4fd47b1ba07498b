// The security part of the sim device: `sim init` makes a fresh RSA-2048 key pair (the
// private key for the station, the public key for the device) and a random device unique
// number; `sim show` prints what is public of them.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "frame.h"
#include "messages.h"
#include "safefile.h"
#include "sim_files.h"
#include "sim_parts.h"
#include "sim_security.h"
#include "sim_security_files.h"
#include "text.h"
#include "values.h"

namespace tool {
namespace {

constexpr int kKeyBits = 2048;
constexpr const char *kSecurityDir = "security";
constexpr size_t kHunBytes = 4;
// Room for the longest number the service hands out, as hex, and a line end.
constexpr size_t kHunFileMax = 2 * PLSIM_HUN_MAX + 2;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string BioText(BIO *bio)
{
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, size_t(n)) : std::string();
}

// The key's PEM texts: PKCS#8 for the private key, SubjectPublicKeyInfo for the public one.
bool KeyPems(EVP_PKEY *key, std::string *privatePem, std::string *publicPem)
{
    Bio priv(BIO_new(BIO_s_mem()), BIO_free), pub(BIO_new(BIO_s_mem()), BIO_free);
    if (!priv || !pub ||
        PEM_write_bio_PrivateKey(priv.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(pub.get(), key) != 1)
        return false;
    *privatePem = BioText(priv.get());
    *publicPem = BioText(pub.get());
    return true;
}

int InitSecurity(int dir)
{
    const std::string context = "sim init";
    int securityDir = sf_open_dir_at(dir, kSecurityDir, 1);
    if (securityDir < 0)
        return Failure(context, "cannot create " + SimPath(kSecurityDir) + ": " + SafeFileReason());
    close(securityDir);
    Key key(EVP_RSA_gen(kKeyBits), EVP_PKEY_free);
    std::string privatePem, publicPem;
    if (!key || !KeyPems(key.get(), &privatePem, &publicPem))
        return Failure(context, "cannot make an RSA key pair");
    uint8_t hun[kHunBytes] = {};
    if (RAND_bytes(hun, sizeof hun) != 1)
        return Failure(context, "cannot draw a device unique number");
    const std::pair<const char *, std::string> files[] = {
        {PLSIM_STATION_KEY_FILE, privatePem},
        {PLSIM_DEVICE_KEY_FILE, publicPem},
        {PLSIM_HUN_FILE, text::ToHex(hun, sizeof hun) + "\n"}};
    for (const auto &file : files) {
        if (int status = ReplaceStateFile(context, dir, file.first, file.second);
            status != kAccepted)
            return status;
    }
    return kAccepted;
}

// The SHA-256 of the key's DER SubjectPublicKeyInfo, as packed hex.
std::string Fingerprint(EVP_PKEY *key)
{
    unsigned char *der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    if (n <= 0)
        return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    bool ok = EVP_Digest(der, size_t(n), digest, &len, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    return ok ? text::ToHex(digest, len) : "";
}

// The device key's path, size and fingerprint; false after a message when it cannot be read.
bool ShowDeviceKey(int dir, text::Values &values)
{
    const std::string path = SimPath(PLSIM_DEVICE_KEY_FILE);
    std::string pem, problem;
    if (!ReadStateFile(dir, PLSIM_DEVICE_KEY_FILE, kStateFileMax, &pem, &problem))
        return Failure("sim show", "cannot read " + path + ": " + problem) == kAccepted;
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
            EVP_PKEY_free);
    values.Text("security.device_key", SimPath(PLSIM_DEVICE_KEY_FILE));
    if (!key)
        return Failure("sim show", path + " holds no PEM public key") == kAccepted;
    values.Number("security.device_key.bits", EVP_PKEY_get_bits(key.get()));
    const std::string fingerprint = Fingerprint(key.get());
    if (fingerprint.empty())
        return Failure("sim show", "cannot hash the public key in " + path) == kAccepted;
    values.Text("security.device_key.sha256", fingerprint);
    return true;
}

int ShowSecurity(int dir, text::Values &values)
{
    int status = kAccepted;
    std::vector<uint8_t> hun;
    std::string problem;
    if (ReadSimHun(dir, &hun, &problem))
        values.Text("security.hun", text::ToHex(hun.data(), hun.size()));
    else
        status = Failure("sim show", problem);
    if (!ShowDeviceKey(dir, values))
        status = kRefused;
    // The station key is never read here: its path, when it is a file, is all there is to show.
    std::string stationPath = SimPath(PLSIM_STATION_KEY_FILE);
    int fd = sf_open_at(dir, PLSIM_STATION_KEY_FILE, O_RDONLY, nullptr);
    if (fd >= 0) {
        close(fd);
        values.Text("security.station_key", stationPath);
    } else {
        status = Failure("sim show", "no station key file at " + stationPath + ": it " + sf_why());
    }
    return status;
}

} // namespace

SimPart SecurityPart() { return {"security", InitSecurity, ShowSecurity}; }

bool ReadSimHun(int dir, std::vector<uint8_t> *hun, std::string *problem)
{
    const std::string path = SimPath(PLSIM_HUN_FILE);
    std::string text, why;
    if (!ReadStateFile(dir, PLSIM_HUN_FILE, kHunFileMax, &text, &why)) {
        *problem = "cannot read " + path + ": " + why;
        return false;
    }
    text.erase(text.find_last_not_of("\r\n ") + 1);
    if (text.empty() || !text::FromHex(text, hun)) {
        *problem = path + " holds no device unique number as packed hex: " + text::Excerpt(text);
        return false;
    }
    return true;
}

} // namespace tool
