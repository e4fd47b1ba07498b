/* The library's 32 exported names, defined by someone else with wrong answers: a program
 * that links this file, or a library preloaded before libprodline.so. Were any call inside
 * the library bound to one of these, its result would change (a bogus proof accepted, bytes
 * or files wrong) and the count below would move. None touches memory it was not given. */
#include <string.h>

#include "prodline.h"

static int g_calls;
static const char *g_last = "";

#define IMPOSTOR_CALLED() (++g_calls, g_last = __func__)

/* How many impostor calls there were, and the last one's name. */
int ProdlineImpostorCalls(void) { return g_calls; }
const char *ProdlineImpostorLast(void) { return g_last; }

int32_t GetCurrentPlatformInfo(void) { return IMPOSTOR_CALLED(), 1; }
int32_t IsFactoryRunningMode(void) { return IMPOSTOR_CALLED(), 1; }
int32_t IsUpdaterMode(void) { return IMPOSTOR_CALLED(), 1; }
int32_t IsWiFiOnlyProduct(void) { return IMPOSTOR_CALLED(), 1; }
int32_t IsPgSocModemRemove(void) { return IMPOSTOR_CALLED(), 1; }

int32_t ReadPort(const char *path, uint8_t *dst, uint32_t len)
{
    (void)path, (void)dst, (void)len;
    return IMPOSTOR_CALLED(), 0;
}

int32_t WritePort(const char *path, const char *src)
{
    (void)path, (void)src;
    return IMPOSTOR_CALLED(), 0;
}

int32_t GetPinValFunc(int32_t pin) { return IMPOSTOR_CALLED(), pin + 1; }

int32_t ConvertBinToString(const uint8_t *num, uint32_t numLen, char *str, uint32_t strLen)
{
    (void)num, (void)numLen;
    if (str != NULL)
        memset(str, 'z', strLen);
    return IMPOSTOR_CALLED(), 0;
}

int32_t ConvertStringToBin(const char *str, uint32_t strLen, uint8_t *num, uint32_t numLen)
{
    (void)str, (void)strLen;
    if (num != NULL)
        memset(num, 0xEE, numLen);
    return IMPOSTOR_CALLED(), 0;
}

uint32_t HexToString(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize)
{
    (void)src, (void)dst, (void)srcSize, (void)dstSize;
    return IMPOSTOR_CALLED(), 0;
}

uint32_t StringToHex(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize)
{
    (void)src, (void)dst, (void)srcSize, (void)dstSize;
    return IMPOSTOR_CALLED(), 0;
}

int32_t IsDirExist(const char *path)
{
    (void)path;
    return IMPOSTOR_CALLED(), 0;
}

int32_t CreateDir(const char *dir)
{
    (void)dir;
    return IMPOSTOR_CALLED(), 0;
}

uint8_t *ReadFile(const char *path, uint32_t *len)
{
    (void)path;
    if (len != NULL)
        *len = 0;
    return IMPOSTOR_CALLED(), NULL;
}

int32_t WriteFile(const char *path, const uint8_t *data, uint32_t len)
{
    (void)path, (void)data, (void)len;
    return IMPOSTOR_CALLED(), 0;
}

int32_t BinarySearchValue(uint32_t aim, const void *dataPtr, uint32_t size, uint32_t elementSize)
{
    (void)aim, (void)dataPtr, (void)size, (void)elementSize;
    return IMPOSTOR_CALLED(), 0;
}

char *HalTrimBuff(const char *str, char *buf, uint32_t maxTrimLen)
{
    (void)str, (void)maxTrimLen;
    return IMPOSTOR_CALLED(), buf;
}

void SleepMsec(int64_t msec)
{
    (void)msec;
    IMPOSTOR_CALLED();
}

int32_t FacGetRandom(uint8_t *buf, uint32_t len)
{
    (void)buf, (void)len;
    return IMPOSTOR_CALLED(), 0;
}

void FreeBuffForTlvInfo(TlvElement *tlvArray, uint32_t tlvSize)
{
    (void)tlvArray, (void)tlvSize;
    IMPOSTOR_CALLED();
}

/* Three empty elements of the right types: a parse that found nothing to compare. */
int32_t ParseTlvInfoToArray(const TlvInfo *tlvInfo, TlvElement *tlvArray, uint32_t tlvSize)
{
    (void)tlvInfo;
    for (uint32_t i = 0; tlvArray != NULL && i < tlvSize; ++i) {
        tlvArray[i].type = (uint8_t)(i + 1);
        tlvArray[i].len = 0;
        tlvArray[i].value = NULL;
    }
    return IMPOSTOR_CALLED(), 0;
}

int32_t ConvertTlvStrToBin(const char *tlvStr, uint32_t tlvStrLen, TlvInfo *tlvInfo)
{
    (void)tlvStr, (void)tlvStrLen, (void)tlvInfo;
    return IMPOSTOR_CALLED(), -1;
}

int32_t ParseAndCheckTlvDataVaild(const TlvInfo *tlvInfo, const TlvInfo *cmdWord,
                                  const TlvInfo *plaintext, uint32_t lsaParam1, uint32_t lsaParam2)
{
    (void)tlvInfo, (void)cmdWord, (void)plaintext, (void)lsaParam1, (void)lsaParam2;
    return IMPOSTOR_CALLED(), 0;
}

int32_t CheckRsaValidity(const char *cmdName, const char *rsaStr, uint32_t rsaStrLen,
                         const uint8_t *decode, uint32_t decodeLen)
{
    (void)cmdName, (void)rsaStr, (void)rsaStrLen, (void)decode, (void)decodeLen;
    return IMPOSTOR_CALLED(), 0;
}

int32_t CheckRsaValidityByPSS(const char *rsaStr, uint32_t rsaStrLen, const uint8_t *decode,
                              uint32_t decodeLen)
{
    (void)rsaStr, (void)rsaStrLen, (void)decode, (void)decodeLen;
    return IMPOSTOR_CALLED(), 0;
}

int32_t CheckRsaValidityByPKCS(const char *rsaStr, uint32_t rsaStrLen, const uint8_t *decode,
                               uint32_t decodeLen)
{
    (void)rsaStr, (void)rsaStrLen, (void)decode, (void)decodeLen;
    return IMPOSTOR_CALLED(), 0;
}

int32_t HalOeminfoRead(int32_t id, uint32_t len, uint8_t *buf)
{
    (void)id, (void)len, (void)buf;
    return IMPOSTOR_CALLED(), 0;
}

int32_t GetPreTestResultInfo(uint32_t offset, char *flag, uint32_t flagLen)
{
    (void)offset, (void)flag, (void)flagLen;
    return IMPOSTOR_CALLED(), 0;
}

int32_t SetPreTestResultInfo(uint32_t offset, const char *flag, uint32_t flagLen)
{
    (void)offset, (void)flag, (void)flagLen;
    return IMPOSTOR_CALLED(), 0;
}

int32_t GetMultipleOeminfoID210(uint32_t index, uint8_t *flag, uint32_t flagLen)
{
    (void)index, (void)flag, (void)flagLen;
    return IMPOSTOR_CALLED(), 0;
}

int32_t SetMultipleOeminfoID210(uint32_t index, const uint8_t *flag, uint32_t flagLen)
{
    (void)index, (void)flag, (void)flagLen;
    return IMPOSTOR_CALLED(), 0;
}
