/*
 * prodline: factory-line support for Linux phones and tablets.
 *
 * Results. Unless a function says otherwise it returns a status: 0 on success, -1 on
 * failure. Probes return a boolean, 1 or 0, and answer 0 when their source cannot be read.
 * Refused arguments (a NULL pointer, a zero or out-of-range length) log one error line and
 * return the function's failure value: -1 for a status or index, 0 for a boolean or count,
 * NULL for a pointer.
 *
 * Ownership. A function releases on every path what it allocates, except three heap blocks
 * that it hands to the caller, who releases them with free(): the buffer returned by
 * ReadFile, the buf of a TlvInfo filled by ConvertTlvStrToBin, and the element values copied
 * by ParseTlvInfoToArray (FreeBuffForTlvInfo releases those). Every descriptor, stream and
 * pipe that a function opens is closed before it returns.
 *
 * Threads. The library keeps no state and takes no lock: any thread may call any function.
 * Two operations rely on the callers for ordering: the flag writes are read-modify-writes of
 * a whole 64-byte block, and two GetPinValFunc calls for one pin may unexport it under each
 * other.
 *
 * Logging. Every failure is logged through the system log service with the domain
 * 0x0D004803 and the tag "ProdLineKit"; the formats live in the library's "_hilog_" section
 * and are identified by their offset in it and by the library's build id.
 */
#ifndef PRODLINE_H
#define PRODLINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A byte buffer and its length. Owns a heap block only when ConvertTlvStrToBin filled it. */
typedef struct {
    uint8_t *buf;
    uint32_t bufLen;
} TlvInfo;

/* One element of a signed TLV blob. The packed layout is part of the interface: arrays of
 * elements are allocated by the callers, a new element every 3 + sizeof(pointer) bytes. */
typedef struct __attribute__((packed)) {
    uint8_t type;
    uint16_t len;
    uint8_t *value; /* heap copy of len bytes, or NULL */
} TlvElement;

#ifdef __cplusplus
static_assert(sizeof(TlvElement) == 3 + sizeof(uint8_t *), "TlvElement must be packed");
#else
_Static_assert(sizeof(TlvElement) == 3 + sizeof(uint8_t *), "TlvElement must be packed");
#endif

/* ---- Platform and mode probes: 1 or 0, never -1 ---------------------------------------- */

/* 1 when the system parameter "ro.hardware" reads exactly "qcom". */
int32_t GetCurrentPlatformInfo(void);
/* 1 when the system parameter "const.runmode" reads exactly "factory". */
int32_t IsFactoryRunningMode(void);
/* 1 when "/bin/updater" may be executed by the caller. Never logs. */
int32_t IsUpdaterMode(void);
/* 1 when the device tree marks a Wi-Fi-only product (is_wifionly reads exactly "1"). */
int32_t IsWiFiOnlyProduct(void);
/* 1 when the SoC specification in the device tree reads exactly "ap_pad" or "pc". */
int32_t IsPgSocModemRemove(void);

/* ---- GPIO and device nodes ------------------------------------------------------------- */

/* One read(2) of up to len bytes from path into dst; dst is not terminated, a short read
 * is success. 0 / -1. */
int32_t ReadPort(const char *path, uint8_t *dst, uint32_t len);
/* One write(2) of strlen(src) bytes to the existing file path, from its start, without
 * truncation. 0 / -1; a short write is -1. */
int32_t WritePort(const char *path, const char *src);
/* The pin's value read through sysfs (export, cat value, unexport); -1 when no pipe could
 * be opened; otherwise the failing bounds-checked call's own code. Never logs. */
int32_t GetPinValFunc(int32_t pin);

/* ---- Hex text ---------------------------------------------------------------------------- */

/* numLen bytes (1 to 24576) to 2 * numLen lowercase digits in str (capacity strLen); no
 * terminator is written. 0 / -1; nothing is written when refused. */
int32_t ConvertBinToString(const uint8_t *num, uint32_t numLen, char *str, uint32_t strLen);
/* 2 * numLen digits of either case (numLen 1 to 24576, 2 * numLen <= strLen) to numLen bytes.
 * On a bad character in pair i, bytes 0 to i - 1 are written, the rest untouched, -1. */
int32_t ConvertStringToBin(const char *str, uint32_t strLen, uint8_t *num, uint32_t numLen);
/* Bytes to spaced uppercase text "12 AB F0 " plus a NUL, cut after the last whole byte that
 * fits in dstSize. Returns 3n - 1 for n bytes converted; 0 when refused or when no byte fits
 * (then only the terminator is written). */
uint32_t HexToString(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize);
/* Spaced text, groups of three characters of which the first two are read, back to bytes;
 * non-hex characters count as 0. Returns the bytes written, 0 when refused. */
uint32_t StringToHex(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize);

/* ---- Files and directories --------------------------------------------------------------- */

/* 1 when path names an existing directory (links followed), else 0. */
int32_t IsDirExist(const char *path);
/* Makes the last component of dir with mode exactly 0750; 0 also when it already exists. */
int32_t CreateDir(const char *dir);
/* The whole file in a new heap buffer of size + 1 bytes (the last one 0), its length in *len;
 * the caller frees the buffer. NULL on failure, *len then unchanged. Empty files are refused. */
uint8_t *ReadFile(const char *path, uint32_t *len);
/* Replaces the file's content with len bytes (created with mode 0600 under the umask). */
int32_t WriteFile(const char *path, const uint8_t *data, uint32_t len);

/* ---- Utilities ------------------------------------------------------------------------- */

/* Index of an element whose leading native-order uint32 key equals aim, in a table sorted by
 * key of size elements of elementSize (>= 4, any alignment) bytes; -1 when absent or refused. */
int32_t BinarySearchValue(uint32_t aim, const void *dataPtr, uint32_t size, uint32_t elementSize);
/* Copies the first maxTrimLen + 1 characters of str (fewer at its NUL) without the six ASCII
 * whitespace bytes into buf, which needs room for maxTrimLen + 1; writes no terminator.
 * Returns buf, NULL when refused. */
char *HalTrimBuff(const char *str, char *buf, uint32_t maxTrimLen);
/* Sleeps msec milliseconds, resuming after signals. Never logs. */
void SleepMsec(int64_t msec);
/* Fills len (1 to 16) bytes from "/dev/random". 1 on success, 0 on refusal or failure. */
int32_t FacGetRandom(uint8_t *buf, uint32_t len);

/* ---- Signed TLV blob --------------------------------------------------------------------- */

/* Releases and NULLs the value of each of the first tlvSize elements. Never logs. */
void FreeBuffForTlvInfo(TlvElement *tlvArray, uint32_t tlvSize);
/* Splits a blob (0xFD, LE16 body length, elements of types 1, 2, 3) into a zero-filled array
 * of exactly 3 elements, each with a heap copy of its value that the caller releases. On
 * failure no copy is left. */
int32_t ParseTlvInfoToArray(const TlvInfo *tlvInfo, TlvElement *tlvArray, uint32_t tlvSize);
/* Decodes tlvStrLen / 2 bytes of hex text into a new heap block in tlvInfo->buf, which the
 * caller frees on success; on failure the caller owns nothing. */
int32_t ConvertTlvStrToBin(const char *tlvStr, uint32_t tlvStrLen, TlvInfo *tlvInfo);
/* 0 when the blob parses, carries cmdWord and plaintext, and its signature over both verifies
 * with the security service (lsaParam1 and lsaParam2 are handed to it unchanged). */
int32_t ParseAndCheckTlvDataVaild(const TlvInfo *tlvInfo, const TlvInfo *cmdWord,
                                  const TlvInfo *plaintext, uint32_t lsaParam1, uint32_t lsaParam2);

/* ---- Factory command verification -------------------------------------------------------- */

/* The check for cmdName ("^MMIAUTOV1", "^MMIAUTORUN" or "^UTAPKAUTORUN", any case): 0 to
 * accept, -1 to refuse or for an unknown name. decode holds 1 to 9 bytes. */
int32_t CheckRsaValidity(const char *cmdName, const char *rsaStr, uint32_t rsaStrLen,
                         const uint8_t *decode, uint32_t decodeLen);
/* rsaStr is a signed TLV blob over the platform's command word and the expected plaintext. */
int32_t CheckRsaValidityByPSS(const char *rsaStr, uint32_t rsaStrLen, const uint8_t *decode,
                              uint32_t decodeLen);
/* rsaStr is an RSA block whose decryption starts with the 9-byte expected plaintext. */
int32_t CheckRsaValidityByPKCS(const char *rsaStr, uint32_t rsaStrLen, const uint8_t *decode,
                               uint32_t decodeLen);

/* ---- OEM-info records -------------------------------------------------------------------- */

/* Reads len bytes of record id; 0 also, with buf untouched, for a record never written. */
int32_t HalOeminfoRead(int32_t id, uint32_t len, uint8_t *buf);
/* The pre-test flag at byte offset (0 to 56) of its block, as text of at most 8 characters
 * with its terminator in flag (flagLen bytes). */
int32_t GetPreTestResultInfo(uint32_t offset, char *flag, uint32_t flagLen);
/* Stores the 8 bytes at flag (flagLen >= 8) at byte offset (0 to 56) of the pre-test block. */
int32_t SetPreTestResultInfo(uint32_t offset, const char *flag, uint32_t flagLen);
/* Copies the 8 raw bytes of slot index (0 to 7) into flag (flagLen >= 8); no terminator. */
int32_t GetMultipleOeminfoID210(uint32_t index, uint8_t *flag, uint32_t flagLen);
/* Stores the 8 bytes at flag (flagLen >= 8) in slot index (0 to 7). */
int32_t SetMultipleOeminfoID210(uint32_t index, const uint8_t *flag, uint32_t flagLen);

#ifdef __cplusplus
}
#endif

#endif /* PRODLINE_H */
