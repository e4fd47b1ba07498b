// The device lines of a batch: the device unique number and the decode bytes, both packed
// hex, separated by blanks; '#' starts a comment, and blank lines are skipped.
#ifndef PRODLINE_TOOL_SIGN_BATCH_INPUT_H
#define PRODLINE_TOOL_SIGN_BATCH_INPUT_H

#include <cstdio>
#include <string>

#include "sign_request.h"

namespace tool {

// Longer lines are bad lines, and their rest is skipped unread into memory.
constexpr size_t kMaxBatchLineBytes = 1024;

struct DeviceLine {
    unsigned long number = 0; // the line's number in the input, from 1
    Bytes hun, decode, plaintext;
    std::string problem; // empty for a line to sign, else why it is bad
};

class BatchReader {
public:
    explicit BatchReader(std::FILE *in) : in_(in) {}
    // The next device line, good or bad; false at the end of the input or on a read error.
    bool Next(DeviceLine *line);
    // errno of a failed read, or 0.
    int ReadError() const { return readError_; }
    // The number of the last line read, device line or not.
    unsigned long LineNumber() const { return lineNumber_; }

private:
    std::FILE *in_;
    unsigned long lineNumber_ = 0;
    int readError_ = 0;
};

// Counts the device lines left in in into *count when in is a regular file, reading ahead and
// going back; *count is -1 when in is not one. 0, or errno when the read or the way back fails.
int CountDeviceLines(std::FILE *in, long *count);

} // namespace tool

#endif
