#include "station/sign_record.h"

#include <openssl/sha.h>
#include <unistd.h>

#include "text.h"
#include "station/keys/sign_key.h"

namespace station {

journal::Entry Record(const RecordContext &run, DeviceLine &line, const Bytes &proof)
{
    journal::Entry entry;
    entry.batchId = run.batchId;
    entry.line = line.number;
    entry.profile = run.profile;
    entry.word = run.word;
    entry.hun = line.hun;
    entry.decode = line.decode;
    entry.keyFingerprint = run.keyFingerprint;
    entry.keyRef = run.keyRef;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (line.problem.empty() && SHA256(proof.data(), proof.size(), digest) == nullptr)
        line.problem = "cannot hash the proof";
    entry.isSigned = line.problem.empty();
    if (entry.isSigned) {
        entry.proofSha256 = text::ToHex(digest, sizeof digest);
        entry.proof = proof;
        if (run.again)
            entry.reason = kSignedAgain;
    } else {
        entry.reason = line.problem;
    }
    return entry;
}

std::string KeyReference(const std::string &key)
{
    if (IsPkcs11Uri(key)) {
        size_t question = key.find('?');
        if (question == std::string::npos)
            return key;
        std::string kept, query = key.substr(question + 1);
        for (size_t start = 0; start <= query.size();) {
            size_t end = query.find('&', start);
            if (end == std::string::npos)
                end = query.size();
            std::string part = query.substr(start, end - start);
            if (part.rfind("pin-source=", 0) != 0 && part.rfind("pin-value=", 0) != 0)
                kept += (kept.empty() ? "" : "&") + part;
            start = end + 1;
        }
        return key.substr(0, question) + (kept.empty() ? "" : "?" + kept);
    }
    if (key.empty() || key[0] == '/')
        return key;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + key : key;
}

} // namespace station
