// The signed TLV blob: its hex text to bytes, and its bytes to three elements that each own a
// heap copy of their value.
//
//   FD | body length (LE16) | type 1, LE16 L1, L1 bytes | type 2 ... | type 3 ...
//
// The body length counts every byte after the first three; the elements fill it exactly.
#include <stdlib.h>

#include "cmdcheck/tlv_blob.h"
#include "frame/export.h"
#include "frame/log.h"
#include "prodline_platform/bounds_checked.h"
#include "hex/hex_text.h"

namespace {

constexpr uint8_t kTlvHead = PRODLINE_BLOB_HEAD;
constexpr uint32_t kTlvHeadLen = PRODLINE_BLOB_HEAD_LEN;                // head byte and body length
constexpr uint32_t kTlvElementHeadLen = PRODLINE_BLOB_ELEMENT_HEAD_LEN; // type and value length
constexpr uint8_t g_tlvTypeTbl[kTlvElementCount] = {
    PRODLINE_BLOB_TYPE_WORD, PRODLINE_BLOB_TYPE_PLAINTEXT, PRODLINE_BLOB_TYPE_SIGNATURE};

inline uint16_t ReadLe16(const uint8_t *at) { return uint16_t(at[0] | at[1] << 8); }

int32_t ParseTlvInfoParamsCheck(const TlvInfo *tlvInfo, const TlvElement *tlvArray,
                                uint32_t tlvSize)
{
    if (tlvInfo == nullptr || tlvInfo->buf == nullptr || tlvInfo->bufLen == 0) {
        LOGE("%{public}s: invalid tlvInfo\n", "ParseTlvInfoParamsCheck");
        return -1;
    }
    if (tlvArray == nullptr || tlvSize != kTlvElementCount) {
        LOGE("%{public}s: invalid tlvArray, tlvSize = 0x%{public}02x\n", "ParseTlvInfoParamsCheck",
             tlvSize);
        return -1;
    }
    return 0;
}

// Also bounds every later offset: bufLen is at most 3 + 0xFFFF once this passes.
int32_t CheckTlvHeadInfo(const TlvInfo *tlvInfo)
{
    const uint8_t *buf = tlvInfo->buf;
    // A blob too short to hold its own head cannot match it; it is refused unread.
    if (tlvInfo->bufLen < kTlvHeadLen || buf[0] != kTlvHead ||
        ReadLe16(buf + 1) + kTlvHeadLen != tlvInfo->bufLen) {
        LOGE("%{public}s: bufLen = 0x%{public}02x, offset = 0x%{public}02x\n", "CheckTlvHeadInfo",
             tlvInfo->bufLen, kTlvHeadLen);
        return -1;
    }
    return 0;
}

// The type byte must be followed by at least one more byte.
int32_t ParseTlvInfoForType(const TlvInfo *tlvInfo, uint32_t offset, TlvElement *element)
{
    if (offset + 1 >= tlvInfo->bufLen) {
        LOGE("%{public}s: invalid params, offset = %{public}u, bufLen = %{public}u\n",
             "ParseTlvInfoForType", offset, tlvInfo->bufLen);
        return -1;
    }
    element->type = tlvInfo->buf[offset];
    LOGE("%{public}s: tlv type = 0x%{public}02x\n", "ParseTlvInfoForType", unsigned(element->type));
    return 0;
}

// The two length bytes must be followed by at least one more byte. Moves offset to the value.
int32_t ParseTlvInfoForLen(const TlvInfo *tlvInfo, uint32_t *offset, TlvElement *element)
{
    if (*offset + kTlvElementHeadLen >= tlvInfo->bufLen) {
        LOGE("%{public}s: invalid params, offset = %{public}u, bufLen = %{public}u\n",
             "ParseTlvInfoForLen", *offset + 1, tlvInfo->bufLen);
        return -1;
    }
    element->len = ReadLe16(tlvInfo->buf + *offset + 1);
    LOGE("%{public}s: tlv len = 0x%{public}02x\n", "ParseTlvInfoForLen", unsigned(element->len));
    *offset += kTlvElementHeadLen;
    return 0;
}

// A value of length 0 reaches the copy with a destination size of 0, which refuses it.
int32_t ParseTlvInfoForInfo(const TlvInfo *tlvInfo, uint32_t offset, TlvElement *element)
{
    uint32_t len = element->len;
    if (offset + len > tlvInfo->bufLen) {
        LOGE("%{public}s: invalid params, offset = %{public}u, bufLen = %{public}u\n",
             "ParseTlvInfoForInfo", offset, tlvInfo->bufLen);
        return -1;
    }
    uint8_t *value = static_cast<uint8_t *>(malloc(len));
    if (value == nullptr) {
        LOGE("%{public}s: malloc buff error\n", "ParseTlvInfoForInfo");
        return -1;
    }
    int rc = memcpy_s(value, len, tlvInfo->buf + offset, len);
    if (rc != 0) {
        LOGE("%{public}s: memcpy info error, rc = %{public}d\n", "ParseTlvInfoForInfo", rc);
        free(value);
        return -1;
    }
    element->value = value;
    return 0;
}

int32_t CheckTlvTypeValid(const TlvElement *element, uint32_t index)
{
    if (element->type != g_tlvTypeTbl[index]) {
        LOGE("%{public}s: check type failed, index = %{public}u\n", "CheckTlvTypeValid", index);
        return -1;
    }
    return 0;
}

// The type is checked only after the value was copied, so a wrong type still costs one copy.
int32_t ParseEachTlvType(const TlvInfo *tlvInfo, TlvElement *tlvArray)
{
    uint32_t offset = kTlvHeadLen;
    for (uint32_t index = 0; index < kTlvElementCount; ++index) {
        TlvElement *element = &tlvArray[index];
        if (ParseTlvInfoForType(tlvInfo, offset, element) != 0 ||
            ParseTlvInfoForLen(tlvInfo, &offset, element) != 0 ||
            ParseTlvInfoForInfo(tlvInfo, offset, element) != 0 ||
            CheckTlvTypeValid(element, index) != 0)
            return -1;
        offset += element->len;
    }
    if (offset != tlvInfo->bufLen) {
        LOGE("%{public}s: offset = 0x%{public}02x\n", "ParseEachTlvType", offset);
        return -1;
    }
    return 0;
}

} // namespace

void ReleaseTlvValues(TlvElement *tlvArray, uint32_t tlvSize)
{
    for (uint32_t i = 0; i < tlvSize; ++i) {
        free(tlvArray[i].value);
        tlvArray[i].value = nullptr;
    }
}

PRODLINE_API void FreeBuffForTlvInfo(TlvElement *tlvArray, uint32_t tlvSize)
{
    if (tlvArray == nullptr)
        return;
    ReleaseTlvValues(tlvArray, tlvSize);
}

PRODLINE_API int32_t ParseTlvInfoToArray(const TlvInfo *tlvInfo, TlvElement *tlvArray,
                                         uint32_t tlvSize)
{
    if (ParseTlvInfoParamsCheck(tlvInfo, tlvArray, tlvSize) != 0 || CheckTlvHeadInfo(tlvInfo) != 0)
        return -1;
    // The caller zero-filled the array; whatever values it holds now are released on failure.
    if (ParseEachTlvType(tlvInfo, tlvArray) != 0) {
        ReleaseTlvValues(tlvArray, kTlvElementCount);
        return -1;
    }
    return 0;
}

PRODLINE_API int32_t ConvertTlvStrToBin(const char *tlvStr, uint32_t tlvStrLen, TlvInfo *tlvInfo)
{
    if (tlvInfo == nullptr) {
        LOGE("%{public}s: tlvInfo is NULL\n", "ConvertTlvStrToBin");
        return -1;
    }
    uint32_t bufLen = tlvStrLen / 2;
    tlvInfo->bufLen = bufLen;
    if (tlvStrLen < 2) {
        LOGE("%{public}s: tlvInfo->bufLen is invalid zero\n", "ConvertTlvStrToBin");
        return -1;
    }
    if (bufLen > kHexMaxBytes) {
        // More than one conversion produces: it refuses with its own line, and a block of
        // that size is never taken for it.
        tlvInfo->buf = nullptr;
        (void)ConvertStringToBin(tlvStr, tlvStrLen, nullptr, bufLen);
        return -1;
    }
    uint8_t *buf = static_cast<uint8_t *>(malloc(bufLen));
    tlvInfo->buf = buf;
    if (buf == nullptr) {
        LOGE("%{public}s: malloc buf fail, bufLen = %{public}u\n", "ConvertTlvStrToBin", bufLen);
        return -1;
    }
    // The conversion writes every byte on success and the block is released otherwise.
    (void)memset_s(buf, bufLen, 0, bufLen);
    if (ConvertStringToBin(tlvStr, tlvStrLen, buf, bufLen) != 0) {
        free(buf);
        tlvInfo->buf = nullptr;
        return -1;
    }
    return 0;
}
