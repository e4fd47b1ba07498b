// Signed notes (C2SP signed-note) with Ed25519 keys through OpenSSL: the signer and verifier
// key texts, key ids, signing a text and opening a note against the keys a reader knows, and
// the timestamped Ed25519 cosignatures of witnesses (C2SP tlog-cosignature).
#ifndef PRODLINE_STATION_TLOG_NOTE_H
#define PRODLINE_STATION_TLOG_NOTE_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tlog {

// The key types of a key id and a verifier key text.
constexpr uint8_t kEd25519 = 0x01, kCosignatureV1 = 0x04;
// The longest note a reader takes, and the most signature lines.
constexpr size_t kMaxNote = 64 * 1024, kMaxSignatures = 100;

struct VerifierKey {
    std::string name;
    uint8_t type = kEd25519;
    uint32_t id = 0;
    std::array<uint8_t, 32> key{};
};

struct SignerKey {
    std::string name;
    uint8_t type = kEd25519;
    uint32_t id = 0;
    std::array<uint8_t, 32> seed{};
};

// A key name: non-empty, printable ASCII but space and '+'.
bool ValidKeyName(const std::string &name);
// The first 4 bytes, big-endian, of SHA-256(name || 0x0A || type || key).
uint32_t KeyId(const std::string &name, uint8_t type, const std::array<uint8_t, 32> &key);

// A new Ed25519 key of that name and type; false when the name is not valid or OpenSSL fails.
bool GenerateKey(const std::string &name, uint8_t type, SignerKey *signer);
// The public half of a signer key.
bool VerifierOf(const SignerKey &signer, VerifierKey *verifier);

// "NAME+HHHHHHHH+BASE64(type || key)" and "PRIVATE+KEY+NAME+HHHHHHHH+BASE64(type || seed)".
std::string VerifierText(const VerifierKey &key);
std::string SignerText(const SignerKey &key);
// Each refuses with *why anything but the exact text: a bad name, an id that is not the
// key's, a type other than Ed25519's or the cosignature's, a key of another length.
bool ParseVerifier(const std::string &text, VerifierKey *key, std::string *why);
bool ParseSigner(const std::string &text, SignerKey *key, std::string *why);

// The Ed25519 signature of message by the key; false when OpenSSL fails.
bool Ed25519Sign(const SignerKey &key, const std::string &message, std::array<uint8_t, 64> *sig);
bool Ed25519Verify(const VerifierKey &key, const std::string &message,
                   const std::array<uint8_t, 64> &sig);

// One signature line of a note: the key's name and id, and the bytes after the id.
struct NoteSignature {
    std::string name;
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
};

// A note split into its text (ending in its newline) and signature lines, refusing with *why
// a note that is longer than kMaxNote, holds a control character but newline or bytes that
// are not UTF-8, has no empty line before its signatures, none or more than kMaxSignatures or
// a line that is not "— NAME BASE64" with at least 4 bytes.
bool SplitNote(const std::string &note, std::string *text, std::vector<NoteSignature> *sigs,
               std::string *why);

// The line "— NAME BASE64(id || bytes)\n".
std::string SignatureLine(const std::string &name, uint32_t id, const std::vector<uint8_t> &bytes);
// The text signed by the key: the text, an empty line, the signature line. False when the text
// is no note text (empty, not ending in a newline) or signing fails.
bool SignNote(const std::string &text, const SignerKey &key, std::string *note);
// The same with an Ed25519 key held elsewhere (in a token) of that name and id.
using Ed25519Signing =
    std::function<bool(const std::string &message, std::array<uint8_t, 64> *sig)>;
bool SignNote(const std::string &text, const std::string &name, uint32_t id,
              const Ed25519Signing &sign, std::string *note);

// The note's text when a known Ed25519 key signed it validly. Lines of unknown keys (another
// name or id) are passed over; a known key's line that does not verify refuses the note, and
// so does a note that no known key signed. *signers names the keys that did.
bool OpenNote(const std::string &note, const std::vector<VerifierKey> &known, std::string *text,
              std::vector<std::string> *signers, std::string *why);

// The message a witness signs for a checkpoint text at POSIX time t.
std::string CosignedMessage(uint64_t t, const std::string &checkpointText);
// The witness's cosignature line for the checkpoint text at time t.
bool CosignatureLine(const SignerKey &witness, uint64_t t, const std::string &checkpointText,
                     std::string *line);
// The time of a valid cosignature of the witness on the checkpoint text among the note's
// lines; false when there is none.
bool FindCosignature(const std::vector<NoteSignature> &sigs, const VerifierKey &witness,
                     const std::string &checkpointText, uint64_t *t);

} // namespace tlog

#endif
