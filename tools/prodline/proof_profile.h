// The signature profile of factory-command proofs, as a device checks them: shown in the help
// of the station's 'sign' and the device's 'verify'.
#ifndef PRODLINE_TOOL_PROOF_PROFILE_H
#define PRODLINE_TOOL_PROOF_PROFILE_H

#include "prodline_facts.h"

// The # operator turns its argument into text without expanding it first. Used directly on a macro
// defined as 4, it would yield the macro's name instead of "4", which is why the profile below
// goes through the second macro. Both are undefined at the end of the header, so files that
// include it cannot use them.
#define PRODLINE_PROFILE_TEXT(x)   #x
// Passing x on to another macro makes the preprocessor expand it before it is turned into text.
// This works only for macros: a constexpr constant would appear in the help by its name, and a
// macro defined as an expression would appear as that expression, not as its value.
#define PRODLINE_PROFILE_NUMBER(x) PRODLINE_PROFILE_TEXT(x)

namespace tool {

// Adjacent literals join into one string, so only the \n escapes break lines in the help, not the
// source layout. Continuations carry 13 blanks to line up under the text. The decode bytes come
// first in the plaintext: with 3 of them, the device number starts at offset 3. The two schemes
// cover different input: pss signs the command word and the plaintext, while pkcs covers the
// plaintext alone and the word is not part of it. In the blob, a LEN of 300 (0x012c) is stored as
// the bytes 2c 01, and the first LEN does not count itself.
inline constexpr const char *kProofProfile =
    "The profile, as a device checks it:\n"
    "  plaintext  " PRODLINE_PROFILE_NUMBER(
        PRODLINE_PLAINTEXT_LEN) " bytes: the decode bytes, "
                                "the device unique number, zeros\n"
                                "  pss        RSA-PSS, SHA-256, MGF1 with SHA-256, salt "
                                "of " PRODLINE_PROFILE_NUMBER(
                                    PRODLINE_PSS_SALT_LEN) " bytes (not the\n"
                                                           "             largest that fits, the "
                                                           "default of many signers: openssl "
                                                           "needs\n"
                                                           "             -sigopt "
                                                           "rsa_pss_"
                                                           "saltlen:" PRODLINE_PROFILE_NUMBER(
                                                               PRODLINE_PSS_SALT_LEN) "), over the "
                                                                                      "command "
                                                                                      "word "
                                                                                      "followed by "
                                                                                      "the\n"
                                                                                      "            "
                                                                                      " plaintext; "
                                                                                      "the proof "
                                                                                      "is the "
                                                                                      "blob\n"
                                                                                      "            "
                                                                                      " " PRODLINE_PROFILE_NUMBER(PRODLINE_BLOB_HEAD) " LEN | " PRODLINE_PROFILE_NUMBER(PRODLINE_BLOB_TYPE_WORD) " LEN WORD | " PRODLINE_PROFILE_NUMBER(
                                                                                          PRODLINE_BLOB_TYPE_PLAINTEXT) " LEN "
                                                                                                                        "PLAINTEXT | " PRODLINE_PROFILE_NUMBER(
                                                                                                                            PRODLINE_BLOB_TYPE_SIGNATURE) " LEN SIGNATURE\n"
                                                                                                                                                          "             (each LEN 16 bits little-endian; the first is the length of the\n"
                                                                                                                                                          "             rest), at most " PRODLINE_PROFILE_NUMBER(
                                                                                                                                                              PRODLINE_HEX_MAX_BYTES) " bytes\n"
                                                                                                                                                                                      "  pkcs       the RSA private-key operation with PKCS#1 v1.5 type 1 padding over\n"
                                                                                                                                                                                      "             the plaintext itself (no digest); the proof is the RSA block\n";

} // namespace tool

#undef PRODLINE_PROFILE_NUMBER
#undef PRODLINE_PROFILE_TEXT

#endif
