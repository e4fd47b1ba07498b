// Whether a signed blob is acceptable: it parses, carries the expected command word and
// plaintext, and its signature over both verifies with the security service's own key.
#include <stdlib.h>
#include <string.h>

#include "cmdcheck/tlv_blob.h"
#include "frame/export.h"
#include "frame/log.h"
#include "prodline_platform/bounds_checked.h"
#include "prodline_platform/security_service.h"

namespace {

enum TlvRole : uint32_t { kCmdWord = 0, kPlaintext = 1, kSignature = 2 };

int32_t CheckTlvCmdAndPlaintext(const TlvElement *tlv, const TlvInfo *info)
{
    if (info == nullptr || info->buf == nullptr || info->bufLen == 0) {
        LOGE("%{public}s: invalid info\n", "CheckTlvCmdAndPlaintext");
        return -1;
    }
    if (info->bufLen != tlv->len) {
        LOGE("%{public}s: type = 0x%{public}02x, len = 0x%{public}02x\n", "CheckTlvCmdAndPlaintext",
             unsigned(tlv->type), unsigned(tlv->len));
        return -1;
    }
    if (memcmp(tlv->value, info->buf, info->bufLen) != 0) {
        LOGE("%{public}s: type = 0x%{public}02x, len = 0x%{public}02x\n", "CheckTlvCmdAndPlaintext",
             unsigned(tlv->type), info->bufLen);
        return -1;
    }
    return 0;
}

uint8_t *GetTlvOriginalData(uint32_t len)
{
    uint8_t *originalData = static_cast<uint8_t *>(malloc(len));
    if (originalData == nullptr)
        LOGE("%{public}s: malloc orignal buf fail\n", "GetTlvOriginalData");
    return originalData;
}

// The signed data is the command word followed by the plaintext.
int32_t FillOriginalData(uint8_t *originalData, uint32_t len, const TlvElement *tlvArray)
{
    const TlvElement &cmdWord = tlvArray[kCmdWord];
    const TlvElement &plaintext = tlvArray[kPlaintext];
    int rc = memcpy_s(originalData, len, cmdWord.value, cmdWord.len);
    if (rc != 0) {
        LOGE("%{public}s: memcpy cmd word fail, rc = %{public}d\n", "FillOriginalData", rc);
        return -1;
    }
    rc = memcpy_s(originalData + cmdWord.len, len - cmdWord.len, plaintext.value, plaintext.len);
    if (rc != 0) {
        LOGE("%{public}s: memcpy cmd plaintext fail, rc = %{public}d\n", "FillOriginalData", rc);
        return -1;
    }
    return 0;
}

// len fits the blob's 16-bit length: the whole blob is at most 3 + 0xFFFF bytes, of which
// the heads and the signature take at least 13.
int32_t CheckTlvDataForSignature(uint8_t *originalData, uint32_t len, const TlvElement *signature,
                                 uint32_t lsaParam1, uint32_t lsaParam2)
{
    LsaBlob input[2] = {};
    input[0].data = originalData;
    input[0].dataLen = uint16_t(len);
    input[1].data = signature->value;
    input[1].dataLen = signature->len;
    if (LsaDataSetSHA256RSACheckPSS(input, lsaParam1, lsaParam2) != 0) {
        LOGE("%{public}s: rsa check fail\n", "CheckTlvDataForSignature");
        return -1;
    }
    return 0;
}

// The checks on a parsed blob, cheapest first: the service is asked only about a blob whose
// command word and plaintext match.
int32_t CheckParsedTlv(const TlvElement *tlvArray, const TlvInfo *cmdWord, const TlvInfo *plaintext,
                       uint32_t lsaParam1, uint32_t lsaParam2)
{
    if (CheckTlvCmdAndPlaintext(&tlvArray[kCmdWord], cmdWord) != 0 ||
        CheckTlvCmdAndPlaintext(&tlvArray[kPlaintext], plaintext) != 0)
        return -1;
    uint32_t len = uint32_t(tlvArray[kCmdWord].len) + tlvArray[kPlaintext].len;
    uint8_t *originalData = GetTlvOriginalData(len);
    if (originalData == nullptr)
        return -1;
    int32_t ret = FillOriginalData(originalData, len, tlvArray);
    if (ret == 0)
        ret = CheckTlvDataForSignature(originalData, len, &tlvArray[kSignature], lsaParam1,
                                       lsaParam2);
    free(originalData);
    return ret;
}

} // namespace

PRODLINE_API int32_t ParseAndCheckTlvDataVaild(const TlvInfo *tlvInfo, const TlvInfo *cmdWord,
                                               const TlvInfo *plaintext, uint32_t lsaParam1,
                                               uint32_t lsaParam2)
{
    TlvElement tlvArray[kTlvElementCount] = {};
    if (ParseTlvInfoToArray(tlvInfo, tlvArray, kTlvElementCount) < 0)
        return -1;
    int32_t ret = CheckParsedTlv(tlvArray, cmdWord, plaintext, lsaParam1, lsaParam2);
    ReleaseTlvValues(tlvArray, kTlvElementCount);
    return ret == 0 ? 0 : -1;
}
