// One request to the signing service as a jig sends it, a JSON object of profile, hun, decode
// and word, read into what the station signs; a batch's requests; a proof query's record; and
// the JSON of each answer.
#ifndef PRODLINE_STATION_SERVE_SIGN_CALL_H
#define PRODLINE_STATION_SERVE_SIGN_CALL_H

#include <cstdint>
#include <string>
#include <vector>

#include "station/keys/sign_key.h"
#include "station/sign_batch_input.h"

namespace station::serve {

struct SignCall {
    Scheme scheme = Scheme::kPss;
    std::string word; // the PSS command word; empty for pkcs
    DeviceLine device;
};

// Reads one request: {"profile":"pss"|"pkcs","hun":HEX,"decode":HEX,"word":WORD}, word for pss
// only. Empty on success, else the reason, in the words of the tool's sign command.
std::string ParseSignCall(const std::string &text, SignCall *call);

// The requests of a batch, a JSON Lines body: its lines without their line ends, blank ones
// skipped. False when there are more than max.
bool BatchLines(const std::string &body, size_t max, std::vector<std::string> *lines);

// The record a proof query names: every value of its "seq", in order, which must be one
// sequence number. Empty on success, else the reason, in the words of the tool's prove command.
std::string ParseProofSeq(const std::vector<std::string> &values, uint64_t *seq);

// The answer of a proof, and of a refusal, as one JSON object (no newline).
std::string ProofJson(const std::string &proofHex, const std::string &fingerprint,
                      const std::string &node, uint64_t seq, unsigned long line);
std::string RefusalJson(const std::string &reason, unsigned long line);

} // namespace station::serve

#endif
