// Batch signing: one proof for each device line of the input, signed on as many threads as
// asked, each with a signer of its own, and written in input order as soon as a line and
// every line before it are done, each recorded in the journal before it is written.
#ifndef PRODLINE_STATION_SIGN_BATCH_H
#define PRODLINE_STATION_SIGN_BATCH_H

#include <cstdint>
#include <map>
#include <string>

#include "station/journal/journal.h"
#include "station/keys/sign_key.h"
#include "station/notes.h"
#include "station/proof_check.h"
#include "station/sign_record.h"

namespace station {

constexpr unsigned kMaxBatchThreads = 256;

struct BatchOptions {
    Scheme scheme = Scheme::kPss;
    std::string word;     // the PSS command word
    unsigned threads = 1; // 1 to kMaxBatchThreads
    bool json = false;    // JSON lines, not key=value lines
    bool progress = false;
    bool outIsTerminal = false; // the output goes to the progress line's terminal too
    long total = -1;            // the device lines to sign, for the progress line; -1 if unknown
    RecordContext record;       // what each record holds beside its line; the fingerprint
                                // goes into every JSON line too
    const ProofCheck *check = nullptr; // each proof verified with it before it is kept
    // Lines the journal holds as signed already, with their proofs: written out again in
    // their place, neither signed nor recorded a second time.
    const std::map<uint64_t, Bytes> *resumed = nullptr;
};

struct BatchStreams {
    int in = 0;  // the device lines
    int out = 1; // the proofs, one write(2) per line
    Notes notes; // the refusals, the reasons of a stop, and the progress line
    journal::Journal *journal = nullptr; // nullptr: nothing recorded (benchmarks)
};

// Reads device lines from io.in and writes one line per signed device to io.out: key=value
// text ("line=N hun=HEX decode=HEX proof=HEX") or JSON. A bad line, one that fails to sign or
// whose proof does not verify is told in io.notes with its line number (and with --json as
// an object on io.out), and the rest go on. A failed write, a failed journal or a token that
// is gone stops the batch at once, and the notes tell why and what was left. True when every
// line was signed and written.
bool SignBatch(KeySource &key, const BatchOptions &opts, const BatchStreams &io);

} // namespace station

#endif
