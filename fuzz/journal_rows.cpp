// The station's journal read back from a store someone else may have written: a journal made
// by the station (two nodes, a few records each), then rows changed, deleted or copied and the
// heads table edited as the input says, with values of any SQLite type. Then, through the
// tool's own commands: `journal verify` (with a head kept before the edits, or a --head text
// of the input) exits 0 exactly when every node's records, as the store hands them out, chain
// from the genesis hash with gapless sequences and hash to their stored hashes and every head
// matches, else 1 (2 for a --head text that is no head, with nothing on stdout); it prints one
// line a node, the node escaped, the intact ones with their count and last hash. `journal
// head` prints one head line a head. The batch's signed lines are given only with proofs that
// are their hashes' and refused, naming a line, for a proof that is not.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "capture.h"
#include "frame.h"
#include "harness.h"
#include "station/journal/head_text.h"
#include "station/journal/journal.h"
#include "station/journal/store.h"
#include "text.h"

using namespace fuzz;
using namespace station::journal;

namespace {

const char *const kNodes[] = {"st-a", "st-b"};
const char *const kBatch = "b1";
const char *const kColumns[] = {
    "node",   "seq",       "time_ms", "tool_version", "key_fingerprint", "key_ref", "profile",
    "word",   "hun",       "decode",  "proof_sha256", "batch_id",        "line",    "outcome",
    "reason", "prev_hash", "hash",    "proof",        "client"};
const char *const kHeadColumns[] = {"node", "seq", "hash"};

// A directory of the harness's own in memory where there is one, removed at exit.
const std::string &JournalDir()
{
    static const std::string *dir = [] {
        std::string base = std::filesystem::exists("/dev/shm")
                               ? std::string("/dev/shm")
                               : std::filesystem::temp_directory_path().string();
        std::string pattern = base + "/prodline-fuzz-journal-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(JournalDir(), ignored);
        });
        return new std::string(pattern);
    }();
    return *dir;
}

std::string Sha256Hex(const Bytes &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    FUZZ_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) == 1);
    return text::ToHex(digest, len);
}

void Fill(const std::string &spec, Input &in)
{
    for (const char *node : kNodes) {
        std::string error;
        std::unique_ptr<Journal> journal = OpenJournal(spec, node, &error);
        FUZZ_CHECK(journal != nullptr);
        std::vector<Entry> entries;
        for (uint64_t line = 1, n = in.Byte() % 5; line <= n; ++line) {
            Entry e;
            e.batchId = kBatch;
            e.line = line;
            e.profile = "pss";
            e.word = "MMIAUTOV1";
            e.hun = {0x0a, uint8_t(line)};
            e.decode = {uint8_t(line)};
            e.keyFingerprint = std::string(64, 'f');
            e.keyRef = "station.pem";
            e.isSigned = in.Byte() & 1;
            if (e.isSigned) {
                e.proof = in.Segment();
                e.proofSha256 = Sha256Hex(e.proof);
            } else {
                e.reason = "refused";
            }
            entries.push_back(e);
        }
        FUZZ_CHECK(journal->Append(entries, &error));
    }
}

// A value of any storage class, bound as the input says.
void BindValue(sqlite3_stmt *s, int index, Input &in)
{
    switch (in.Byte() % 5) {
    case 0:
        sqlite3_bind_null(s, index);
        break;
    case 1:
        sqlite3_bind_int64(s, index, int64_t(int32_t(in.U32())) - 8);
        break;
    case 2:
        sqlite3_bind_double(s, index, double(int32_t(in.U32())) / 4);
        break;
    case 3: {
        Bytes text = in.Segment();
        sqlite3_bind_text(s, index, reinterpret_cast<const char *>(text.data()), int(text.size()),
                          SQLITE_TRANSIENT);
        break;
    }
    default: {
        Bytes blob = in.Segment();
        sqlite3_bind_blob(s, index, blob.empty() ? "" : static_cast<const void *>(blob.data()),
                          int(blob.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

// The edits, each one statement over the file as anyone with write access may run it; one
// that breaks a constraint changes nothing.
// Returns how many rows the edits changed.
int Tamper(const std::string &path, Input &in)
{
    sqlite3 *db = nullptr;
    int changed = 0;
    FUZZ_CHECK(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK);
    for (int edit = 0; edit < 8 && !in.AtEnd(); ++edit) {
        const uint8_t op = in.Byte();
        std::string sql;
        switch (op % 4) {
        case 0:
            sql = std::string("UPDATE journal_records SET ") +
                  kColumns[in.Byte() % std::size(kColumns)] + " = ?1 WHERE rowid = ?2";
            break;
        case 1:
            sql = std::string("UPDATE journal_heads SET ") + kHeadColumns[in.Byte() % 3] +
                  " = ?1 WHERE rowid = ?2";
            break;
        case 2:
            sql = "DELETE FROM journal_records WHERE rowid = ?2";
            break;
        default: // a record copied to another sequence number
            sql = "INSERT OR IGNORE INTO journal_records SELECT node, seq + ?1, time_ms, "
                  "tool_version, key_fingerprint, key_ref, profile, word, hun, decode, "
                  "proof_sha256, batch_id, line, outcome, reason, prev_hash, hash, proof, client "
                  "FROM "
                  "journal_records WHERE rowid = ?2";
            break;
        }
        sqlite3_stmt *s = nullptr;
        FUZZ_CHECK(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK);
        if (op % 4 == 3)
            sqlite3_bind_int64(s, 1, int64_t(in.Byte() % 8) - 3);
        else if (op % 4 != 2)
            BindValue(s, 1, in);
        sqlite3_bind_int64(s, 2, in.Byte() % 10 + 1);
        if (sqlite3_step(s) == SQLITE_DONE)
            changed += sqlite3_changes(db);
        sqlite3_finalize(s);
    }
    FUZZ_CHECK(sqlite3_close(db) == SQLITE_OK);
    return changed;
}

bool SameHead(const Head &a, const Head &b)
{
    return a.node == b.node && a.seq == b.seq && a.hash == b.hash;
}

// A head as journal head prints it (the node escaped, as every value from outside), and as
// NODE:SEQ:HASH.
std::string HeadLine(const Head &head)
{
    return "node=" + text::Escaped(head.node) + " seq=" + std::to_string(int64_t(head.seq)) +
           " hash=" + HashHex(head.hash);
}

std::string ColonText(const Head &head)
{
    return head.node + ":" + std::to_string(head.seq) + ":" + HashHex(head.hash);
}

struct Outcome {
    int status;
    std::string out, err;
};

Outcome RunTool(std::vector<std::string> args)
{
    args.insert(args.begin(), "prodline");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    Outcome o{-1, "", ""};
    o.err = Captured(2, [&] {
        o.out = Captured(1, [&] { o.status = tool::Run(int(args.size()), argv.data()); });
    });
    return o;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    FUZZ_CHECK(start == text.size());
    return lines;
}

// What verify must find in a node's records as the store gives them.
struct Chain {
    std::vector<Record> records;
    bool intact = true;
};

// Each node's chain held to its records, to the heads table's row (where it must end; a node
// of records must have one) and to the heads kept elsewhere (whose record must be there).
void Judge(std::map<std::string, Chain> *chains, const std::vector<Head> &table,
           const std::vector<Head> &saved)
{
    for (auto &[node, chain] : *chains) {
        Hash prev = kGenesis;
        for (size_t i = 0; i < chain.records.size(); ++i) {
            const Record &r = chain.records[i];
            chain.intact =
                chain.intact && r.seq == i + 1 && r.prev == prev && RecordHash(r) == r.hash;
            prev = r.hash;
        }
    }
    std::set<std::string> headed;
    for (const Head &head : table) {
        headed.insert(head.node);
        Chain &chain = (*chains)[head.node];
        const std::vector<Record> &rs = chain.records;
        chain.intact = chain.intact && head.seq == rs.size() &&
                       head.hash == (rs.empty() ? kGenesis : rs.back().hash);
    }
    for (auto &[node, chain] : *chains)
        chain.intact = chain.intact && (chain.records.empty() || headed.count(node) == 1);
    for (const Head &head : saved) {
        Chain &chain = (*chains)[head.node];
        const std::vector<Record> &rs = chain.records;
        chain.intact =
            chain.intact &&
            (head.seq == 0 || (head.seq <= rs.size() && rs[head.seq - 1].hash == head.hash));
    }
}

bool AllIntact(const std::map<std::string, Chain> &chains)
{
    for (const auto &[node, chain] : chains)
        if (!chain.intact)
            return false;
    return true;
}

const Hash &LastHash(const Chain &chain)
{
    return chain.records.empty() ? kGenesis : chain.records.back().hash;
}

void CheckVerify(const Outcome &run, const std::map<std::string, Chain> &chains)
{
    std::vector<std::string> lines = SplitLines(run.out);
    FUZZ_CHECK(lines.size() == chains.size());
    size_t i = 0;
    for (const auto &[node, chain] : chains) {
        const std::string &line = lines[i++];
        const std::string start = "node=" + text::Escaped(node) + " ";
        FUZZ_CHECK(line.rfind(start, 0) == 0);
        if (chain.intact)
            FUZZ_CHECK(line == start + "records=" + std::to_string(chain.records.size()) +
                                   " head=" + HashHex(LastHash(chain)) +
                                   " verdict=intact signatures=unchecked");
        else
            FUZZ_CHECK(line.compare(start.size(), 4, "seq=") == 0 &&
                       line.find(" verdict=", start.size()) != std::string::npos);
    }
    FUZZ_CHECK(run.status == (AllIntact(chains) ? 0 : 1));
}

// journal head prints the heads of intact chains only, as they end.
void CheckHeads(const Outcome &run, const std::map<std::string, Chain> &chains)
{
    if (!AllIntact(chains)) {
        FUZZ_CHECK(run.status == tool::kRefused && run.out.empty());
        return;
    }
    FUZZ_CHECK(run.status == tool::kAccepted);
    std::string expected;
    for (const auto &[node, chain] : chains)
        expected += HeadLine({node, chain.records.size(), LastHash(chain)}) + "\n";
    FUZZ_CHECK(run.out == expected);
}

void CheckSignedLines(const std::string &spec, const std::map<std::string, Chain> &chains,
                      bool untouched)
{
    std::string error;
    std::unique_ptr<Journal> journal = OpenJournal(spec, kNodes[0], &error);
    FUZZ_CHECK(journal != nullptr);
    std::map<uint64_t, Bytes> proofs;
    const bool given = journal->SignedLines(kBatch, &proofs, &error);
    // A proof given out is one the journal holds as a signed line of the batch, its hash's.
    auto held = [&](uint64_t line, const Bytes *proof) {
        for (const auto &[node, chain] : chains)
            for (const Record &r : chain.records)
                if (r.entry.batchId == kBatch && r.entry.line == line &&
                    (proof == nullptr
                         ? Sha256Hex(r.entry.proof) != r.entry.proofSha256
                         : r.entry.proof == *proof && Sha256Hex(*proof) == r.entry.proofSha256))
                    return true;
        return false;
    };
    if (untouched) { // every signed line of the station's own node, and no other
        std::map<uint64_t, Bytes> signedLines;
        auto own = chains.find(kNodes[0]);
        for (size_t i = 0; own != chains.end() && i < own->second.records.size(); ++i)
            if (const Record &r = own->second.records[i]; r.entry.isSigned)
                signedLines.emplace(r.entry.line, r.entry.proof);
        FUZZ_CHECK(given && proofs == signedLines);
    }
    if (given) {
        for (const auto &[line, proof] : proofs)
            FUZZ_CHECK(held(line, &proof));
        return;
    }
    const std::string named = "line ";
    if (error.rfind(named, 0) == 0) {
        uint64_t line = std::strtoull(error.c_str() + named.size(), nullptr, 10);
        FUZZ_CHECK(error.find(": the stored proof does not match its proof_sha256") !=
                   std::string::npos);
        FUZZ_CHECK(held(line, nullptr));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = JournalDir() + "/journal.sqlite", spec = "sqlite:" + path;
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    Input in(data, size);
    const uint8_t mode = in.Byte();
    const Bytes headBytes = in.Segment();
    Fill(spec, in);

    std::string error;
    std::vector<Head> before;
    FUZZ_CHECK(OpenStore(spec, false, &error)->Heads(&before, &error));
    const int edits = Tamper(path, in);

    std::vector<std::string> args = {"journal", "verify", "--journal", spec};
    std::vector<Head> saved;
    if (mode & 1 && !before.empty()) { // the first node's head, kept before the edits
        const std::string line = HeadLine(before[0]);
        Head parsed;
        FUZZ_CHECK(ParseHead(line, &parsed) && SameHead(parsed, before[0]));
        FUZZ_CHECK(ParseHead(ColonText(before[0]), &parsed) && SameHead(parsed, before[0]));
        args.push_back("--head=" + (mode & 4 ? line : ColonText(before[0])));
        saved.push_back(parsed);
    }
    // A head text of the input's, up to a NUL as in an argument.
    std::string text(headBytes.begin(), std::find(headBytes.begin(), headBytes.end(), 0));
    Head fromText{};
    const bool textParses = ParseHead(text, &fromText);
    if (mode & 2) {
        args.push_back("--head=" + text); // a text that starts with '-' is a value too
        if (textParses)
            saved.push_back(fromText);
    }
    if (textParses) { // what it read is what it reads again, in either form
        Head again;
        FUZZ_CHECK(ParseHead(ColonText(fromText), &again) && SameHead(again, fromText));
        FUZZ_CHECK(ParseHead(HeadLine(fromText), &again) && SameHead(again, fromText));
    } else {
        FUZZ_CHECK(SameHead(fromText, Head{}));
    }

    std::unique_ptr<Store> store = OpenStore(spec, false, &error);
    FUZZ_CHECK(store != nullptr);
    std::map<std::string, Chain> chains;
    bool scanned = store->Scan(
        Filter{},
        [&](const Record &r) {
            chains[r.node].records.push_back(r);
            return true;
        },
        &error);
    std::vector<Head> heads;
    bool headsRead = store->Heads(&heads, &error);
    store.reset();

    Outcome verify = RunTool(args);
    Outcome head = RunTool({"journal", "head", "--journal", spec});
    if (mode & 2 && !textParses) {
        FUZZ_CHECK(verify.status == tool::kUsage && verify.out.empty());
    } else if (!scanned || !headsRead) {
        FUZZ_CHECK(verify.status == tool::kRefused);
    } else {
        // Records of one node come together in the scan, so the map holds each node's in order.
        std::map<std::string, Chain> withSaved = chains;
        Judge(&withSaved, heads, saved);
        CheckVerify(verify, withSaved);
    }
    if (scanned && headsRead) {
        Judge(&chains, heads, {});
        CheckHeads(head, chains);
        CheckSignedLines(spec, chains, edits == 0);
    }
    // A journal as the station wrote it is intact, and gives its signed lines back.
    if (edits == 0)
        FUZZ_CHECK(head.status == tool::kAccepted &&
                   (mode & 2 || verify.status == tool::kAccepted));
    return 0;
}
