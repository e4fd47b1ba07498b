#include "note.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "base64.h"

namespace tlog {
namespace {

constexpr char kDash[] = "\xe2\x80\x94"; // U+2014, which begins every signature line

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

void Put32(std::vector<uint8_t> *out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(uint8_t(v >> shift));
}

uint32_t Get32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Whether text is UTF-8 without a control character (C0 but newline, DEL, C1).
bool CleanUtf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n') || c == 0x7f)
                return false;
            ++i;
            continue;
        }
        size_t n = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 ? 1 : 0;
        if (n == 0 || c > 0xf4 || i + n >= text.size())
            return false;
        uint32_t cp = c & (0x3f >> n);
        for (size_t k = 1; k <= n; ++k) {
            const auto d = uint8_t(text[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3f);
        }
        // Overlong forms, surrogates, past U+10FFFF, and the C1 controls.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp <= 0x9f))
            return false;
        i += n + 1;
    }
    return true;
}

// "HHHHHHHH": exactly eight lowercase hex digits.
bool ParseId(const std::string &text, uint32_t *id)
{
    if (text.size() != 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                     : c >= 'a' && c <= 'f' ? unsigned(c - 'a') + 10
                                            : 16;
        if (d == 16)
            return false;
        v = v << 4 | d;
    }
    *id = v;
    return true;
}

std::string IdHex(uint32_t id)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", id);
    return hex;
}

// "NAME+HHHHHHHH+BASE64(type || 32 bytes)" into its parts; *why on a refusal.
// The id is held to the key when checkId (a verifier key; a signer's is held to its public key).
bool ParseKeyParts(const std::string &text, bool checkId, std::string *name, uint32_t *id,
                   uint8_t *type, std::array<uint8_t, 32> *key, std::string *why)
{
    // Names hold no '+', and base64 may: the first two split the text.
    size_t first = text.find('+');
    size_t second = first == std::string::npos ? first : text.find('+', first + 1);
    if (second == std::string::npos) {
        *why = "is not NAME+HHHHHHHH+BASE64";
        return false;
    }
    *name = text.substr(0, first);
    std::vector<uint8_t> bytes;
    if (!ValidKeyName(*name)) {
        *why = "has a key name that is empty or holds a space, '+' or a control character";
        return false;
    }
    if (!ParseId(text.substr(first + 1, second - first - 1), id)) {
        *why = "has a key id that is not 8 lowercase hex digits";
        return false;
    }
    if (!FromBase64(text.substr(second + 1), &bytes) || bytes.size() != 33) {
        *why = "has a key that is not the base64 of a type and 32 bytes";
        return false;
    }
    *type = bytes[0];
    if (*type != kEd25519 && *type != kCosignatureV1) {
        *why = "has a key of type " + std::to_string(*type) + ", not Ed25519 (1) or a " +
               "cosignature key (4)";
        return false;
    }
    std::copy(bytes.begin() + 1, bytes.end(), key->begin());
    if (checkId && KeyId(*name, *type, *key) != *id) {
        *why = "has a key id that is not its key's";
        return false;
    }
    return true;
}

} // namespace

bool ValidKeyName(const std::string &name)
{
    if (name.empty() || name.size() > 256)
        return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c == '+' || c >= 0x7f)
            return false;
    return true;
}

uint32_t KeyId(const std::string &name, uint8_t type, const std::array<uint8_t, 32> &key)
{
    std::string data = name + '\n' + char(type);
    data.append(reinterpret_cast<const char *>(key.data()), key.size());
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        return 0;
    return Get32(digest);
}

bool GenerateKey(const std::string &name, uint8_t type, SignerKey *signer)
{
    if (!ValidKeyName(name))
        return false;
    Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    size_t len = signer->seed.size();
    if (!pkey || EVP_PKEY_get_raw_private_key(pkey.get(), signer->seed.data(), &len) != 1 ||
        len != signer->seed.size())
        return false;
    signer->name = name;
    signer->type = type;
    VerifierKey verifier;
    if (!VerifierOf(*signer, &verifier))
        return false;
    signer->id = verifier.id;
    return true;
}

bool VerifierOf(const SignerKey &signer, VerifierKey *verifier)
{
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, signer.seed.data(),
                                           signer.seed.size()));
    size_t len = verifier->key.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), verifier->key.data(), &len) != 1 ||
        len != verifier->key.size())
        return false;
    verifier->name = signer.name;
    verifier->type = signer.type;
    verifier->id = KeyId(signer.name, signer.type, verifier->key);
    return true;
}

std::string VerifierText(const VerifierKey &key)
{
    std::vector<uint8_t> bytes{key.type};
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return key.name + "+" + IdHex(key.id) + "+" + Base64(bytes);
}

std::string SignerText(const SignerKey &key)
{
    std::vector<uint8_t> bytes{key.type};
    bytes.insert(bytes.end(), key.seed.begin(), key.seed.end());
    return "PRIVATE+KEY+" + key.name + "+" + IdHex(key.id) + "+" + Base64(bytes);
}

bool ParseVerifier(const std::string &text, VerifierKey *key, std::string *why)
{
    VerifierKey k;
    if (text.size() > 512) {
        *why = "is longer than 512 bytes";
        return false;
    }
    if (!ParseKeyParts(text, true, &k.name, &k.id, &k.type, &k.key, why))
        return false;
    *key = k;
    return true;
}

bool ParseSigner(const std::string &text, SignerKey *key, std::string *why)
{
    constexpr char kPrefix[] = "PRIVATE+KEY+";
    if (text.size() > 512 || text.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
        *why = "is not PRIVATE+KEY+NAME+HHHHHHHH+BASE64";
        return false;
    }
    SignerKey k;
    if (!ParseKeyParts(text.substr(sizeof kPrefix - 1), false, &k.name, &k.id, &k.type, &k.seed,
                       why))
        return false;
    VerifierKey verifier;
    if (!VerifierOf(k, &verifier) || verifier.id != k.id) {
        *why = "has a key id that is not its key's";
        return false;
    }
    *key = k;
    return true;
}

bool Ed25519Sign(const SignerKey &key, const std::string &message, std::array<uint8_t, 64> *sig)
{
    Pkey pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    size_t len = sig->size();
    return pkey && ctx &&
           EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestSign(ctx.get(), sig->data(), &len,
                          reinterpret_cast<const unsigned char *>(message.data()),
                          message.size()) == 1 &&
           len == sig->size();
}

bool Ed25519Verify(const VerifierKey &key, const std::string &message,
                   const std::array<uint8_t, 64> &sig)
{
    Pkey pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    return pkey && ctx &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                            reinterpret_cast<const unsigned char *>(message.data()),
                            message.size()) == 1;
}

bool SplitNote(const std::string &note, std::string *text, std::vector<NoteSignature> *sigs,
               std::string *why)
{
    if (note.size() > kMaxNote) {
        *why = "is longer than " + std::to_string(kMaxNote) + " bytes";
        return false;
    }
    if (!CleanUtf8(note)) {
        *why = "holds a control character or bytes that are not UTF-8";
        return false;
    }
    size_t blank = note.size() < 2 ? std::string::npos : note.rfind("\n\n", note.size() - 2);
    if (note.empty() || note.back() != '\n' || blank == std::string::npos) {
        *why = "is not a text, an empty line and signature lines, each ending in a newline";
        return false;
    }
    std::vector<NoteSignature> found;
    for (size_t at = blank + 2; at < note.size();) {
        size_t end = note.find('\n', at);
        std::string line = note.substr(at, end - at);
        at = end + 1;
        const std::string dash = std::string(kDash) + " ";
        size_t space = line.find(' ', dash.size());
        NoteSignature sig;
        std::vector<uint8_t> bytes;
        if (line.compare(0, dash.size(), dash) != 0 || space == std::string::npos ||
            !ValidKeyName(sig.name = line.substr(dash.size(), space - dash.size())) ||
            !FromBase64(line.substr(space + 1), &bytes) || bytes.size() < 5) {
            *why = "has a signature line that is not '\xe2\x80\x94 NAME BASE64'";
            return false;
        }
        if (found.size() == kMaxSignatures) {
            *why = "has more than " + std::to_string(kMaxSignatures) + " signatures";
            return false;
        }
        sig.id = Get32(bytes.data());
        sig.bytes.assign(bytes.begin() + 4, bytes.end());
        found.push_back(std::move(sig));
    }
    if (found.empty()) {
        *why = "has no signature line";
        return false;
    }
    *text = note.substr(0, blank + 1);
    sigs->swap(found);
    return true;
}

std::string SignatureLine(const std::string &name, uint32_t id, const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> all;
    Put32(&all, id);
    all.insert(all.end(), bytes.begin(), bytes.end());
    return std::string(kDash) + " " + name + " " + Base64(all) + "\n";
}

bool SignNote(const std::string &text, const SignerKey &key, std::string *note)
{
    return SignNote(
        text, key.name, key.id,
        [&key](const std::string &message, std::array<uint8_t, 64> *sig) {
            return Ed25519Sign(key, message, sig);
        },
        note);
}

bool SignNote(const std::string &text, const std::string &name, uint32_t id,
              const Ed25519Signing &sign, std::string *note)
{
    std::array<uint8_t, 64> sig{};
    if (text.empty() || text.back() != '\n' || !CleanUtf8(text) || !sign(text, &sig))
        return false;
    *note = text + "\n" + SignatureLine(name, id, {sig.begin(), sig.end()});
    return true;
}

bool OpenNote(const std::string &note, const std::vector<VerifierKey> &known, std::string *text,
              std::vector<std::string> *signers, std::string *why)
{
    std::string body;
    std::vector<NoteSignature> sigs;
    if (!SplitNote(note, &body, &sigs, why))
        return false;
    std::vector<std::string> valid;
    for (const NoteSignature &sig : sigs) {
        for (const VerifierKey &key : known) {
            if (key.type != kEd25519 || key.name != sig.name || key.id != sig.id)
                continue;
            std::array<uint8_t, 64> bytes{};
            if (sig.bytes.size() != bytes.size()) {
                *why = "has a signature of " + sig.name + " that is not 64 bytes";
                return false;
            }
            std::copy(sig.bytes.begin(), sig.bytes.end(), bytes.begin());
            if (!Ed25519Verify(key, body, bytes)) {
                *why = "has a signature of " + sig.name + " that does not verify";
                return false;
            }
            valid.push_back(sig.name);
        }
    }
    if (valid.empty()) {
        *why = "is signed by no key known here";
        return false;
    }
    *text = body;
    signers->swap(valid);
    return true;
}

std::string CosignedMessage(uint64_t t, const std::string &checkpointText)
{
    return "cosignature/v1\ntime " + std::to_string(t) + "\n" + checkpointText;
}

bool CosignatureLine(const SignerKey &witness, uint64_t t, const std::string &checkpointText,
                     std::string *line)
{
    std::array<uint8_t, 64> sig{};
    if (witness.type != kCosignatureV1 ||
        !Ed25519Sign(witness, CosignedMessage(t, checkpointText), &sig))
        return false;
    std::vector<uint8_t> bytes;
    Put32(&bytes, uint32_t(t >> 32));
    Put32(&bytes, uint32_t(t));
    bytes.insert(bytes.end(), sig.begin(), sig.end());
    *line = SignatureLine(witness.name, witness.id, bytes);
    return true;
}

bool FindCosignature(const std::vector<NoteSignature> &sigs, const VerifierKey &witness,
                     const std::string &checkpointText, uint64_t *t)
{
    for (const NoteSignature &sig : sigs) {
        if (witness.type != kCosignatureV1 || sig.name != witness.name || sig.id != witness.id ||
            sig.bytes.size() != 72)
            continue;
        uint64_t when = uint64_t(Get32(sig.bytes.data())) << 32 | Get32(sig.bytes.data() + 4);
        std::array<uint8_t, 64> bytes{};
        std::copy(sig.bytes.begin() + 8, sig.bytes.end(), bytes.begin());
        if (Ed25519Verify(witness, CosignedMessage(when, checkpointText), bytes)) {
            *t = when;
            return true;
        }
    }
    return false;
}

} // namespace tlog
