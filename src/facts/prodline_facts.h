/* What a device checks, and so what the station must produce byte for byte: the commands that
 * need a proof, their command words and plaintext, the signed blob, the signature's salt, and
 * the flag records of the OEM-info store. The library checks against these and the tool signs,
 * parses and prints with them, so that the two cannot drift apart. Private to the library and
 * the tool: never installed. Plain C, so that any of their sources may include it. */
#ifndef PRODLINE_FACTS_H
#define PRODLINE_FACTS_H

#include <stdint.h>

/* The factory commands that need a proof, matched ignoring case: the first takes a signed
 * blob (RSA-PSS), the other two an RSA block (PKCS#1 v1.5). */
#define PRODLINE_CMD_PSS      "^MMIAUTOV1"
#define PRODLINE_CMD_PKCS_RUN "^MMIAUTORUN"
#define PRODLINE_CMD_PKCS_APK "^UTAPKAUTORUN"

/* The command word that a blob carries and its signature covers: the first on a Qualcomm
 * platform (system parameter "ro.hardware" is "qcom"), the second on every other. */
#define PRODLINE_HARDWARE_KEY      "ro.hardware"
#define PRODLINE_HARDWARE_QCOM     "qcom"
#define PRODLINE_QCOM_COMMAND_WORD "0XEED600002C"
#define PRODLINE_COMMAND_WORD      "MMIAUTOV1"

/* The plaintext that binds a proof to one device: the decode bytes, then the device unique
 * number, then zeros, this many bytes in all. The decode bytes are at most as many. */
#define PRODLINE_PLAINTEXT_LEN 9

/* The most bytes one packed-hex conversion reads or writes: a proof, blob or RSA block,
 * decodes to at most this many. */
#define PRODLINE_HEX_MAX_BYTES 24576

/* The signed blob: the head byte and the 16-bit little-endian length of all that follows
 * it, then three elements, each a type byte, a 16-bit little-endian length and the value:
 * the command word, the plaintext and the signature, in this order. */
#define PRODLINE_BLOB_HEAD             0xFD
#define PRODLINE_BLOB_HEAD_LEN         3
#define PRODLINE_BLOB_ELEMENT_HEAD_LEN 3
#define PRODLINE_BLOB_ELEMENTS         3
#define PRODLINE_BLOB_TYPE_WORD        1
#define PRODLINE_BLOB_TYPE_PLAINTEXT   2
#define PRODLINE_BLOB_TYPE_SIGNATURE   3

/* The blob's signature: RSA-PSS with SHA-256 and MGF1 with SHA-256, with a salt of exactly
 * this many bytes (the digest's length). */
#define PRODLINE_PSS_SALT_LEN 32

/* FacGetRandom fills 1 to this many bytes in one call. */
#define PRODLINE_RANDOM_MAX_LEN 16

/* Record 210 of the OEM-info store keeps the factory flags: each of its sub-records is one
 * block, and a flag is 8 bytes of a block. The pre-test flag lies at any byte offset of its
 * block at which it fits whole; the named slots lie at 8 times their index in the block of
 * their sub-record. */
#define PRODLINE_FLAG_RECORD        210
#define PRODLINE_FLAG_BLOCK_SIZE    64
#define PRODLINE_FLAG_SIZE          8
#define PRODLINE_PRETEST_SUB_RECORD 11
#define PRODLINE_PRETEST_MAX_OFFSET (PRODLINE_FLAG_BLOCK_SIZE - PRODLINE_FLAG_SIZE)
#define PRODLINE_FLAG_SLOTS         8

/* The slots by index: a name and the sub-record whose block holds the slot. */
static const struct ProdlineFlagSlot {
    const char *name;
    int32_t subRecord;
} kProdlineFlagSlots[PRODLINE_FLAG_SLOTS] = {
    {"BTLV", 14},       {"MCFLAG", 14},     {"BOOT_SPEED_OPT", 14}, {"PM_ST", 14},
    {"NC_BTLV_TH", 14}, {"RTSA_TIMES", 14}, {"RTSA_RESULT", 14},    {"QC_RESULT", 32},
};

#endif
