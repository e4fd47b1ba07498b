// The device lines of a batch: the device unique number and the decode bytes, both packed
// hex, separated by blanks; '#' starts a comment, and blank lines are skipped.
#ifndef PRODLINE_STATION_SIGN_BATCH_INPUT_H
#define PRODLINE_STATION_SIGN_BATCH_INPUT_H

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "sign_request.h"

namespace station {

// Longer lines are bad lines, and their rest is skipped unread into memory.
constexpr size_t kMaxBatchLineBytes = 1024;

struct DeviceLine {
    unsigned long number = 0; // the line's number in the input, from 1
    Bytes hun, decode, plaintext;
    std::string problem; // empty for a line to sign, else why it is bad
};

// Reads the lines from a descriptor with one read(2) per buffer, so that a line that arrives
// on a pipe is taken as soon as it is there; the SHA-256 of every byte read goes with it.
class BatchReader {
public:
    // cancel: a descriptor that becomes readable when the reading is to stop (-1: none); a
    // read that would wait on in ends at once when it does.
    explicit BatchReader(int in, int cancel = -1);
    // The next device line, good or bad; false at the end of the input, on a read error or
    // when cancelled.
    bool Next(DeviceLine *line);
    // errno of a failed read, or 0.
    int ReadError() const { return readError_; }
    bool Cancelled() const { return cancelled_; }
    // Whether the whole input was read.
    bool AtEnd() const { return atEnd_ && begin_ == end_; }
    // The number of the last line read, device line or not.
    unsigned long LineNumber() const { return lineNumber_; }
    // The hex SHA-256 of the bytes read so far.
    std::string Sha256() const;

private:
    // Refills the buffer; false at the end, on an error or when cancelled.
    bool Fill();
    bool WaitReadable();

    int in_, cancel_;
    char buffer_[65536];
    size_t begin_ = 0, end_ = 0;
    bool atEnd_ = false, cancelled_ = false;
    unsigned long lineNumber_ = 0;
    int readError_ = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha_;
};

// What a first pass over a batch file tells: its device lines and the SHA-256 of its bytes.
struct BatchScan {
    long devices = 0;
    std::string sha256;
};

// Reads the batch file in to its end, then goes back to where it started. 0, or errno when
// the read or the way back fails.
int ScanBatchFile(int in, BatchScan *scan);

} // namespace station

#endif
