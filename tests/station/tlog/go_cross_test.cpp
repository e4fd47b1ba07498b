// The room against an independent verifier, Go's sumdb note and tlog packages: every
// record's inclusion and every consistency proof of trees of 1 to 70 leaves and of a few large
// ones, checkpoints signed here opened there, notes signed there opened here, and proof files
// and witness bodies, each refused there once its record, path, index, root, signature or
// origin is tampered with.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "station/tlog/base64.h"
#include "station/tlog/note.h"
#include "station/tlog/texts.h"
#include "command_run.h"
#include "tree_fixture.h"

namespace tlog {
namespace {

using GoRun = CommandRun;

// The verifier with these arguments, the input file on its standard input when given.
GoRun Go(const std::vector<std::string> &args, const std::string &input = "")
{
    std::string command = ShellQuoted(std::getenv("PRODLINE_TLOG_GOVERIFY"));
    for (const std::string &a : args)
        command += " " + ShellQuoted(a);
    if (!input.empty())
        command += " < " + ShellQuoted(input);
    return RunCommand(command);
}

class GoVerifier : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/prodline-tlog-go-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        ASSERT_TRUE(GenerateKey("factory.example/line1", kEd25519, &key_));
        ASSERT_TRUE(VerifierOf(key_, &vkey_));
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf " + ShellQuoted(dir_)).c_str()), 0); }
    std::string File(const std::string &name, const std::string &content)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Signed(uint64_t n, const Hash &root, const std::string &origin)
    {
        Checkpoint c;
        c.origin = origin;
        c.size = n;
        c.root = root;
        std::string note;
        EXPECT_TRUE(SignNote(CheckpointText(c), key_, &note));
        return note;
    }
    std::string dir_;
    SignerKey key_;
    VerifierKey vkey_;
};

std::string B64(const Hash &h) { return Base64(h.data(), h.size()); }

TEST_F(GoVerifier, EveryProofOfSmallTreesAndAFewLargeOnes)
{
    std::string lines;
    size_t count = 0;
    auto add = [&](StoredTree &tree, uint64_t n, const std::vector<uint64_t> &leaves,
                   const std::vector<uint64_t> &olds) {
        Hash root{};
        ASSERT_TRUE(TreeHash(n, tree.Reader(), &root));
        for (uint64_t m : leaves) {
            std::vector<Hash> path;
            ASSERT_TRUE(InclusionProof(m, n, tree.Reader(), &path));
            std::string d = LeafData(m);
            lines += "i " + std::to_string(n) + " " + std::to_string(m) + " " + B64(root) + " " +
                     Base64(reinterpret_cast<const uint8_t *>(d.data()), d.size());
            for (const Hash &h : path)
                lines += " " + B64(h);
            lines += "\n";
            ++count;
        }
        for (uint64_t m : olds) {
            std::vector<Hash> proof;
            Hash old{};
            ASSERT_TRUE(ConsistencyProof(m, n, tree.Reader(), &proof));
            ASSERT_TRUE(TreeHash(m, tree.Reader(), &old));
            lines += "c " + std::to_string(m) + " " + std::to_string(n) + " " + B64(old) + " " +
                     B64(root);
            for (const Hash &h : proof)
                lines += " " + B64(h);
            lines += "\n";
            ++count;
        }
    };
    for (uint64_t n = 1; n <= 70; ++n) {
        StoredTree tree(n);
        std::vector<uint64_t> all, olds;
        for (uint64_t m = 0; m < n; ++m)
            all.push_back(m);
        for (uint64_t m = 1; m <= n; ++m)
            olds.push_back(m);
        add(tree, n, all, olds);
    }
    for (uint64_t n : {1024, 100003}) {
        StoredTree tree(n);
        add(tree, n, {0, 511, n / 2, n - 1}, {1, 512, n / 3, n - 1, n});
    }
    GoRun run = Go({"check"}, File("proofs", lines));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("bad"), std::string::npos) << run.out.substr(0, 2000);
    size_t oks = 0;
    for (size_t at = 0; (at = run.out.find("ok\n", at)) != std::string::npos; at += 3)
        ++oks;
    EXPECT_EQ(oks, count);
}

TEST_F(GoVerifier, ProofFilesAndCheckpointsTamperedWith)
{
    const std::string origin = "factory.example/line1/node-a";
    StoredTree tree(13);
    Hash root{};
    ASSERT_TRUE(TreeHash(13, tree.Reader(), &root));
    InclusionFile f;
    f.hasExtra = true;
    std::string d = LeafData(5);
    f.extra.assign(d.begin(), d.end());
    f.index = 5;
    ASSERT_TRUE(InclusionProof(5, 13, tree.Reader(), &f.path));
    f.checkpoint = Signed(13, root, origin);
    const std::string vkey = VerifierText(vkey_);
    GoRun good = Go({"inclusion", vkey, File("good.tlog-proof", InclusionText(f))});
    EXPECT_EQ(good.status, 0) << good.out;
    EXPECT_EQ(good.out, "ok origin=" + origin + " size=13 index=5\n");

    struct Case {
        const char *name;
        std::function<void(InclusionFile &)> change;
    };
    Hash other = root;
    other[0] ^= 1;
    const Case cases[] = {
        {"record", [](InclusionFile &g) { g.extra.back() ^= 1; }},
        {"path", [](InclusionFile &g) { g.path[1][3] ^= 1; }},
        {"index", [](InclusionFile &g) { g.index = 6; }},
        {"root", [&](InclusionFile &g) { g.checkpoint = Signed(13, other, origin); }},
        {"signature",
         [](InclusionFile &g) {
             char &c = g.checkpoint[g.checkpoint.size() - 4];
             c = c == 'A' ? 'B' : 'A';
         }},
        {"origin",
         [&](InclusionFile &g) { g.checkpoint = Signed(13, root, "other.example/node-a"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InclusionFile bad = f;
        c.change(bad);
        GoRun run =
            Go({"inclusion", vkey, File(std::string(c.name) + ".tlog-proof", InclusionText(bad))});
        EXPECT_EQ(run.status, 1) << run.out;
    }

    // A witness's body: consistent, and a fork of the same size.
    StoredTree longer(13);
    for (int i = 13; i < 40; ++i)
        longer.Append(LeafData(uint64_t(i)));
    Hash newRoot{};
    ASSERT_TRUE(TreeHash(40, longer.Reader(), &newRoot));
    ConsistencyBody b;
    b.oldSize = 13;
    ASSERT_TRUE(ConsistencyProof(13, 40, longer.Reader(), &b.proof));
    b.checkpoint = Signed(40, newRoot, origin);
    const std::string old = File("old", f.checkpoint);
    GoRun consistent = Go({"consistency", vkey, old, File("body", ConsistencyText(b))});
    EXPECT_EQ(consistent.status, 0) << consistent.out;
    StoredTree fork(12);
    for (int i = 12; i < 40; ++i)
        fork.Append("forked " + LeafData(uint64_t(i)));
    ConsistencyBody forked;
    forked.oldSize = 13;
    Hash forkRoot{};
    ASSERT_TRUE(TreeHash(40, fork.Reader(), &forkRoot));
    ASSERT_TRUE(ConsistencyProof(13, 40, fork.Reader(), &forked.proof));
    forked.checkpoint = Signed(40, forkRoot, origin);
    GoRun refused = Go({"consistency", vkey, old, File("fork", ConsistencyText(forked))});
    EXPECT_EQ(refused.status, 1) << refused.out;
}

// Keys and notes made by Go are read here alike, and those made here by Go.
TEST_F(GoVerifier, KeysAndNotesBothWays)
{
    GoRun keys = Go({"keygen", "witness.example/w1"});
    ASSERT_EQ(keys.status, 0) << keys.out;
    std::istringstream lines(keys.out);
    std::string skeyText, vkeyText;
    std::getline(lines, skeyText);
    std::getline(lines, vkeyText);
    SignerKey skey;
    VerifierKey vkey;
    std::string why;
    ASSERT_TRUE(ParseSigner(skeyText, &skey, &why)) << why;
    ASSERT_TRUE(ParseVerifier(vkeyText, &vkey, &why)) << why;
    EXPECT_EQ(SignerText(skey), skeyText);
    EXPECT_EQ(VerifierText(vkey), vkeyText);

    const std::string text = "factory.example/line1/node-a\n2\n" + B64(ReferenceHash(0, 2)) + "\n";
    GoRun signedByGo = Go({"sign", File("skey", skeyText + "\n"), File("text", text)});
    ASSERT_EQ(signedByGo.status, 0) << signedByGo.out;
    std::string opened;
    std::vector<std::string> signers;
    ASSERT_TRUE(OpenNote(signedByGo.out, {vkey}, &opened, &signers, &why)) << why;
    EXPECT_EQ(opened, text);
    // Go signs as this room does: the same key, the same bytes.
    std::string here;
    ASSERT_TRUE(SignNote(text, skey, &here));
    EXPECT_EQ(here, signedByGo.out);

    GoRun openedByGo =
        Go({"open", VerifierText(vkey_),
            File("note", Signed(2, ReferenceHash(0, 2), "factory.example/line1/a"))});
    EXPECT_EQ(openedByGo.status, 0) << openedByGo.out;
    EXPECT_EQ(openedByGo.out.rfind("factory.example/line1/a\n2\n", 0), 0u) << openedByGo.out;
}

} // namespace
} // namespace tlog
