// Batch signing: one proof for each device line of the input, written in input order, signed
// on as many threads as asked, each with a signer of its own.
#ifndef PRODLINE_TOOL_SIGN_BATCH_H
#define PRODLINE_TOOL_SIGN_BATCH_H

#include <cstdio>
#include <string>

#include "station/keys/sign_key.h"

namespace tool {

constexpr unsigned kMaxBatchThreads = 256;

struct BatchOptions {
    Scheme scheme = Scheme::kPss;
    std::string word;     // the PSS command word
    unsigned threads = 1; // 1 to kMaxBatchThreads
    bool json = false;    // JSON lines, not key=value lines
    bool progress = false;
    long total = -1;     // the device lines, for the progress line; -1 if unknown
    std::string context; // the command, for messages
};

// Reads device lines from in and writes one line per signed device to out: key=value text
// ("line=N hun=HEX decode=HEX proof=HEX") or JSON. A bad line, or one that fails to sign, is
// reported on err with its line number, and the rest go on. kAccepted when every line was
// signed and written, else kRefused.
int SignBatch(KeySource &key, const BatchOptions &opts, std::FILE *in, std::FILE *out,
              std::FILE *err);

} // namespace tool

#endif
