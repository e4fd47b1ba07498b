#include "sign_proof.h"

namespace station {
namespace {

constexpr uint8_t kBlobHead = PRODLINE_BLOB_HEAD;
constexpr size_t kHeadLen = PRODLINE_BLOB_HEAD_LEN;
constexpr size_t kElementHeadLen = PRODLINE_BLOB_ELEMENT_HEAD_LEN;

void AppendLe16(Bytes *out, size_t n)
{
    out->push_back(uint8_t(n & 0xFF));
    out->push_back(uint8_t(n >> 8 & 0xFF));
}

void AppendElement(Bytes *blob, uint8_t type, const uint8_t *value, size_t len)
{
    blob->push_back(type);
    AppendLe16(blob, len);
    blob->insert(blob->end(), value, value + len);
}

} // namespace

Bytes PssMessage(const std::string &word, const Bytes &plaintext)
{
    Bytes message(word.begin(), word.end());
    message.insert(message.end(), plaintext.begin(), plaintext.end());
    return message;
}

std::string MakeBlob(const std::string &word, const Bytes &plaintext, const Bytes &signature,
                     Bytes *blob)
{
    if (word.empty() || plaintext.empty() || signature.empty())
        return "every element of a blob needs at least one byte";
    // Each element's length is 16 bits, and so is the body's; a device's hex conversion bounds
    // the whole blob tighter still, which bounds each part.
    size_t len = kHeadLen + PRODLINE_BLOB_ELEMENTS * kElementHeadLen + word.size() +
                 plaintext.size() + signature.size();
    if (len > kMaxProofBytes)
        return "the blob would be " + std::to_string(len) + " bytes; a device decodes at most " +
               std::to_string(kMaxProofBytes);
    blob->clear();
    blob->reserve(len);
    blob->push_back(kBlobHead);
    AppendLe16(blob, len - kHeadLen);
    AppendElement(blob, PRODLINE_BLOB_TYPE_WORD, reinterpret_cast<const uint8_t *>(word.data()),
                  word.size());
    AppendElement(blob, PRODLINE_BLOB_TYPE_PLAINTEXT, plaintext.data(), plaintext.size());
    AppendElement(blob, PRODLINE_BLOB_TYPE_SIGNATURE, signature.data(), signature.size());
    return "";
}

std::string CheckBlockSize(size_t blockLen)
{
    if (blockLen <= kMaxProofBytes)
        return "";
    return "the RSA block would be " + std::to_string(blockLen) +
           " bytes; a device decodes at most " + std::to_string(kMaxProofBytes);
}

std::string MakeProof(Signer &signer, Scheme scheme, const std::string &word,
                      const Bytes &plaintext, Bytes *proof)
{
    if (scheme == Scheme::kPkcs) {
        std::string problem = signer.SignPkcs(plaintext, proof);
        return problem.empty() ? CheckBlockSize(proof->size()) : problem;
    }
    Bytes signature;
    std::string problem = signer.SignPss(PssMessage(word, plaintext), &signature);
    return problem.empty() ? MakeBlob(word, plaintext, signature, proof) : problem;
}

} // namespace station
