// Programmable fake of the security service: records what each call was given (the blobs'
// bytes copied at the time of the call), answers with forced results, writes chosen bytes as
// the decrypted data, and hands out a chosen device unique number.
#ifndef PRODLINE_TESTS_FAKE_SECURITY_H
#define PRODLINE_TESTS_FAKE_SECURITY_H

#include <cstdint>
#include <vector>

namespace fakes {

using Bytes = std::vector<uint8_t>;

struct PssCall {
    Bytes data;      // blobs[0]
    Bytes signature; // blobs[1]
    uint32_t param1;
    uint32_t param2;
};

struct DecryptCall {
    Bytes input;
    uint32_t mode;
    uint32_t outSize;
    Bytes outAtCall;       // the output buffer's outSize bytes as the caller passed them
    uint32_t outLenAtCall; // the word *outLen pointed at
};

struct HunReadCall {
    uint32_t bufLen;
    uint32_t hunLength;
};

void SetPssResult(int32_t result); // 0 unless set
const std::vector<PssCall> &PssCalls();

// The decrypt call writes these bytes at the start of the output (at most outSize of them),
// sets *outLen to their count and answers result; a non-zero result writes nothing.
void SetDecryptResult(int32_t result);
void SetDecryptOutput(const Bytes &bytes);
const std::vector<DecryptCall> &DecryptCalls();

// The device unique number: LsaGetHunLength answers its size (or the forced length), and
// LsaGetHunByLength writes min(hunLength, bufLen, size) of its bytes and answers the forced
// result (0 unless set; a non-zero result writes nothing).
void SetHun(const Bytes &hun);
void ForceHunLength(uint32_t length);
void SetHunReadResult(int32_t result);
int HunLengthCalls();
const std::vector<HunReadCall> &HunReadCalls();

} // namespace fakes

#endif
