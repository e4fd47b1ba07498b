// The journal's record of one finished line of a sign run (or of a single proof): what the
// run signs with, and the line's outcome.
#ifndef PRODLINE_STATION_SIGN_RECORD_H
#define PRODLINE_STATION_SIGN_RECORD_H

#include <string>

#include "station/sign_batch_input.h"
#include "station/journal/journal.h"

namespace station {

// What every record of a run holds beside its line.
struct RecordContext {
    std::string batchId;        // empty for a single proof
    std::string profile;        // "pss" or "pkcs"
    std::string word;           // the PSS command word; empty for pkcs
    std::string keyFingerprint; // hex SHA-256 of the key's SubjectPublicKeyInfo
    std::string keyRef;         // KeyReference() of --key
    bool again = false;         // --again: the batch's lines signed a second time
};

// The reason a signed record of --again holds, so that the journal tells a second proof of
// a device from a first.
constexpr const char kSignedAgain[] = "signed again (--again)";

// The record of line (number 0 for a single proof): signed with proof when line.problem is
// empty, else refused for that reason. A proof that cannot be hashed is recorded as refused
// and line.problem set, so that no proof leaves without the hash that its record holds.
journal::Entry Record(const RecordContext &run, DeviceLine &line, const Bytes &proof);

// How a record names the key: a PKCS#11 URI without its pin-source and pin-value, or the
// key file's path made absolute (a relative one means nothing to an auditor).
std::string KeyReference(const std::string &key);

} // namespace station

#endif
