/*
 * Stands in for the security service with results and bytes that tests choose beforehand. Each
 * entry point first records or counts the call and then answers, so calls that are made to fail
 * show up too. The state is kept at file level, and ResetSecurity, registered during static
 * initialisation, returns it to its defaults.
 */
#include "fake_security.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "fakes.h"
#include "prodline_platform/security_service.h"

namespace fakes {
namespace {

int32_t g_pssResult;
std::vector<PssCall> g_pssCalls;
int32_t g_decryptResult;
Bytes g_decryptOutput;
std::vector<DecryptCall> g_decryptCalls;
Bytes g_hun;
// Empty means the length follows g_hun; an optional, so that a forced length of 0 differs from
// none forced.
std::optional<uint32_t> g_hunLength;
int32_t g_hunReadResult;
int g_hunLengthCalls;
std::vector<HunReadCall> g_hunReads;

void ResetSecurity()
{
    g_pssResult = 0;
    g_pssCalls.clear();
    g_decryptResult = 0;
    g_decryptOutput.clear();
    g_decryptCalls.clear();
    g_hun.clear();
    g_hunLength.reset();
    g_hunReadResult = 0;
    g_hunLengthCalls = 0;
    g_hunReads.clear();
}

const bool g_registered = (RegisterReset(ResetSecurity), true);

Bytes Copy(const uint8_t *data, size_t n)
{
    return data == nullptr ? Bytes() : Bytes(data, data + n);
}

} // namespace

void SetPssResult(int32_t result) { g_pssResult = result; }
const std::vector<PssCall> &PssCalls() { return g_pssCalls; }
void SetDecryptResult(int32_t result) { g_decryptResult = result; }
void SetDecryptOutput(const Bytes &bytes) { g_decryptOutput = bytes; }
const std::vector<DecryptCall> &DecryptCalls() { return g_decryptCalls; }
void SetHun(const Bytes &hun) { g_hun = hun; }
void ForceHunLength(uint32_t length) { g_hunLength = length; }
void SetHunReadResult(int32_t result) { g_hunReadResult = result; }
int HunLengthCalls() { return g_hunLengthCalls; }
const std::vector<HunReadCall> &HunReadCalls() { return g_hunReads; }

} // namespace fakes

using namespace fakes;

extern "C" int32_t LsaDataSetSHA256RSACheckPSS(const LsaBlob *blobs, uint32_t param1,
                                               uint32_t param2)
{
    // Both blobs are copied now, as the caller's buffers may be gone when a test looks; blobs must
    // hold two entries.
    g_pssCalls.push_back({Copy(blobs[0].data, blobs[0].dataLen),
                          Copy(blobs[1].data, blobs[1].dataLen), param1, param2});
    return g_pssResult;
}

extern "C" int32_t LsaDataRSAPublicDecrypt(const LsaBlob *in, uint32_t mode, uint8_t *out,
                                           uint32_t outSize, uint32_t *outLen)
{
    // Recorded before anything is written, so outAtCall shows the caller's own bytes; a null
    // outLen is recorded as 0xFFFFFFFF.
    g_decryptCalls.push_back({Copy(in->data, in->dataLen), mode, outSize, Copy(out, outSize),
                              outLen != nullptr ? *outLen : 0xFFFFFFFFu});
    if (g_decryptResult != 0)
        return g_decryptResult;
    // With 5 bytes set and an outSize of 3, 3 are written and *outLen becomes 3.
    size_t n = std::min<size_t>(g_decryptOutput.size(), outSize);
    if (n != 0)
        std::memcpy(out, g_decryptOutput.data(), n);
    if (outLen != nullptr)
        *outLen = static_cast<uint32_t>(n);
    return 0;
}

extern "C" uint32_t LsaGetHunLength(void)
{
    ++g_hunLengthCalls;
    return g_hunLength ? *g_hunLength : static_cast<uint32_t>(g_hun.size());
}

extern "C" int32_t LsaGetHunByLength(uint8_t *buf, uint32_t bufLen, uint32_t hunLength)
{
    g_hunReads.push_back({bufLen, hunLength});
    if (g_hunReadResult != 0)
        return g_hunReadResult;
    // With hunLength 32, bufLen 16 and 20 bytes set, 16 are copied; the answer is 0 however few.
    size_t n = std::min<size_t>({hunLength, bufLen, g_hun.size()});
    if (n != 0)
        std::memcpy(buf, g_hun.data(), n);
    return 0;
}
