// prodline sign pss | pkcs: the station side. Makes the proof that a device accepts with a
// factory command: a signed TLV blob (pss, for ^MMIAUTOV1) or an RSA block (pkcs, for
// ^MMIAUTORUN and ^UTAPKAUTORUN), both over the 9-byte plaintext of the decode bytes, the
// device unique number and zeros.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "command.h"
#if PRODLINE_TOOL_WITH_SIM
#include "sim_files.h"
#include "sim_security.h"
#include "sim_security_files.h"
#endif

namespace tool {
namespace {

// Fixed size of the plaintext: MakePlaintext refuses longer input and pads shorter input to it.
constexpr size_t kPlaintextLen = 9;
constexpr const char *kQcomWord = "0XEED600002C";
constexpr const char *kWord = "MMIAUTOV1";

using Bytes = std::vector<uint8_t>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The options of one subcommand as typed. An empty field means that the option was not given, and
// Sign and MakePlaintext then take the sim's value or, in a build without the sim, ask for the
// option.
struct SignOptions {
    std::string key;
    std::string hun;
    std::string decode;
    std::string word;
};

// Returns a null key when the file cannot be opened, holds no readable private key or holds a key
// that is not RSA. Sign reports these cases with one message.
Key LoadPrivateKey(const std::string &path)
{
    Key key(nullptr, EVP_PKEY_free);
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return key;
    // With no password callback given, OpenSSL's default one asks for the passphrase on the
    // terminal when the PEM is encrypted.
    key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    // Both ways of signing set an RSA padding, which another kind of key could not take.
    if (key && !EVP_PKEY_is_a(key.get(), "RSA"))
        key.reset();
    return key;
}

// The decode bytes, then the device unique number, then zeros up to 9 bytes. Returns an
// empty text on success, else what is wrong.
std::string MakePlaintext(const SignOptions &opts, Bytes *plaintext)
{
    Bytes decode, hun;
    if (!FromHex(opts.decode, &decode) || decode.empty() || decode.size() > kPlaintextLen)
        return "DECODE_HEX must be 1 to 9 bytes of hex, e.g. 0102";
    if (opts.hun.empty()) {
#if PRODLINE_TOOL_WITH_SIM
        if (!ReadSimHun(&hun))
            return "no device unique number in the sim state; give --hun or run 'prodline sim "
                   "init'";
#else
        return "give the device unique number with --hun";
#endif
    } else if (!FromHex(opts.hun, &hun) || hun.empty()) {
        return "--hun must be hex, e.g. a1b2c3d4";
    }
    // Too much input is refused, not cut. Decode 0102 with number a1b2c3d4 takes 6 bytes and
    // becomes 01 02 a1 b2 c3 d4 00 00 00; a number of 4 bytes leaves room for at most 5 decode
    // bytes.
    if (decode.size() + hun.size() > kPlaintextLen)
        return "the decode bytes and the device unique number exceed 9 bytes";
    *plaintext = decode;
    plaintext->insert(plaintext->end(), hun.begin(), hun.end());
    plaintext->resize(kPlaintextLen, 0);
    return "";
}

#if PRODLINE_TOOL_WITH_SIM
// The platform word of the sim device: the Qualcomm one when its ro.hardware is "qcom".
std::string SimCommandWord()
{
    std::string params;
    ReadText(SimDir() + "/params", &params);
    std::istringstream lines(params);
    for (std::string line; std::getline(lines, line);)
        if (line == "ro.hardware=qcom")
            return kQcomWord;
    return kWord;
}
#endif

// Signs the SHA-256 of data with PSS padding and returns an empty vector on failure. The padding
// mode must be set ahead of the salt length, which OpenSSL refuses for other modes. The salt is as
// long as the digest, 32 bytes, and a verifier that expects a fixed salt length has to use the
// same.
Bytes SignPss(EVP_PKEY *key, const Bytes &data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX *pctx = nullptr; // owned by md
    size_t len = 0;
    if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.size()) != 1)
        return {};
    // The call with a null buffer gave the largest size the signature can have. The second call
    // takes len as the room available and sets it to the bytes written, hence the resize after it.
    Bytes sig(len);
    if (EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()) != 1)
        return {};
    sig.resize(len);
    return sig;
}

// RSA with the private key and PKCS#1 v1.5 (type 1) padding over the raw bytes.
Bytes SignPkcs(EVP_PKEY *key, const Bytes &data)
{
    // No digest is set on this context, so OpenSSL pads the 9 bytes as they are, without hashing
    // them or adding a digest identifier. The block is as long as the key's modulus: 256 bytes for
    // a 2048-bit key.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    size_t len = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1)
        return {};
    Bytes block(len);
    if (EVP_PKEY_sign(ctx.get(), block.data(), &len, data.data(), data.size()) != 1)
        return {};
    block.resize(len);
    return block;
}

// Writes a type byte, the length as two bytes with the low one first, then the value. The length
// field holds at most 65535. A signature of 256 bytes starts with 03 00 01.
void AppendElement(Bytes *blob, uint8_t type, const Bytes &value)
{
    blob->push_back(type);
    blob->push_back(uint8_t(value.size() & 0xFF));
    blob->push_back(uint8_t(value.size() >> 8));
    blob->insert(blob->end(), value.begin(), value.end());
}

// FD, the LE16 body length, then the command word, the plaintext and the signature.
Bytes MakeBlob(const Bytes &word, const Bytes &plaintext, const Bytes &signature)
{
    Bytes blob = {0xFD, 0, 0};
    AppendElement(&blob, 1, word);
    AppendElement(&blob, 2, plaintext);
    AppendElement(&blob, 3, signature);
    // The body length is known once the elements are in place, and it leaves out the 3 header
    // bytes. With the word MMIAUTOV1 and a 256-byte signature the body is 12 + 12 + 259 = 283
    // bytes, 0x011B, stored as 1B 01.
    blob[1] = uint8_t((blob.size() - 3) & 0xFF);
    blob[2] = uint8_t((blob.size() - 3) >> 8);
    return blob;
}

// Builds the plaintext, loads the key, makes the proof and prints it. The first step that fails
// ends the command with its own message, so proof= is printed only for a finished proof.
int Sign(const SignOptions &opts, bool pss)
{
    Bytes plaintext;
    std::string problem = MakePlaintext(opts, &plaintext);
    if (!problem.empty())
        return Fail(problem);
#if PRODLINE_TOOL_WITH_SIM
    std::string keyPath = opts.key.empty() ? SimSecurityPath(PLSIM_STATION_KEY_FILE) : opts.key;
#else
    if (opts.key.empty())
        return UsageError("sign", "give the station's RSA private key with --key");
    const std::string &keyPath = opts.key;
#endif
    Key key = LoadPrivateKey(keyPath);
    if (!key)
        return Fail("no RSA private key in " + keyPath + "; give --key or run 'prodline sim init'");
    Bytes proof;
    if (pss) {
#if PRODLINE_TOOL_WITH_SIM
        std::string wordText = opts.word.empty() ? SimCommandWord() : opts.word;
#else
        if (opts.word.empty())
            return UsageError("sign pss", std::string("give the device platform's command word "
                                                      "with --word (") +
                                              kQcomWord + " on Qualcomm, " + kWord + " otherwise)");
        const std::string &wordText = opts.word;
#endif
        Bytes word(wordText.begin(), wordText.end());
        // The signature covers the word followed by the plaintext, so a blob whose word is changed
        // afterwards no longer verifies. The order must match the one the verifier hashes. The
        // pkcs proof covers the plaintext alone.
        Bytes data = word;
        data.insert(data.end(), plaintext.begin(), plaintext.end());
        Bytes signature = SignPss(key.get(), data);
        // A failed signature leaves proof empty, which the check after both branches reports.
        if (!signature.empty())
            proof = MakeBlob(word, plaintext, signature);
    } else {
        proof = SignPkcs(key.get(), plaintext);
    }
    if (proof.empty())
        return Fail("signing with " + keyPath + " failed");
    std::printf("proof=%s\n", ToHex(proof.data(), proof.size()).c_str());
    return kAccepted;
}

// Adds what both subcommands share and returns the new one, so that the caller can attach a
// callback or further options. The parser keeps references to the fields of *opts, which must
// therefore outlive the parsing.
CLI::App *AddSignCommand(CLI::App *sign, const char *name, const char *about, SignOptions *opts)
{
    auto *cmd = sign->add_subcommand(name, about);
    cmd->add_option("DECODE_HEX", opts->decode, "The command's decode bytes (1 to 9) as hex")
        ->required();
    cmd->add_option("--key", opts->key, "The station's RSA private key (PEM); default: the sim's");
    cmd->add_option("--hun", opts->hun,
                    "The device unique number as hex; default: the sim device's");
    return cmd;
}

void AddSign(CLI::App &app)
{
    auto *sign = app.add_subcommand("sign", "Station side: make the proof of a factory command");
    sign->require_subcommand(1);
    sign->footer("Prints proof=HEX, the text to pass with the command (see 'prodline verify').");

    // Separate option sets keep the subcommands apart, and static storage keeps them alive until
    // the callbacks run. pkcs.word stays empty because that subcommand has no --word, and Sign
    // does not read it on that path.
    static SignOptions pss, pkcs;
    auto *pssCmd =
        AddSignCommand(sign, "pss", "A signed TLV blob for ^MMIAUTOV1 (RSA-PSS, SHA-256)", &pss);
    pssCmd->add_option("--word", pss.word,
                       "The device platform's command word: 0XEED600002C on Qualcomm, MMIAUTOV1 "
                       "otherwise; default: the sim device's");
    pssCmd->callback([] { SetExit(Sign(pss, true)); });
    AddSignCommand(sign, "pkcs", "An RSA block for ^MMIAUTORUN and ^UTAPKAUTORUN (PKCS#1 v1.5)",
                   &pkcs)
        ->callback([] { SetExit(Sign(pkcs, false)); });
}

// Registers the command during static initialisation; AddSign has no other caller here.
const Registrar g_sign(41, AddSign);

} // namespace
} // namespace tool
