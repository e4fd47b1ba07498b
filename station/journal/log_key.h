// The log's keys as files, and the checkpoints they sign of a node's tree.
#ifndef PRODLINE_STATION_JOURNAL_LOG_KEY_H
#define PRODLINE_STATION_JOURNAL_LOG_KEY_H

#include <string>

#include "station/tlog/merkle.h"
#include "station/tlog/note.h"

namespace station::journal {

// A signer key file of that type (tlog::kEd25519 for a log, kCosignatureV1 for a witness):
// this user's regular file that no one else may read, holding one key text. *why names the
// file and what is wrong.
bool ReadSignerFile(const std::string &path, uint8_t type, tlog::SignerKey *key, std::string *why);

// The checkpoint note of node's tree of that size and root, origin NAME/NODE.
bool CheckpointNote(const tlog::SignerKey &key, const std::string &node, uint64_t size,
                    const tlog::Hash &root, std::string *note);

} // namespace station::journal

#endif
