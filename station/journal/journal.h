// The station's journal: one record for every proof signed or refused, chained per station
// node by SHA-256 so that a record altered, removed, inserted or reordered afterwards shows.
#ifndef PRODLINE_STATION_JOURNAL_JOURNAL_H
#define PRODLINE_STATION_JOURNAL_JOURNAL_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "station/keys/log_signer.h"

namespace station::journal {

struct Entry {           // one finished line (or single proof) of a sign run
    std::string batchId; // hex; empty for a single proof
    uint64_t line = 0;   // 1-based input line; 0 for a single proof
    std::string profile; // "pss" or "pkcs"
    std::string word;    // command word for pss; empty for pkcs
    std::vector<uint8_t> hun, decode;
    std::string keyFingerprint; // hex SHA-256 of the public key's SubjectPublicKeyInfo DER
    std::string keyRef;         // file path, or the PKCS#11 URI without PIN/pin-source
    bool isSigned = false;      // true: signed; false: refused
    std::string proofSha256;    // hex SHA-256 of the proof bytes; empty when refused
    std::vector<uint8_t> proof; // the proof itself, so a lost output can be written again
    std::string reason;         // why refused; empty when signed
    std::string client;         // who asked the signing service; empty for the tool's own
};

class Journal {
public:
    virtual ~Journal() = default;
    // Appends the entries in order as one transaction, each with its node's next gapless
    // sequence number, UTC time (ms), the tool's version and the hash chained to the
    // node's previous record. Durable when it returns true, with *lastSeq (when given) the
    // sequence number of the last; on false nothing was added.
    virtual bool Append(const std::vector<Entry> &entries, std::string *error,
                        uint64_t *lastSeq = nullptr) = 0;
    // The input lines this station's node holds as signed for this batch id, each with its
    // stored proof (for --resume), read in one snapshot. Fails, naming the first breach, when
    // the node's chain does not hold up to its head, and, naming the line, when a stored
    // proof does not match its proof_sha256: the journal was altered, and no proof it holds
    // may go out.
    virtual bool SignedLines(const std::string &batchId,
                             std::map<uint64_t, std::vector<uint8_t>> *proofs,
                             std::string *error) = 0;
    // How many input lines of this batch id the journal holds as signed, on any node.
    virtual bool HeldAsSigned(const std::string &batchId, size_t *lines, std::string *error) = 0;
};

// Opens (and creates the schema of, when new) "sqlite:PATH" or a PostgreSQL URI
// ("postgresql://..." / "postgres://...") for the station node `station`. nullptr and
// *error on failure.
// With logKey, each append also signs the node's tree as a checkpoint, in its transaction.
std::unique_ptr<Journal> OpenJournal(const std::string &spec, const std::string &station,
                                     std::string *error,
                                     std::shared_ptr<const LogSigner> logKey = nullptr);
// The journal's address as messages show it, so that no message leaks a password: one in a
// URI's user part, or as a password key of a query or conninfo string, becomes "***".
std::string ShownSpec(const std::string &spec);
// The journal a station uses when --journal and PRODLINE_JOURNAL are unset:
// sqlite:$XDG_STATE_HOME/prodline/journal.sqlite, else sqlite:$HOME/.local/state/prodline/
// journal.sqlite; empty when neither variable holds an absolute path.
std::string DefaultJournalSpec();
// The journal a command uses: `given` (its --journal) when not empty, else $PRODLINE_JOURNAL
// when set and not empty, else DefaultJournalSpec(); empty when there is none.
std::string ChosenJournalSpec(const std::string &given);
// The station name when --station is not given (the host name).
std::string DefaultStation();
// The batch id: binds the input's SHA-256, the key's fingerprint and the profile/word.
std::string BatchId(const std::string &inputSha256, const std::string &keyFingerprint,
                    const std::string &profile, const std::string &word);

} // namespace station::journal

#endif
