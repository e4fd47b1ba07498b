/*
 * Signs log messages with an Ed25519 key held in memory. FileLogSigner derives the verifier key
 * once, up front, and gives both keys to the signer it returns.
 */
#include "log_signer.h"

namespace station {
namespace {

class FileSigner : public LogSigner {
public:
    FileSigner(const tlog::SignerKey &key, const tlog::VerifierKey &verifier)
        : key_(key), verifier_(verifier)
    {
    }
    const tlog::VerifierKey &Verifier() const override { return verifier_; }
    bool Sign(const std::string &message, std::array<uint8_t, 64> *sig) const override
    {
        return tlog::Ed25519Sign(key_, message, sig);
    }

private:
    // Const copies: Sign only reads them, and the signer does not depend on the caller's key
    // staying alive.
    const tlog::SignerKey key_;
    const tlog::VerifierKey verifier_;
};

} // namespace

std::unique_ptr<LogSigner> FileLogSigner(const tlog::SignerKey &key)
{
    tlog::VerifierKey verifier;
    // A key that yields no verifier key gives nullptr, so callers must check the result.
    if (!tlog::VerifierOf(key, &verifier))
        return nullptr;
    return std::make_unique<FileSigner>(key, verifier);
}

} // namespace station
