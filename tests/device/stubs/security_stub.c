/* A device security service whose unique number is a1 b2 c3 d4 and whose "decryption" hands
 * the block back as it came, so that a consumer can make an accepted block itself. */
#include <string.h>

#include "prodline_platform/security_service.h"
#include "trace.h"

static const uint8_t kHun[] = {0xa1, 0xb2, 0xc3, 0xd4};

int32_t LsaDataSetSHA256RSACheckPSS(const LsaBlob *blobs, uint32_t param1, uint32_t param2)
{
    stub_trace("security pss data=%u signature=%u params=%u,%u", blobs[0].dataLen, blobs[1].dataLen,
               param1, param2);
    return -1;
}

int32_t LsaDataRSAPublicDecrypt(const LsaBlob *in, uint32_t mode, uint8_t *out, uint32_t outSize,
                                uint32_t *outLen)
{
    stub_trace("security decrypt len=%u mode=%u", in->dataLen, mode);
    if (in->dataLen > outSize)
        return -1;
    memcpy(out, in->data, in->dataLen);
    *outLen = in->dataLen;
    return 0;
}

uint32_t LsaGetHunLength(void)
{
    stub_trace("security hun length");
    return sizeof kHun;
}

int32_t LsaGetHunByLength(uint8_t *buf, uint32_t bufLen, uint32_t hunLength)
{
    stub_trace("security hun bufLen=%u hunLength=%u", bufLen, hunLength);
    if (hunLength != sizeof kHun || bufLen < hunLength)
        return -1;
    memcpy(buf, kHun, sizeof kHun);
    return 0;
}
