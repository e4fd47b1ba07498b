// The factory commands that need a proof, and their two checks. Both bind the proof to the
// caller's decode bytes and to this device's unique number: the expected plaintext is the
// decode bytes, then the number, then zeros, 9 bytes in all.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "device/prop.h"
#include "facts/prodline_facts.h"
#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"
#include "prodline_platform/bounds_checked.h"
#include "prodline_platform/security_service.h"
#include "hex/hex_text.h"

namespace {

constexpr uint32_t kDecodeMaxLen = PRODLINE_PLAINTEXT_LEN;
constexpr uint32_t kPlaintextLen = PRODLINE_PLAINTEXT_LEN;
// One byte more than the plaintext: the last is always zero and never compared.
constexpr uint32_t kOriginalDataSize = kPlaintextLen + 1;
constexpr uint32_t kDecryptOutSize = kPlaintextLen + 1;
constexpr uint32_t kPssLsaParam1 = 0;
constexpr uint32_t kPssLsaParam2 = 2;

using CommandCheck = int32_t (*)(const char *rsaStr, uint32_t rsaStrLen, const uint8_t *decode,
                                 uint32_t decodeLen);

struct CommandRow {
    const char *cmdName;
    CommandCheck check;
};

constexpr CommandRow g_checkMmiAutoTbl[] = {
    {PRODLINE_CMD_PSS, CheckRsaValidityByPSS},
    {PRODLINE_CMD_PKCS_RUN, CheckRsaValidityByPKCS},
    {PRODLINE_CMD_PKCS_APK, CheckRsaValidityByPKCS},
};

constexpr char kQcomCmdWord[] = PRODLINE_QCOM_COMMAND_WORD;
constexpr char kCmdWord[] = PRODLINE_COMMAND_WORD;

// A TlvInfo over constant text, without its terminator; it is only ever read.
TlvInfo TextTlvInfo(const char *text, uint32_t len)
{
    return {const_cast<uint8_t *>(reinterpret_cast<const uint8_t *>(text)), len};
}

// The command word that a blob must carry on this device's platform, chosen afresh each call.
TlvInfo PlatformCmdWord()
{
    if (CheckPropValue(PRODLINE_HARDWARE_KEY, PRODLINE_HARDWARE_QCOM) == 0)
        return TextTlvInfo(kQcomCmdWord, sizeof kQcomCmdWord - 1);
    return TextTlvInfo(kCmdWord, sizeof kCmdWord - 1);
}

// Fills the zeroed originalData with the decode bytes (decodeLen 1 to 9) and the device
// unique number after them.
int32_t CreateOriginalDataForCheck(const uint8_t *decode, uint32_t decodeLen, uint8_t *originalData)
{
    int rc = memcpy_s(originalData, kOriginalDataSize, decode, decodeLen);
    if (rc != 0) {
        LOGE("%{public}s: decode memcpy_s fail, rc: %{public}d\n", "CreateOriginalDataForCheck",
             rc);
        return -1;
    }
    uint32_t hunLength = LsaGetHunLength();
    if (hunLength == 0 || hunLength > kPlaintextLen - decodeLen) {
        LOGE("%{public}s: bad hunLength %{public}u\n", "CreateOriginalDataForCheck", hunLength);
        return -1;
    }
    uint8_t *hun = static_cast<uint8_t *>(malloc(hunLength));
    if (hun == nullptr) {
        LOGE("%{public}s:  malloc fail, hunLength %{public}u\n", "CreateOriginalDataForCheck",
             hunLength);
        return -1;
    }
    (void)memset_s(hun, hunLength, 0, hunLength);
    int32_t retHun = LsaGetHunByLength(hun, hunLength, hunLength);
    if (retHun != 0) {
        LOGE("%{public}s: get hun by length fail, retHun %{public}d\n",
             "CreateOriginalDataForCheck", retHun);
        free(hun);
        return -1;
    }
    rc = memcpy_s(originalData + decodeLen, kOriginalDataSize - decodeLen, hun, hunLength);
    free(hun);
    if (rc != 0) {
        LOGE("%{public}s: psn memcpy_s fail, rc: %{public}d\n", "CreateOriginalDataForCheck", rc);
        return -1;
    }
    return 0;
}

// Decodes the RSA block of rsaStr and has the security service decrypt it into the zeroed
// out (kDecryptOutSize bytes).
int32_t GetRsaDecryptData(const char *rsaStr, uint32_t rsaStrLen, uint8_t *out)
{
    if (rsaStrLen < 2) {
        LOGE("%{public}s: malloc len is invalid zero\n", "GetRsaDecryptData");
        return -1;
    }
    uint32_t mallocLen = rsaStrLen / 2;
    if (mallocLen > kHexMaxBytes) {
        // More than one conversion produces: it refuses with its own line, and a block of
        // that size is never taken for it.
        (void)ConvertStringToBin(rsaStr, rsaStrLen, nullptr, mallocLen);
        LOGE("%{public}s: convert rsa string to encrypted bin data fail\n", "GetRsaDecryptData");
        return -1;
    }
    uint8_t *encrypted = static_cast<uint8_t *>(malloc(mallocLen));
    if (encrypted == nullptr) {
        LOGE("%{public}s: malloc fail, mallocLen %{public}u\n", "GetRsaDecryptData", mallocLen);
        return -1;
    }
    (void)memset_s(encrypted, mallocLen, 0, mallocLen);
    if (ConvertStringToBin(rsaStr, rsaStrLen, encrypted, mallocLen) != 0) {
        LOGE("%{public}s: convert rsa string to encrypted bin data fail\n", "GetRsaDecryptData");
        free(encrypted);
        return -1;
    }
    LsaBlob input = {};
    input.data = encrypted;
    input.dataLen = uint16_t(mallocLen);
    uint32_t outLen = 0;
    int32_t ret =
        LsaDataRSAPublicDecrypt(&input, LSA_RSA_PADDING_PKCS1, out, kDecryptOutSize, &outLen);
    free(encrypted);
    if (ret != 0) {
        LOGE("%{public}s: decrypt encrypted data fail, mallocLen %{public}u\n", "GetRsaDecryptData",
             mallocLen);
        return -1;
    }
    return 0;
}

} // namespace

PRODLINE_API int32_t CheckRsaValidity(const char *cmdName, const char *rsaStr, uint32_t rsaStrLen,
                                      const uint8_t *decode, uint32_t decodeLen)
{
    if (cmdName == nullptr) {
        LOGE("%{public}s: cmdName is NULL\n", "CheckRsaValidity");
        return -1;
    }
    for (const CommandRow &row : g_checkMmiAutoTbl) {
        if (strcasecmp(cmdName, row.cmdName) == 0)
            return row.check(rsaStr, rsaStrLen, decode, decodeLen);
    }
    LOGE("%{public}s: get index fail, cmdName: %{public}s\n", "CheckRsaValidity", cmdName);
    return -1;
}

PRODLINE_API int32_t CheckRsaValidityByPSS(const char *rsaStr, uint32_t rsaStrLen,
                                           const uint8_t *decode, uint32_t decodeLen)
{
    if (rsaStr == nullptr || decode == nullptr || decodeLen == 0 || decodeLen > kDecodeMaxLen) {
        LOGE("%{public}s: parameter invalid, decodeLen is %{public}u\n", "CheckRsaValidityByPSS",
             decodeLen);
        return -1;
    }
    TlvInfo blob = {nullptr, 0};
    if (ConvertTlvStrToBin(rsaStr, rsaStrLen, &blob) < 0)
        return -1;
    TlvInfo cmdWord = PlatformCmdWord();
    uint8_t originalData[kOriginalDataSize] = {0};
    TlvInfo plaintext = {originalData, kPlaintextLen};
    if (CreateOriginalDataForCheck(decode, decodeLen, originalData) != 0) {
        free(blob.buf);
        return -1;
    }
    int32_t ret =
        ParseAndCheckTlvDataVaild(&blob, &cmdWord, &plaintext, kPssLsaParam1, kPssLsaParam2);
    free(blob.buf);
    return ret == 0 ? 0 : -1;
}

PRODLINE_API int32_t CheckRsaValidityByPKCS(const char *rsaStr, uint32_t rsaStrLen,
                                            const uint8_t *decode, uint32_t decodeLen)
{
    if (rsaStr == nullptr || decode == nullptr) {
        LOGE("%{public}s: parameter invalid\n", "CheckRsaValidityByPKCS");
        return -1;
    }
    if (decodeLen == 0 || decodeLen > kDecodeMaxLen) {
        LOGE("%{public}s: decodeLen %{public}u is invalid\n", "CheckRsaValidityByPKCS", decodeLen);
        return -1;
    }
    uint8_t decrypted[kDecryptOutSize] = {0};
    if (GetRsaDecryptData(rsaStr, rsaStrLen, decrypted) != 0)
        return -1;
    uint8_t originalData[kOriginalDataSize] = {0};
    if (CreateOriginalDataForCheck(decode, decodeLen, originalData) != 0)
        return -1;
    // Bytes the service left unwritten are still zero and compare as such.
    if (memcmp(decrypted, originalData, kPlaintextLen) != 0) {
        LOGE("%{public}s: compare decode value fail\n", "CheckRsaValidityByPKCS");
        return -1;
    }
    return 0;
}
