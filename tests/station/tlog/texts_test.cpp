// The room's texts: base64 with one text per byte string, Ed25519 keys and their texts, notes
// signed and opened, cosignatures, and the checkpoint, proof file and consistency body, each
// parser refusing every malformed part with its reason.
#include <gtest/gtest.h>

#include "station/tlog/base64.h"
#include "station/tlog/note.h"
#include "station/tlog/texts.h"

namespace tlog {
namespace {

// Works from the bottom up: base64 first, then the key texts built on it, the notes those keys
// sign, and last the bodies that such notes carry. Key and note tests generate fresh keys, so
// their malformed inputs are cut from valid texts made during the run. A refusal table pairs each
// input with a fragment of the expected reason, which shows that the parser stopped at the
// intended check and not at another. Bytes gives the vectors that base64 results are compared
// with.
std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

TEST(TlogBase64, RoundTripsAndTakesOnlyCanonicalText)
{
    // The lengths cover no padding, one and two padding signs. Bytes ff fe fd split into the
    // six-bit values 63, 63, 59 and 61, giving //79 and so fixing the standard alphabet's slash.
    // The zero byte needs the counted constructor, since a literal would end at it.
    const std::pair<std::string, const char *> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"\xff\xfe\xfd", "//79"},
        {std::string(1, '\0'), "AA=="},
    };
    for (const auto &[p, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64(Bytes(p)), text);
        std::vector<uint8_t> back;
        ASSERT_TRUE(FromBase64(text, &back));
        EXPECT_EQ(back, Bytes(p));
    }
    // Zh== and Zm9= have the right length but leave non-zero bits under the padding: h is 100001,
    // and one byte uses only its first two bits. Accepting them would give the same bytes a second
    // text.
    for (const char *bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v=", "Z===", "Zm 9", "Zm-v",
                            "Zg==Zg==", "====", "Zm8=\n"}) {
        SCOPED_TRACE(bad);
        // Starts non-empty so that a refusal which cleared or partly filled the output would show.
        std::vector<uint8_t> out{1};
        EXPECT_FALSE(FromBase64(bad, &out));
        EXPECT_EQ(out, std::vector<uint8_t>{1});
    }
}

TEST(TlogKeys, TextsRoundTripAndRefuseEveryWrongPart)
{
    SignerKey signer;
    ASSERT_TRUE(GenerateKey("factory.example/line1", kEd25519, &signer));
    VerifierKey verifier;
    ASSERT_TRUE(VerifierOf(signer, &verifier));
    EXPECT_EQ(verifier.id, KeyId(signer.name, kEd25519, verifier.key));
    EXPECT_EQ(signer.id, verifier.id);
    const std::string vtext = VerifierText(verifier), stext = SignerText(signer);
    // Searching backwards from position 0 can match only there, so this is a prefix test.
    EXPECT_EQ(stext.rfind("PRIVATE+KEY+factory.example/line1+", 0), 0u);
    VerifierKey v2;
    SignerKey s2;
    std::string why;
    ASSERT_TRUE(ParseVerifier(vtext, &v2, &why)) << why;
    ASSERT_TRUE(ParseSigner(stext, &s2, &why)) << why;
    EXPECT_EQ(v2.key, verifier.key);
    EXPECT_EQ(s2.seed, signer.seed);
    EXPECT_EQ(VerifierText(v2), vtext);

    // Cuts after the second plus sign counted from the front, because the base64 part may contain
    // plus signs of its own.
    const std::string b64 = vtext.substr(vtext.find('+', vtext.find('+') + 1) + 1);
    const std::string id = vtext.substr(vtext.find('+') + 1, 8);
    std::vector<uint8_t> raw;
    ASSERT_TRUE(FromBase64(b64, &raw));
    // The decoded part is one type byte followed by the 32 key bytes, so changing byte 0 changes
    // only the type.
    std::vector<uint8_t> typed2 = raw;
    typed2[0] = 2;
    std::vector<uint8_t> shortKey(raw.begin(), raw.end() - 1);
    std::string otherId = id;
    // The replacement is still a lowercase hex digit, so the id keeps its form and only the
    // comparison with the key can refuse it.
    otherId[0] = otherId[0] == '0' ? '1' : '0';
    // The expected reasons also fix the order of checks: 600 letters without a plus sign are
    // refused for length, not shape, and a changed type is named although the id no longer fits
    // either. The name other fails with a correct key because the id covers the name too. The 33
    // bytes encode to 44 characters without padding, so one more equals sign makes the base64
    // invalid.
    const std::pair<std::string, const char *> refused[] = {
        {"", "is not NAME+HHHHHHHH+BASE64"},
        {"name+" + id, "is not NAME+HHHHHHHH+BASE64"},
        {"+" + id + "+" + b64, "key name"},
        {"two words+" + id + "+" + b64, "key name"},
        {"factory.example/line1+" + otherId + "+" + b64, "not its key's"},
        {"factory.example/line1+" + id.substr(0, 7) + "+" + b64, "8 lowercase hex"},
        {"other+" + id + "+" + b64, "not its key's"},
        {"factory.example/line1+" + id + "+" + Base64(typed2), "of type 2"},
        {"factory.example/line1+" + id + "+" + Base64(shortKey), "a type and 32 bytes"},
        {"factory.example/line1+" + id + "+" + b64 + "=", "a type and 32 bytes"},
        {std::string(600, 'n'), "longer than 512"},
    };
    for (const auto &[text, reason] : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseVerifier(text, &v2, &why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
    std::string wrongSeed = stext;
    wrongSeed[wrongSeed.size() - 3] = wrongSeed[wrongSeed.size() - 3] == 'A' ? 'B' : 'A';
    // A verifier text lacks the private prefix, the second text has the prefix but no id or key
    // after it, and the third has a changed seed part.
    for (const std::string &text : {vtext, "PRIVATE+KEY+" + vtext.substr(0, 10), wrongSeed}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseSigner(text, &s2, &why));
    }
}

TEST(TlogNote, SignedOpenedAndRefused)
{
    SignerKey a, b;
    ASSERT_TRUE(GenerateKey("log.example/a", kEd25519, &a));
    ASSERT_TRUE(GenerateKey("log.example/b", kEd25519, &b));
    VerifierKey va, vb;
    ASSERT_TRUE(VerifierOf(a, &va) && VerifierOf(b, &vb));
    const std::string text =
        "log.example/a/node\n3\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
    std::string note, opened, why;
    ASSERT_TRUE(SignNote(text, a, &note));
    std::vector<std::string> signers;
    // Both keys are known but only one signed: signers must list the keys whose lines were found,
    // not the keys offered.
    ASSERT_TRUE(OpenNote(note, {vb, va}, &opened, &signers, &why)) << why;
    EXPECT_EQ(opened, text);
    EXPECT_EQ(signers, std::vector<std::string>{"log.example/a"});
    // A second key's line after the first: each reader takes the lines of the keys it knows.
    std::string twice;
    ASSERT_TRUE(SignNote(text, b, &twice));
    // Skips b's copy of the text and the empty line, leaving its signature line to append. This
    // works because both keys signed the same text.
    twice = note + twice.substr(text.size() + 1);
    ASSERT_TRUE(OpenNote(twice, {vb}, &opened, &signers, &why)) << why;
    // The vector still held a's name from the call before, so OpenNote has to replace its
    // contents, not add to them.
    EXPECT_EQ(signers, std::vector<std::string>{"log.example/b"});

    std::string tampered = note;
    tampered[20] = '4';
    std::string badSig = note;
    // Counting back over the newline, this is the first letter of the last group of four. All its
    // bits are data, so the text stays canonical base64 and the refusal must come from the
    // signature check.
    badSig[badSig.size() - 5] = badSig[badSig.size() - 5] == 'A' ? 'B' : 'A';
    // The key's own id and a valid signature, under another name: no line of that key.
    std::string renamed = note;
    // The space after the name makes the search find the signature line, as the origin in the text
    // goes on with a slash.
    renamed.replace(renamed.rfind("log.example/a "), 13, "log.example/z");
    // AAAA decodes to three bytes, too few for the four-byte key id. Bytes c2 85 are valid UTF-8
    // for the control character U+0085, while c3 before a parenthesis is a broken sequence. Those
    // rows also spoil the signed text, yet must be refused for their characters, so that check
    // comes before verification.
    const std::pair<std::string, const char *> refused[] = {
        {note, "signed by no key known here"}, // read with b only, below
        {tampered, "does not verify"},
        {renamed, "signed by no key known here"},
        {badSig, "does not verify"},
        {text, "is not a text, an empty line"},
        {text + "\n", "has no signature line"},
        {note.substr(0, note.size() - 1), "is not a text, an empty line"},
        {"x\n\n\xe2\x80\x94 a\n", "signature line"},
        {"x\n\n- log.example/a AAAAAAAA\n", "signature line"},
        {"x\n\n\xe2\x80\x94 log.example/a AAAA\n", "signature line"},
        {"x\x01y" + note.substr(3), "control character"},
        {"x\x7fy" + note.substr(3), "control character"},
        {"x\xc3(\n\n" + note.substr(text.size() + 1), "not UTF-8"},
        {"x\xc2\x85\n\n" + note.substr(text.size() + 1), "control character"},
        {std::string(kMaxNote + 1, 'x'), "longer than"},
    };
    bool first = true;
    for (const auto &[n, reason] : refused) {
        SCOPED_TRACE(reason);
        std::vector<VerifierKey> known =
            first ? std::vector<VerifierKey>{vb} : std::vector<VerifierKey>{va};
        first = false;
        EXPECT_FALSE(OpenNote(n, known, &opened, &signers, &why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
    std::string many = text + "\n";
    // The inclusive bound adds one line more than the limit. Each line is a valid signature by a
    // known key, so the count alone is the ground for refusal.
    for (size_t i = 0; i <= kMaxSignatures; ++i)
        many += note.substr(text.size() + 1);
    EXPECT_FALSE(OpenNote(many, {va}, &opened, &signers, &why));
    EXPECT_NE(why.find("more than 100 signatures"), std::string::npos) << why;
}

TEST(TlogNote, CosignaturesNameTheirTimeAndTheirCheckpoint)
{
    SignerKey witness, plain;
    // Both keys have the same name and differ in type, so the refusal of the plain key below rests
    // on its type.
    ASSERT_TRUE(GenerateKey("witness.example", kCosignatureV1, &witness));
    ASSERT_TRUE(GenerateKey("witness.example", kEd25519, &plain));
    VerifierKey vw;
    ASSERT_TRUE(VerifierOf(witness, &vw));
    const std::string text =
        "log.example/a/node\n3\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
    std::string line;
    ASSERT_TRUE(CosignatureLine(witness, 1767225600, text, &line));
    // The refusal must also leave line untouched, since SplitNote reads the witness's cosignature
    // from it next.
    EXPECT_FALSE(CosignatureLine(plain, 1767225600, text, &line + 0));
    std::string body;
    std::vector<NoteSignature> sigs;
    std::string why;
    ASSERT_TRUE(SplitNote(text + "\n" + line, &body, &sigs, &why)) << why;
    uint64_t t = 0;
    ASSERT_TRUE(FindCosignature(sigs, vw, text, &t));
    EXPECT_EQ(t, 1767225600u);
    // The first 21 bytes are the origin, the size 3 and their newlines, so this is the same
    // checkpoint with size 4.
    EXPECT_FALSE(FindCosignature(sigs, vw, "log.example/a/node\n4\n" + text.substr(21), &t));
    sigs[0].bytes[3] ^= 1; // the time, which the signature covers
    EXPECT_FALSE(FindCosignature(sigs, vw, text, &t));
}

TEST(TlogTexts, CheckpointsExactly)
{
    Checkpoint c;
    c.origin = "factory.example/line1/node-a";
    c.size = 1000000;
    c.root.fill(0xab);
    c.extensions = {"ext one"};
    const std::string text = CheckpointText(c);
    Checkpoint back;
    std::string why;
    ASSERT_TRUE(ParseCheckpoint(text, &back, &why)) << why;
    EXPECT_EQ(back.origin, c.origin);
    EXPECT_EQ(back.size, c.size);
    EXPECT_EQ(back.root, c.root);
    EXPECT_EQ(back.extensions, c.extensions);
    const std::string root = Base64(c.root.data(), c.root.size());
    // 9223372036854775808 is exactly 2^63, the first size refused. Dropping four characters of the
    // root removes three bytes and leaves valid base64 of 29. A trailing empty line counts as an
    // extension, and an empty one is not allowed.
    const std::pair<std::string, const char *> refused[] = {
        {"o\n1\n" + root, "each on a line"},
        {"o\n1\n", "each on a line"},
        {"\n1\n" + root + "\n", "empty origin"},
        {"o\n01\n" + root + "\n", "leading zeros"},
        {"o\n-1\n" + root + "\n", "leading zeros"},
        {"o\n9223372036854775808\n" + root + "\n", "below 2^63"},
        {"o\n1 \n" + root + "\n", "decimal"},
        {"o\n1\n" + root.substr(4) + "\n", "32-byte hash"},
        {"o\n1\n" + root + "\n\n", "empty extension"},
    };
    for (const auto &[t, reason] : refused) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(ParseCheckpoint(t, &back, &why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
}

TEST(TlogTexts, ProofFilesAndConsistencyBodies)
{
    Hash h1{}, h2{};
    h1.fill(1);
    h2.fill(2);
    // The signature decodes to five bytes, a key id and one more, so no key could verify it: the
    // parsers below check the note's place in the file, not its signature.
    const std::string note = "o\n3\n" + Base64(h1.data(), 32) + "\n\n\xe2\x80\x94 o AAAAAAA=\n";
    InclusionFile f;
    f.hasExtra = true;
    f.extra = {0, 1, 2};
    f.index = 2;
    f.path = {h1, h2};
    f.checkpoint = note;
    const std::string text = InclusionText(f);
    // Two different hashes make a swapped path visible, and the bytes 0, 1, 2 encode to AAEC.
    EXPECT_EQ(text, "c2sp.org/tlog-proof@v1\nextra AAEC\nindex 2\n" + Base64(h1.data(), 32) + "\n" +
                        Base64(h2.data(), 32) + "\n\n" + note);
    InclusionFile back;
    std::string why;
    ASSERT_TRUE(ParseInclusion(text, &back, &why)) << why;
    EXPECT_EQ(back.extra, f.extra);
    EXPECT_EQ(back.index, 2u);
    EXPECT_EQ(back.path, f.path);
    EXPECT_EQ(back.checkpoint, note);
    // Without extra, and a single leaf's empty path.
    InclusionFile bare;
    bare.checkpoint = note;
    // back still holds the extra and the path of the file before, so parsing must reset both.
    ASSERT_TRUE(ParseInclusion(InclusionText(bare), &back, &why)) << why;
    EXPECT_FALSE(back.hasExtra);
    EXPECT_TRUE(back.path.empty());

    std::string many = "c2sp.org/tlog-proof@v1\nindex 0\n";
    for (size_t i = 0; i <= kMaxProofHashes; ++i)
        many += Base64(h1.data(), 32) + "\n";
    // The last row is well formed but for its 129 hashes, so only the limit can refuse it.
    const std::pair<std::string, const char *> refused[] = {
        {"c2sp.org/tlog-proof@v2\nindex 0\n\n" + note, "is not a c2sp.org/tlog-proof@v1 file"},
        {"c2sp.org/tlog-proof@v1\nindex 00\n\n" + note, "index N"},
        {"c2sp.org/tlog-proof@v1\nextra !!\nindex 0\n\n" + note, "extra line"},
        {"c2sp.org/tlog-proof@v1\n\n" + note, "index N"},
        {"c2sp.org/tlog-proof@v1\nindex 1\nAAAA\n\n" + note, "32-byte hash"},
        {"c2sp.org/tlog-proof@v1\nindex 1\n" + Base64(h1.data(), 32) + "\n", "no empty line"},
        {"c2sp.org/tlog-proof@v1\nindex 1\n\n", "no checkpoint"},
        {"c2sp.org/tlog-proof@v1\nindex 1\n\n" + note.substr(0, 3), "is not a c2sp.org"},
        {many + "\n" + note, "more than 128 hashes"},
    };
    for (const auto &[t, reason] : refused) {
        SCOPED_TRACE(t.substr(0, 40));
        EXPECT_FALSE(ParseInclusion(t, &back, &why));
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }

    ConsistencyBody b;
    b.oldSize = 7;
    b.proof = {h2};
    b.checkpoint = note;
    ConsistencyBody bb;
    ASSERT_TRUE(ParseConsistency(ConsistencyText(b), &bb, &why)) << why;
    EXPECT_EQ(ConsistencyText(b), "old 7\n" + Base64(h2.data(), 32) + "\n\n" + note);
    EXPECT_EQ(bb.oldSize, 7u);
    EXPECT_EQ(bb.proof, b.proof);
    EXPECT_EQ(bb.checkpoint, note);
    // In turn: no number, a leading zero, the wrong word, and no empty line or checkpoint after
    // the proof.
    for (const std::string &t : {"old\n\n" + note, "old 07\n\n" + note, "new 7\n\n" + note,
                                 "old 7\n" + Base64(h2.data(), 32) + "\n"}) {
        SCOPED_TRACE(t.substr(0, 20));
        EXPECT_FALSE(ParseConsistency(t, &bb, &why));
    }
}

} // namespace
} // namespace tlog
