#include "log_key.h"

#include <sys/stat.h>

#include "text.h"
#include "station/keys/sign_key.h"
#include "station/station_files.h"
#include "station/tlog/texts.h"

namespace station::journal {

bool ReadSignerFile(const std::string &path, uint8_t type, tlog::SignerKey *key, std::string *why)
{
    struct stat st {};
    std::string text;
    std::string problem = ReadStationFile(path, 1024, &text);
    if (problem.empty() && (lstat(path.c_str(), &st) != 0 || (st.st_mode & 077) != 0))
        problem = "may be read by group or others (chmod 600 it)";
    while (problem.empty() && !text.empty() && text.back() == '\n')
        text.pop_back();
    if (problem.empty() && !tlog::ParseSigner(text, key, &problem))
        problem = "holds no signer key: it " + problem;
    if (problem.empty() && key->type != type)
        problem = type == tlog::kEd25519
                      ? "holds a witness's key, not a log key"
                      : "holds a log key, not a witness's key (keygen --witness)";
    if (!problem.empty())
        *why = text::Excerpt(path) + " " + problem;
    return problem.empty();
}

std::unique_ptr<LogSigner> OpenLogKey(const std::string &fileOrUri, Problem *problem)
{
    if (IsPkcs11Uri(fileOrUri))
        return OpenPkcs11LogSigner(fileOrUri, problem);
    tlog::SignerKey key;
    std::string why;
    std::unique_ptr<LogSigner> signer;
    if (ReadSignerFile(fileOrUri, tlog::kEd25519, &key, &why) && !(signer = FileLogSigner(key)))
        why = text::Excerpt(fileOrUri) + " holds a key that OpenSSL cannot use";
    if (!signer)
        *problem = {Fault::kFailed, why};
    return signer;
}

bool CheckpointNote(const LogSigner &key, const std::string &node, uint64_t size,
                    const tlog::Hash &root, std::string *note)
{
    const tlog::VerifierKey &v = key.Verifier();
    tlog::Checkpoint c;
    c.origin = v.name + "/" + node;
    c.size = size;
    c.root = root;
    return tlog::SignNote(
        tlog::CheckpointText(c), v.name, v.id,
        [&key](const std::string &message, std::array<uint8_t, 64> *sig) {
            return key.Sign(message, sig);
        },
        note);
}

} // namespace station::journal
