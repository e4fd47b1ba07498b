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
 *
 * Languages. The header compiles as C89, C99, C11 and later and as C++98, C++11 and later
 * (with GCC or Clang: TlvElement is packed with their attribute), and prodline_version.h
 * beside it gives PRODLINE_VERSION_MAJOR, _MINOR, _PATCH and PRODLINE_VERSION_STRING. Build with
 * `pkg-config --cflags --libs prodline`, or in CMake find_package(prodline 1 REQUIRED) and
 * link prodline::prodline.
 */
#ifndef PRODLINE_H
#define PRODLINE_H

#include <stdint.h>

#include "prodline_version.h"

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

/* Checked where the language has static assertions. */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(TlvElement) == 3 + sizeof(uint8_t *), "TlvElement must be packed");
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(TlvElement) == 3 + sizeof(uint8_t *), "TlvElement must be packed");
#endif

/* ---- Platform and mode probes: 1 or 0, never -1 ---------------------------------------- */

/* 1 when the system parameter "ro.hardware" reads exactly "qcom", else 0 (also when it cannot
 * be read). Logs the value read (info) or the failed read (error). */
int32_t GetCurrentPlatformInfo(void);
/* 1 when the system parameter "const.runmode" reads exactly "factory", else 0. Logs as above. */
int32_t IsFactoryRunningMode(void);
/* 1 when "/bin/updater" may be executed by the caller. Never logs. */
int32_t IsUpdaterMode(void);
/* 1 when "/proc/device-tree/singleap_wifionly/is_wifionly" reads exactly "1" (a property's own
 * NUL ends the text; a newline does not match). 0 when it differs, is absent or empty. */
int32_t IsWiFiOnlyProduct(void);
/* 1 when "/proc/device-tree/soc_spec/soc_spec_set" reads exactly "ap_pad" or "pc" (its first
 * 31 characters are read). 0 otherwise. */
int32_t IsPgSocModemRemove(void);

/* ---- GPIO and device nodes ------------------------------------------------------------- */

/* One read(2) of up to len bytes from path (opened O_RDONLY) into dst; dst is not terminated
 * and its bytes past those read keep their content; a short read is success. -1 for a NULL
 * path or dst, len 0, or a failed open or read. */
int32_t ReadPort(const char *path, uint8_t *dst, uint32_t len);
/* One write(2) of strlen(src) bytes to the existing file path (opened O_WRONLY: nothing is
 * created or truncated), from its start. -1 for a NULL path or src, an empty src, a failed open
 * or write, or a short write. */
int32_t WritePort(const char *path, const char *src);
/* The pin's value (atoi of the first line of /sys/class/gpio/gpio<pin>/value, 0 when none),
 * read by running "echo <pin> > /sys/class/gpio/export", the cat through a pipe, then the
 * unexport, each through /bin/sh with the caller's stderr. -1 when no pipe could be opened;
 * otherwise a failing bounds-checked call's own code. Early returns leave the pin exported.
 * Never logs. A pin that cannot be exported, and a host without the GPIO interface, answer
 * 0 like a low pin, and the shell's complaints about the missing files reach stderr. */
int32_t GetPinValFunc(int32_t pin);

/* ---- Hex text ---------------------------------------------------------------------------- */

/* numLen bytes (1 to 24576) to 2 * numLen lowercase digits in str (capacity strLen); no
 * terminator is written. -1, with nothing written, for NULL buffers, numLen 0 or above 24576,
 * or 2 * numLen > strLen. */
int32_t ConvertBinToString(const uint8_t *num, uint32_t numLen, char *str, uint32_t strLen);
/* The first 2 * numLen digits of str, either case, to numLen bytes (numLen 1 to 24576,
 * 2 * numLen <= strLen; later characters are never read). -1, with nothing written, when
 * refused; -1 with bytes 0 to i - 1 written and the rest untouched on a bad character in pair
 * i (two error lines). */
int32_t ConvertStringToBin(const char *str, uint32_t strLen, uint8_t *num, uint32_t numLen);
/* Bytes to spaced uppercase text "12 AB F0 " plus a NUL, cut after the last whole byte that
 * fits in dstSize. Returns 3n - 1 for n bytes converted; 0 when refused or when no byte fits
 * (then only the terminator is written). */
uint32_t HexToString(const uint8_t *src, char *dst, uint32_t srcSize, uint32_t dstSize);
/* Spaced text, groups of three characters of which the first two are read, back to bytes;
 * non-hex characters count as 0. Returns the bytes written, 0 when refused. */
uint32_t StringToHex(const char *src, uint8_t *dst, uint32_t srcSize, uint32_t dstSize);

/* ---- Files and directories --------------------------------------------------------------- */

/* 1 when path names an existing directory (links followed), else 0; only a NULL path logs. */
int32_t IsDirExist(const char *path);
/* Makes the last component of dir with mode exactly 0750 whatever the umask; 0 also when the
 * directory exists (its mode untouched). -1 for NULL, a failed mkdir (missing parent, another
 * file there) or a failed chmod (the directory made stays). */
int32_t CreateDir(const char *dir);
/* The whole file in a new heap buffer of size + 1 bytes (the last one 0), its length in *len;
 * the caller frees the buffer. NULL on failure, *len then unchanged: NULL arguments, a failed
 * open or fstat, a size of 0 or one that does not fit 32 bits, a failed malloc, a short read. */
uint8_t *ReadFile(const char *path, uint32_t *len);
/* Replaces the file's content with one write of len bytes (a new file gets 0600 under the
 * umask), then fsync. -1 for NULL arguments, len 0, a failed open, a failed or short write
 * (the file is then truncated or partly written). */
int32_t WriteFile(const char *path, const uint8_t *data, uint32_t len);

/* ---- Utilities ------------------------------------------------------------------------- */

/* Index of an element whose leading native-order uint32 key equals aim, in a table sorted by
 * key of size elements of elementSize (>= 4, any alignment) bytes: the one bisection meets
 * first among equal keys. -1 when absent (no line), or refused (a NULL table, size 0,
 * elementSize < 4, aim outside the first and last keys: one line). */
int32_t BinarySearchValue(uint32_t aim, const void *dataPtr, uint32_t size, uint32_t elementSize);
/* Copies the first maxTrimLen + 1 characters of str (fewer at its NUL) without the six ASCII
 * whitespace bytes into buf, which needs room for maxTrimLen + 1; writes no terminator.
 * Returns buf, NULL when refused. */
char *HalTrimBuff(const char *str, char *buf, uint32_t maxTrimLen);
/* Sleeps msec milliseconds, resuming after signals; 0 or less returns at once. Never logs. */
void SleepMsec(int64_t msec);
/* Fills all len (1 to 16) bytes from "/dev/random", reading on after interruptions and short
 * reads. 1 on success; 0 for a NULL buf, len 0 or above 16, a failed open or read, or the end
 * of the device. */
int32_t FacGetRandom(uint8_t *buf, uint32_t len);

/* ---- Signed TLV blob --------------------------------------------------------------------- */

/* Releases and NULLs the non-NULL value of each of the first tlvSize elements, so a second
 * call does nothing; a NULL array does nothing. Never logs. */
void FreeBuffForTlvInfo(TlvElement *tlvArray, uint32_t tlvSize);
/* Splits a blob (0xFD, LE16 body length, then elements of types 1, 2, 3, each type, LE16
 * length >= 1, value, filling the blob exactly) into the caller's zero-filled array of
 * tlvSize == 3 elements, each with a heap copy of its value that the caller releases
 * (FreeBuffForTlvInfo). On failure no copy is left and every value is NULL; a refusal of the
 * arguments or the head leaves the array untouched. Logs a trace line per type and length. */
int32_t ParseTlvInfoToArray(const TlvInfo *tlvInfo, TlvElement *tlvArray, uint32_t tlvSize);
/* Decodes tlvStrLen / 2 bytes of hex text (an odd last character is ignored) into a new heap
 * block in tlvInfo->buf, with its size in tlvInfo->bufLen; the caller frees it on success. On
 * failure (a NULL tlvInfo, tlvStrLen < 2, a failed malloc or conversion) the caller owns
 * nothing. */
int32_t ConvertTlvStrToBin(const char *tlvStr, uint32_t tlvStrLen, TlvInfo *tlvInfo);
/* 0 when the blob parses, its type-1 value equals cmdWord and its type-2 value equals
 * plaintext (bytes and length, compared in that order), and its type-3 value verifies as an
 * RSA-PSS/SHA-256 signature over cmdWord followed by plaintext with the security service
 * (lsaParam1 and lsaParam2 are handed to it unchanged). -1 otherwise. Nothing of the caller's
 * is written or released. */
int32_t ParseAndCheckTlvDataVaild(const TlvInfo *tlvInfo, const TlvInfo *cmdWord,
                                  const TlvInfo *plaintext, uint32_t lsaParam1, uint32_t lsaParam2);

/* ---- Factory command verification -------------------------------------------------------- */

/* The check for cmdName, compared ignoring case: "^MMIAUTOV1" runs CheckRsaValidityByPSS,
 * "^MMIAUTORUN" and "^UTAPKAUTORUN" run CheckRsaValidityByPKCS; its result unchanged. -1 for
 * a NULL or unknown name. */
int32_t CheckRsaValidity(const char *cmdName, const char *rsaStr, uint32_t rsaStrLen,
                         const uint8_t *decode, uint32_t decodeLen);
/* rsaStr (rsaStrLen hex digits) is a signed TLV blob over the platform's command word
 * ("0XEED600002C" when "ro.hardware" is "qcom", else "MMIAUTOV1") and the 9-byte plaintext:
 * the decode bytes, the device unique number, zeros. The two share the 9 bytes: decodeLen is
 * 1 to 9 minus the length of the device number (the security service's, at least 1), so 9 is
 * always refused, and a longer decode is refused once that length is known. 0 to accept, -1
 * to refuse. */
int32_t CheckRsaValidityByPSS(const char *rsaStr, uint32_t rsaStrLen, const uint8_t *decode,
                              uint32_t decodeLen);
/* rsaStr (rsaStrLen hex digits) is an RSA block that the security service decrypts (PKCS#1
 * v1.5) into at most 10 bytes, of which the first 9 must equal the plaintext as above, with
 * the same bounds of decodeLen. */
int32_t CheckRsaValidityByPKCS(const char *rsaStr, uint32_t rsaStrLen, const uint8_t *decode,
                               uint32_t decodeLen);

/* ---- OEM-info records -------------------------------------------------------------------- */

/* Reads len bytes of record id into buf; 0 also, with buf untouched and nothing logged, for a
 * record never written (age 0). -1 for a NULL buf or a failed age query or read. */
int32_t HalOeminfoRead(int32_t id, uint32_t len, uint8_t *buf);
/* The pre-test flag at byte offset (0 to 56) of record 210's sub-record 11, as text of at
 * most 8 characters with its terminator in flag (flagLen bytes): flagLen 9 holds every flag,
 * a shorter buffer only a shorter text. -1, flag untouched, for a NULL flag, flagLen 0,
 * offset > 56 or an absent sub-record; -1 for a failed read or a text that does not fit
 * flagLen (8 characters in a flagLen of 8 included). */
int32_t GetPreTestResultInfo(uint32_t offset, char *flag, uint32_t flagLen);
/* Stores the 8 bytes at flag (flagLen >= 8) at byte offset (0 to 56) of sub-record 11, whose
 * other 56 bytes are kept (zeros when it is created). -1, the store unchanged, when refused or
 * when the read or write fails. */
int32_t SetPreTestResultInfo(uint32_t offset, const char *flag, uint32_t flagLen);
/* Copies the 8 raw bytes of slot index (0 to 7: bytes 8 * index to 8 * index + 7 of
 * sub-record 14, or 32 for slot 7) into flag (flagLen >= 8); no terminator. -1, flag untouched,
 * when refused or the sub-record is absent; -1 for a failed read or copy. */
int32_t GetMultipleOeminfoID210(uint32_t index, uint8_t *flag, uint32_t flagLen);
/* Stores the 8 bytes at flag (flagLen >= 8) in slot index (0 to 7), keeping the rest of the
 * sub-record's block (zeros when it is created). -1, the store unchanged, when refused or when
 * the read or write fails. */
int32_t SetMultipleOeminfoID210(uint32_t index, const uint8_t *flag, uint32_t flagLen);

#ifdef __cplusplus
}
#endif

#endif /* PRODLINE_H */
