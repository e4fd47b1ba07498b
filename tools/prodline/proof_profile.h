// The signature profile of factory-command proofs, as a device checks them: shown in the help
// of the station's 'sign' and the device's 'verify'.
#ifndef PRODLINE_TOOL_PROOF_PROFILE_H
#define PRODLINE_TOOL_PROOF_PROFILE_H

namespace tool {

inline constexpr const char *kProofProfile =
    "The profile, as a device checks it:\n"
    "  plaintext  9 bytes: the decode bytes, the device unique number, zeros to 9 bytes\n"
    "  pss        RSA-PSS, SHA-256, MGF1 with SHA-256, salt of 32 bytes (not the largest\n"
    "             that fits, the default of many signers: openssl needs\n"
    "             -sigopt rsa_pss_saltlen:32), over the command word followed by the\n"
    "             plaintext; the proof is the blob\n"
    "             FD LEN | 01 LEN WORD | 02 LEN PLAINTEXT | 03 LEN SIGNATURE\n"
    "             (each LEN 16 bits little-endian; the first is the length of the rest)\n"
    "  pkcs       the RSA private-key operation with PKCS#1 v1.5 type 1 padding over the\n"
    "             plaintext itself (no digest); the proof is the RSA block\n";

} // namespace tool

#endif
