// The log's keys, in files or in a token, and the checkpoints they sign of a node's tree.
#ifndef PRODLINE_STATION_JOURNAL_LOG_KEY_H
#define PRODLINE_STATION_JOURNAL_LOG_KEY_H

#include <memory>
#include <string>

#include "station/keys/log_signer.h"
#include "station/tlog/merkle.h"
#include "station/tlog/note.h"

namespace station::journal {

// A signer key file of that type (tlog::kEd25519 for a log, kCosignatureV1 for a witness):
// this user's regular file that no one else may read, holding one key text. *why names the
// file and what is wrong.
bool ReadSignerFile(const std::string &path, uint8_t type, tlog::SignerKey *key, std::string *why);

// The log key that --log-key or PRODLINE_LOG_KEY names: a signer key file, or a PKCS#11 URI
// of a token's Ed25519 key. nullptr with *problem (a request fault for a URI that does not
// parse) on failure.
std::unique_ptr<LogSigner> OpenLogKey(const std::string &fileOrUri, Problem *problem);

// The checkpoint note of node's tree of that size and root, origin NAME/NODE.
bool CheckpointNote(const LogSigner &key, const std::string &node, uint64_t size,
                    const tlog::Hash &root, std::string *note);

} // namespace station::journal

#endif
