// prodline journal keygen|checkpoint|prove|check-proof|consistency|cosign: each node's records
// as a transparency log that anyone checks offline with the log's verifier key.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "args.h"
#include "frame.h"
#include "messages.h"
#include "safefile.h"
#include "station/journal/log_key.h"
#include "station/journal/log_proof.h"
#include "station/journal/record.h"
#include "station/journal/tree.h"
#include "station/journal_command.h"
#include "station/station_files.h"
#include "station/tlog/note.h"
#include "station/tlog/texts.h"
#include "text.h"
#include "values.h"

namespace tool::journal {
namespace {

using station::ReadStationFile;

// The largest file a log command reads: a proof file or a body with its checkpoint.
constexpr size_t kMaxTextFile = size_t(256) * 1024;

struct KeygenOptions {
    std::string name, out;
    // Selects the key's algorithm: a cosignature key for a witness, a plain Ed25519 note key for a
    // log.
    bool witnessKey = false;
};

// The log key of --log-key, else of PRODLINE_LOG_KEY.
struct LogKeyOptions {
    std::string logKey;
};

struct CheckpointOptions {
    std::string journal, station;
    LogKeyOptions key;
};

struct ProveOptions {
    std::string journal, station, hun;
    // Unset means that --seq was not given, which an empty text could not tell apart from a bad
    // value.
    std::optional<std::string> seq;
};

struct CheckProofOptions {
    std::string file, vkey;
    std::vector<std::string> witnesses;
    // 0 stands for "all the witnesses given", so a quorum of none cannot be asked for once
    // witnesses are named.
    size_t quorum = 0;
    bool json = false;
};

struct ConsistencyOptions {
    std::string journal, station, from;
};

struct CosignOptions {
    std::string file, vkey, key, state;
};

// Reads a file of at most kMaxTextFile bytes. *why gets the path and the reason on failure and is
// left alone on success.
bool ReadText(const std::string &path, std::string *text, std::string *why)
{
    std::string problem = ReadStationFile(path, kMaxTextFile, text);
    if (!problem.empty())
        *why = text::Excerpt(path) + ": " + problem;
    return problem.empty();
}

// The text of a note and its checkpoint, its signatures unchecked (what a reader trusts).
bool NoteCheckpoint(const std::string &note, std::string *text, tlog::Checkpoint *c,
                    std::vector<tlog::NoteSignature> *sigs, std::string *why)
{
    // Enough for Consistency, which compares the old root with the tree rebuilt from the journal
    // itself. Where a signature has to count, as in CheckProof and Cosign, the note goes through
    // OpenNote instead.
    std::string problem;
    if (!tlog::SplitNote(note, text, sigs, &problem) ||
        !tlog::ParseCheckpoint(*text, c, &problem)) {
        *why = "the checkpoint " + problem;
        return false;
    }
    return true;
}

// Makes the key pair, writes the private half to a new file and prints the public half. The
// verifier key is derived before the file is created, so a failure there leaves no file behind.
int Keygen(const KeygenOptions &options)
{
    const std::string context = "journal keygen";
    tlog::SignerKey key;
    if (!tlog::ValidKeyName(options.name))
        return UsageError(context, "--name " + text::Excerpt(options.name) +
                                       " must be printable, without spaces or '+'");
    if (!tlog::GenerateKey(options.name, options.witnessKey ? tlog::kCosignatureV1 : tlog::kEd25519,
                           &key))
        return Failure(context, "cannot make an Ed25519 key");
    tlog::VerifierKey verifier;
    if (!tlog::VerifierOf(key, &verifier))
        return Failure(context, "cannot make the verifier key");
    const std::string text = tlog::SignerText(key) + "\n";
    // O_EXCL refuses a path that exists, so an older key is never overwritten, and O_NOFOLLOW
    // refuses a symbolic link in the last component. Mode 0600 applies from creation, leaving no
    // moment when others could open the key.
    int fd = open(options.out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure(context,
                       "cannot create " + text::Excerpt(options.out) + ": " + std::strerror(errno));
    // A short write counts as a failure, since half a key is useless. The fsync comes before the
    // verifier key is printed, so nobody is handed a public key whose private half had not reached
    // the disk.
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    // Saved at once, because close and unlink below may change errno.
    int err = errno;
    // close stands first in the condition so that it runs even after a failed write; the other way
    // round the descriptor would stay open.
    written = close(fd) == 0 && written;
    if (!written) {
        // Removes the incomplete file, which would otherwise make the next attempt fail on O_EXCL.
        unlink(options.out.c_str());
        return Failure(context,
                       "cannot write " + text::Excerpt(options.out) + ": " + std::strerror(err));
    }
    std::printf("%s\n", tlog::VerifierText(verifier).c_str());
    return kAccepted;
}

// Signs the node's tree as it stands and stores the checkpoint; its note in *note.
bool SignCheckpoint(Store &store, const std::string &node, const station::LogSigner &key,
                    std::string *note, std::string *why)
{
    std::vector<Head> heads;
    uint64_t size = 0;
    tlog::Hash root{};
    bool found = false;
    // The head and the records behind the root are read in one snapshot. If a record were added
    // between the two reads, the size and the tree might describe different states.
    bool read = store.Snapshot(
        [&](std::string *error) {
            if (!store.Heads(&heads, error))
                return false;
            for (const Head &h : heads)
                if (h.node == node) {
                    found = true;
                    // A node's last sequence number is also its number of leaves, since sequence
                    // numbers start at 1 without gaps.
                    size = h.seq;
                }
            // An unknown node ends the read as a success, so the clearer message below is given
            // rather than a store error. TreeHash runs only for a node that was found.
            return !found || tlog::TreeHash(size, NodeTreeReader(store, node, error), &root);
        },
        why);
    if (!read)
        return false;
    if (!found || size == 0) {
        *why = "node " + node + " has no records";
        return false;
    }
    // Signing happens after the snapshot has ended. Records added meanwhile do no harm: size and
    // root are fixed, and the checkpoint speaks only for the first size records.
    if (!CheckpointNote(key, node, size, root, note)) {
        *why = "cannot sign the checkpoint";
        return false;
    }
    // A note that could not be stored is reported as a failure, so the caller prints a checkpoint
    // only when the journal holds it too.
    return store.AddCheckpoint(node, size, *note, why);
}

// The log key of --log-key, else PRODLINE_LOG_KEY; nullptr after the message, with *status.
std::unique_ptr<station::LogSigner> OpenCommandLogKey(const std::string &context,
                                                      const LogKeyOptions &options, int *status)
{
    const char *env = std::getenv("PRODLINE_LOG_KEY");
    // The option wins over the environment, and an empty variable counts as not set.
    const std::string given = !options.logKey.empty() ? options.logKey : env != nullptr ? env : "";
    if (given.empty()) {
        *status = UsageError(context, "give --log-key FILE|URI or set PRODLINE_LOG_KEY");
        return nullptr;
    }
    station::Problem problem;
    std::unique_ptr<station::LogSigner> key = OpenLogKey(given, &problem);
    // The fault's kind picks the exit status: a request that makes no sense is a usage error,
    // while a key that could not be opened or used is a failure. *status keeps the caller's value
    // when a key is returned.
    if (!key)
        *status = problem.fault == station::Fault::kRequest
                      ? UsageError(context, "--log-key: " + problem.reason)
                      : Failure(context, problem.reason);
    return key;
}

int MakeCheckpoint(const CheckpointOptions &options)
{
    const std::string context = "journal checkpoint";
    int status = kAccepted;
    // The key is opened before the journal, so a missing or unusable key ends the command without
    // touching the store.
    std::unique_ptr<station::LogSigner> key = OpenCommandLogKey(context, options.key, &status);
    if (!key)
        return status;
    std::string why;
    std::unique_ptr<Store> store = OpenForCommand(options.journal, context, &status);
    if (!store)
        return status;
    std::string note;
    if (!SignCheckpoint(*store, options.station, *key, &note, &why))
        return Failure(context, why);
    std::fputs(note.c_str(), stdout);
    return kAccepted;
}

// Needs the log key alone; no journal is opened. The signer hands out its verifier, which works
// for a key in a file and for one behind a PKCS#11 URI.
int PrintVerifierKey(const LogKeyOptions &options)
{
    int status = kAccepted;
    std::unique_ptr<station::LogSigner> key = OpenCommandLogKey("journal vkey", options, &status);
    if (!key)
        return status;
    std::printf("%s\n", tlog::VerifierText(key->Verifier()).c_str());
    return kAccepted;
}

// Turns --hun or --seq into a filter and prints one inclusion file per matching record. The
// command line already excludes giving both; here a device number is looked at first, and giving
// neither is a usage error.
int Prove(const ProveOptions &options)
{
    const std::string context = "journal prove";
    Filter filter;
    if (!options.hun.empty()) {
        std::vector<uint8_t> hun;
        if (!ParseHex(context, "--hun", options.hun, &hun))
            return kUsage;
        filter.hun = hun;
    } else if (!options.seq) {
        return UsageError(context, "give --seq S (1 or more) or --hun HEX");
    } else {
        uint64_t seq = 0;
        // The text is checked here and not by CLI11, so a bad number gets this tool's own message
        // and usage status.
        std::string problem = SeqProblem(*options.seq, &seq);
        if (!problem.empty())
            return UsageError(context, "--seq " + problem);
        filter.seq = seq;
    }
    int status = kAccepted;
    std::unique_ptr<Store> store = OpenForCommand(options.journal, context, &status);
    if (!store)
        return status;
    std::vector<tlog::InclusionFile> proofs;
    std::string why;
    bool missing = false;
    if (!ProveRecords(*store, options.station, filter, &proofs, &why, &missing))
        return Failure(context, why);
    // The files are joined first and printed in one go, after all the proofs have been made, so a
    // failure in ProveRecords leaves stdout empty.
    std::string out;
    for (const tlog::InclusionFile &f : proofs)
        out += tlog::InclusionText(f);
    // A lost output is told at exit, as every command's is: "prodline: write error: REASON".
    std::fputs(out.c_str(), stdout);
    return kAccepted;
}

// Checks a proof with no journal at hand, and each step rests on the one before. The log's
// signature vouches for the checkpoint, the checkpoint gives the root, the path ties the extra
// bytes to that root, and only then are those bytes read as a record. The witnesses' cosignatures
// are counted last, over the same checkpoint.
int CheckProof(const CheckProofOptions &options)
{
    const std::string context = "journal check-proof";
    tlog::VerifierKey vkey;
    std::string why, text;
    if (!ReadVerifier(options.vkey, &vkey, &why))
        return UsageError(context, "--vkey: " + why);
    std::vector<tlog::VerifierKey> witnesses;
    for (const std::string &w : options.witnesses) {
        tlog::VerifierKey key;
        if (!ReadVerifier(w, &key, &why))
            return UsageError(context, "--witness: " + why);
        witnesses.push_back(key);
    }
    // With three witnesses and no --quorum all three must have cosigned; --quorum 2 accepts any
    // two of them, and --quorum 4 is refused as it could never be met. With no witnesses the
    // quorum is 0 and the log's signature alone decides.
    const size_t quorum = options.quorum != 0 ? options.quorum : witnesses.size();
    if (quorum > witnesses.size())
        return UsageError(context, "--quorum " + std::to_string(quorum) + " is more than the " +
                                       std::to_string(witnesses.size()) + " witnesses given");
    if (!ReadText(options.file, &text, &why))
        return Failure(context, why);
    tlog::InclusionFile f;
    if (!tlog::ParseInclusion(text, &f, &why))
        return Failure(context, "the proof file " + why);
    std::string signedText;
    std::vector<std::string> signers;
    // Only the log's key is offered, so cosignatures cannot stand in for the log's own signature.
    // The checkpoint is then parsed from signedText, the part that the signature covers.
    if (!tlog::OpenNote(f.checkpoint, {vkey}, &signedText, &signers, &why))
        return Failure(context, "the checkpoint " + why);
    tlog::Checkpoint c;
    if (!tlog::ParseCheckpoint(signedText, &c, &why))
        return Failure(context, "the checkpoint " + why);
    // The slash belongs to the comparison: without it a key named f/line1 would also match the
    // origin f/line10/a.
    const std::string prefix = vkey.name + "/";
    if (c.origin.compare(0, prefix.size(), prefix) != 0)
        return Failure(context, "the checkpoint's origin " + text::Excerpt(c.origin) +
                                    " is not a log of the key " + text::Excerpt(vkey.name));
    // The index is compared with the signed size first, as a leaf outside the tree has no path.
    // The leaf hash is taken over the extra's raw bytes, not over a record parsed and encoded
    // again, so a difference of one byte breaks the path.
    if (f.index >= c.size || !tlog::CheckInclusion(tlog::LeafHash(f.extra.data(), f.extra.size()),
                                                   f.index, c.size, f.path, c.root))
        return Failure(context, "the inclusion path does not lead from the record at index " +
                                    std::to_string(f.index) + " to the checkpoint's root");
    Record r;
    if (!ParseRecordBytes(f.extra, &r))
        return Failure(context, "the proof's extra is not a journal record");
    // Leaves count from 0 and sequence numbers from 1, so the record at index 7 must say seq 8.
    // The key's name and the record's node must also make up the whole origin, which stops a
    // record of one node from being shown as part of another node's log.
    if (r.seq != f.index + 1 || prefix + r.node != c.origin)
        return Failure(context, "the record (node " + r.node + ", seq " + std::to_string(r.seq) +
                                    ") is not the checkpoint's leaf " + std::to_string(f.index) +
                                    " of " + c.origin);
    std::string body;
    std::vector<tlog::NoteSignature> sigs;
    // OpenNote returned the text and the signers; the cosignature search needs the signature lines
    // themselves. Its result can go unread, since the same note was opened above.
    tlog::SplitNote(f.checkpoint, &body, &sigs, &why);
    size_t cosigned = 0;
    // Goes by the witnesses given, not by the signatures found, so a cosignature from a key that
    // was not named adds nothing to the count.
    for (const tlog::VerifierKey &w : witnesses) {
        uint64_t t = 0;
        cosigned += tlog::FindCosignature(sigs, w, body, &t) ? 1 : 0;
    }
    if (cosigned < quorum)
        return Failure(context, std::to_string(cosigned) + " of the " +
                                    std::to_string(witnesses.size()) +
                                    " witnesses cosigned the checkpoint; the quorum is " +
                                    std::to_string(quorum));
    // A refused record is part of the log as well and has a valid proof, so the outcome must be
    // read: passing this check shows that the record is in the log, not that its proof was signed.
    text::Values()
        .Text("node", r.node)
        .Number("seq", static_cast<long long>(r.seq))
        .Text("time", FormatUtcMs(r.timeMs))
        .Text("hun", text::ToHex(r.entry.hun.data(), r.entry.hun.size()))
        .Text("decode", text::ToHex(r.entry.decode.data(), r.entry.decode.size()))
        .Text("proof_sha256", r.entry.proofSha256)
        .Text("outcome", r.entry.isSigned ? "signed" : "refused")
        .Text("origin", c.origin)
        .Number("tree_size", static_cast<long long>(c.size))
        .Number("cosigned", static_cast<long long>(cosigned))
        .Print(options.json);
    return kAccepted;
}

// Proves that the newest stored checkpoint extends the one in --from, and prints the body that
// cosign reads. An old root that does not match this journal is reported as a fork and yields no
// body.
int Consistency(const ConsistencyOptions &options)
{
    const std::string context = "journal consistency";
    std::string why, oldNote, oldText;
    if (!ReadText(options.from, &oldNote, &why))
        return Failure(context, why);
    tlog::Checkpoint old;
    std::vector<tlog::NoteSignature> sigs;
    if (!NoteCheckpoint(oldNote, &oldText, &old, &sigs, &why))
        return Failure(context, "--from: " + why);
    const std::string suffix = "/" + options.station;
    // The size is compared first because the subtraction below it would wrap round for an origin
    // shorter than the suffix. The leading slash makes node a1 match f/a1 but not f/xa1.
    if (old.origin.size() < suffix.size() ||
        old.origin.compare(old.origin.size() - suffix.size(), suffix.size(), suffix) != 0)
        return Failure(context, "--from: the checkpoint's origin " + text::Excerpt(old.origin) +
                                    " is not node " + options.station + "'s");
    // Any tree extends the empty one, so there is nothing to prove.
    if (old.size == 0)
        return Failure(context, "--from: a checkpoint of no records needs no proof");
    int status = kAccepted;
    std::unique_ptr<Store> store = OpenForCommand(options.journal, context, &status);
    if (!store)
        return status;
    tlog::ConsistencyBody body;
    // Carries the finding out of the snapshot. The callback returns true for a fork, since the
    // read itself worked, and the message is given afterwards; a false result is kept for reads
    // that failed.
    bool fork = false;
    bool read = store->Snapshot(
        [&](std::string *error) {
            StoredCheckpoint newest;
            tlog::Hash root{};
            // The proof leads to the newest stored checkpoint, not to the journal's last record:
            // records added since that checkpoint are not covered until another one is made.
            if (!NewestCheckpoint(*store, options.station, &newest, error))
                return false;
            // Equal sizes pass, while a smaller newest checkpoint cannot extend the old one, so
            // the command stops with both sizes.
            if (newest.size < old.size) {
                *error = "the newest checkpoint holds " + std::to_string(newest.size) +
                         " records, fewer than --from's " + std::to_string(old.size);
                return false;
            }
            // Rebuilds the root over the first old.size records as the journal holds them now. For
            // an old checkpoint of size 5, a change to any of records 1 to 5 gives another root,
            // while later records have no effect on it.
            if (!tlog::TreeHash(old.size, NodeTreeReader(*store, options.station, error), &root))
                return false;
            fork = root != old.root;
            body.oldSize = old.size;
            body.checkpoint = newest.note;
            // With a fork the proof is skipped: no consistency proof can join two different
            // histories.
            return fork || tlog::ConsistencyProof(old.size, newest.size,
                                                  NodeTreeReader(*store, options.station, error),
                                                  &body.proof);
        },
        &why);
    if (!read)
        return Failure(context, why);
    if (fork)
        return Failure(context, "--from's root is not this journal's tree at size " +
                                    std::to_string(old.size) + ": the logs have forked");
    std::fputs(tlog::ConsistencyText(body).c_str(), stdout);
    return kAccepted;
}

// The file of the witness's state for an origin: its name is the origin's SHA-256.
std::string StateName(const std::string &origin)
{
    // An origin contains a slash and so cannot be a file name itself. The digest gives a name of
    // fixed length, 64 hex digits and the suffix, and the same origin leads to the same file on
    // each run.
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(origin.data(), origin.size(), digest, &len, EVP_sha256(), nullptr);
    return text::ToHex(digest, len) + ".checkpoint";
}

// Acts as the witness: checks the log's signature, compares the checkpoint with the last one kept
// for its origin, keeps the new one, and only then signs. The order matters, because a cosignature
// promises that this witness has seen a single history.
int Cosign(const CosignOptions &options)
{
    const std::string context = "journal cosign";
    tlog::VerifierKey logKey;
    tlog::SignerKey witness;
    std::string why, note;
    if (!ReadVerifier(options.vkey, &logKey, &why))
        return UsageError(context, "--vkey: " + why);
    // The type is passed along so that a plain log key is not taken for a witness's key.
    if (!ReadSignerFile(options.key, tlog::kCosignatureV1, &witness, &why))
        return Failure(context, "--key " + why);
    if (!ReadText(options.file, &note, &why))
        return Failure(context, why);
    tlog::ConsistencyBody body;
    if (!tlog::ParseConsistency(note, &body, &why))
        return Failure(context, "the body " + why);
    std::string text;
    std::vector<std::string> signers;
    tlog::Checkpoint c;
    if (!tlog::OpenNote(body.checkpoint, {logKey}, &text, &signers, &why) ||
        !tlog::ParseCheckpoint(text, &c, &why))
        return Failure(context, "the checkpoint " + why);
    // The extra character in the length is the slash, so the key's name must match as a whole and
    // not just as the beginning of a longer name.
    if (c.origin.compare(0, logKey.name.size() + 1, logKey.name + "/") != 0)
        return Failure(context, "the checkpoint's origin " + text::Excerpt(c.origin) +
                                    " is not a log of the key " + text::Excerpt(logKey.name));
    // A relative directory is joined to the working directory, so the walk below gets an absolute
    // path; if getcwd fails, the path goes on as given. Messages still quote what the user typed.
    std::string state = options.state;
    char cwd[SF_PATH_MAX];
    if (!state.empty() && state[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr)
        state = std::string(cwd) + "/" + state;
    // Walked as a trusted path: whoever could write it could make the witness forget a fork.
    int dir = sf_open_dir(state.c_str(), 1, nullptr);
    if (dir < 0)
        return Failure(context, "--state " + text::Excerpt(options.state) + " " + sf_why());
    const std::string name = StateName(c.origin);
    char last[4096];
    // A missing file means that this origin has not been seen before. Any other failure has to
    // stop the command: taking an unreadable state for a first meeting would accept a forked log.
    ssize_t n = sf_read_at(dir, name.c_str(), last, sizeof last, nullptr);
    // Holds the first problem found. The steps below run only while it is empty, which leaves a
    // single place that closes the directory.
    std::string problem;
    if (n < 0 && errno != ENOENT)
        problem = "cannot read its last checkpoint of " + c.origin + ": " + sf_why();
    tlog::Checkpoint seen;
    // An empty file gives n = 0 and is parsed like any other content, so it does not count as a
    // first meeting.
    if (problem.empty() && n >= 0 &&
        !tlog::ParseCheckpoint(std::string(last, size_t(n)), &seen, &why))
        problem = "its last checkpoint of " + c.origin + " " + why;
    // The first checkpoint of an origin is taken as it is; every later one must extend the
    // tree last cosigned.
    if (problem.empty() && n >= 0) {
        // The body must start exactly where the witness stopped, since its proof is checked
        // against the root kept here. If size 10 was cosigned last, a body from 8 to 15 is
        // refused, and 'journal consistency' has to be run with the checkpoint of size 10.
        if (body.oldSize != seen.size)
            problem = "the body proves from size " + std::to_string(body.oldSize) +
                      ", the witness last cosigned size " + std::to_string(seen.size);
        else if (!tlog::CheckConsistency(seen.size, c.size, seen.root, c.root, body.proof))
            problem = "a fork: the checkpoint of size " + std::to_string(c.size) +
                      " is not consistent with the one cosigned at size " +
                      std::to_string(seen.size) + "; refused";
    }
    // Kept before the cosignature is made. If signing fails now, the witness remembers a tree it
    // did not cosign, which costs a new body from that size; in the other order it could cosign a
    // tree, forget it, and later cosign a conflicting one. The checkpoint's text alone is stored,
    // without signatures, which is the form parsed above.
    if (problem.empty() && sf_replace_at(dir, name.c_str(), text.data(), text.size()) < 0)
        problem = "cannot keep the checkpoint in --state: " + std::string(sf_why());
    close(dir);
    if (!problem.empty())
        return Failure(context, problem);
    std::string line;
    // Signs the checkpoint's text together with the current time, so the line tells when the
    // witness saw this tree.
    if (!tlog::CosignatureLine(witness, uint64_t(std::time(nullptr)), text, &line))
        return Failure(context, "cannot sign the cosignature");
    // The new line follows the log's own signature, so the output is again one note, with the form
    // that check-proof searches for cosignatures.
    std::fputs((body.checkpoint + line).c_str(), stdout);
    return kAccepted;
}

void AddJournalSpec(CLI::App *cmd, std::string *journal)
{
    // Differs from the option of show and verify in its help text alone; a missing value still
    // gets its default in OpenForCommand.
    cmd->add_option("--journal", *journal, "sqlite:PATH or postgresql://...")->type_name("SPEC");
}

} // namespace

bool ReadVerifier(const std::string &given, tlog::VerifierKey *key, std::string *why)
{
    std::string text = given;
    struct stat st {};
    // Key text has the form NAME+HHHHHHHH+BASE64, so a plus sign marks the value as the key
    // itself, and a file whose path contains one cannot be given here. A value without a plus that
    // names no file falls through to the parser, which refuses it with a message quoting it.
    if (given.find('+') == std::string::npos && stat(given.c_str(), &st) == 0) {
        std::string problem = ReadStationFile(given, 1024, &text);
        if (!problem.empty()) {
            *why = text::Excerpt(given) + ": " + problem;
            return false;
        }
        // A file saved from 'journal vkey' or 'journal keygen' ends in a newline that is not part
        // of the key.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
    }
    std::string problem;
    if (!tlog::ParseVerifier(text, key, &problem)) {
        *why = "the verifier key " + text::Excerpt(text) + " " + problem;
        return false;
    }
    return true;
}

// Registers the log commands under the journal family. Each handler holds a shared pointer to its
// options, because parsing fills them after this function has returned.
void AddLogCommands(CLI::App *family, Commands &commands)
{
    auto *keygen = family->add_subcommand("keygen", "Make an Ed25519 log key (or a witness's)");
    auto keygenOptions = std::make_shared<KeygenOptions>();
    keygen->add_option("--name", keygenOptions->name, "The key's name, e.g. factory.example/line1")
        ->required();
    keygen->add_option("--out", keygenOptions->out, "The signer key's file, created 0600")
        ->required();
    keygen->add_flag("--witness", keygenOptions->witnessKey, "A witness's cosignature key");
    keygen->footer("Writes the signer key text to FILE and prints the verifier key text.");
    commands.Add(keygen, [keygenOptions] { return Keygen(*keygenOptions); });

    auto *checkpoint =
        family->add_subcommand("checkpoint", "Sign the node's tree as it stands and print it");
    auto checkpointOptions = std::make_shared<CheckpointOptions>();
    AddJournalSpec(checkpoint, &checkpointOptions->journal);
    checkpoint->add_option("--station", checkpointOptions->station, "The node")->required();
    checkpoint
        ->add_option("--log-key", checkpointOptions->key.logKey,
                     "The log's signer key file or PKCS#11 URI (or PRODLINE_LOG_KEY)")
        ->type_name("FILE|URI");
    checkpoint->footer("The checkpoint's origin is NAME/NODE, NAME the key's; it is stored too.");
    commands.Add(checkpoint, [checkpointOptions] { return MakeCheckpoint(*checkpointOptions); });

    auto *vkey = family->add_subcommand("vkey", "Print the log key's verifier key text");
    auto vkeyOptions = std::make_shared<LogKeyOptions>();
    vkey->add_option("--log-key", vkeyOptions->logKey,
                     "The log's signer key file or PKCS#11 URI (or PRODLINE_LOG_KEY)")
        ->type_name("FILE|URI");
    vkey->footer("What check-proof --vkey and cosign --vkey take: NAME+HHHHHHHH+BASE64.");
    commands.Add(vkey, [vkeyOptions] { return PrintVerifierKey(*vkeyOptions); });

    auto *prove = family->add_subcommand("prove", "Print a record's inclusion proof");
    auto proveOptions = std::make_shared<ProveOptions>();
    AddJournalSpec(prove, &proveOptions->journal);
    prove->add_option("--station", proveOptions->station, "The node")->required();
    // Kept in a variable so that --hun can exclude it below. The callback runs only when the
    // option is given, which leaves the optional unset otherwise.
    auto *seq =
        prove
            ->add_option_function<std::string>(
                "--seq", [proveOptions](const std::string &value) { proveOptions->seq = value; },
                "The record's sequence number")
            ->type_name("UINT");
    prove->add_option("--hun", proveOptions->hun, "Every record of this device number (hex)")
        ->excludes(seq);
    prove->footer("A c2sp.org/tlog-proof@v1 file: the record's canonical bytes as its extra,\n"
                  "index SEQ-1, the path, and the node's newest stored checkpoint. With --hun,\n"
                  "one such file per record of the device, by seq, one after another: each\n"
                  "begins with its line c2sp.org/tlog-proof@v1. Exit 1 when there is none.");
    commands.Add(prove, [proveOptions] { return Prove(*proveOptions); });

    auto *check = family->add_subcommand("check-proof", "Check a proof file offline");
    auto checkOptions = std::make_shared<CheckProofOptions>();
    check->add_option("FILE", checkOptions->file, "The proof file")->required();
    check->add_option("--vkey", checkOptions->vkey, "The log's verifier key (text or file)")
        ->required();
    // Repeatable, one key per witness, each as text or as a file, since ReadVerifier takes both.
    check->add_option("--witness", checkOptions->witnesses,
                      "A witness whose cosignature is required");
    check->add_option("--quorum", checkOptions->quorum, "How many of the witnesses (default: all)");
    AddJsonFlag(check, &checkOptions->json);
    check->footer("Prints the record's fields; exit 1 naming what failed.");
    commands.Add(check, [checkOptions] { return CheckProof(*checkOptions); });

    auto *consistency =
        family->add_subcommand("consistency", "Print what a witness receives: the proof from "
                                              "an old checkpoint to the newest");
    auto consistencyOptions = std::make_shared<ConsistencyOptions>();
    AddJournalSpec(consistency, &consistencyOptions->journal);
    consistency->add_option("--station", consistencyOptions->station, "The node")->required();
    consistency->add_option("--from", consistencyOptions->from, "The old checkpoint's file")
        ->required();
    commands.Add(consistency, [consistencyOptions] { return Consistency(*consistencyOptions); });

    auto *cosign = family->add_subcommand("cosign", "As a witness, cosign a consistent checkpoint");
    auto cosignOptions = std::make_shared<CosignOptions>();
    cosign->add_option("BODY", cosignOptions->file, "The body 'journal consistency' printed")
        ->required();
    cosign->add_option("--vkey", cosignOptions->vkey, "The log's verifier key (text or file)")
        ->required();
    cosign->add_option("--key", cosignOptions->key, "The witness's signer key (keygen --witness)")
        ->required();
    // Required, with no default: a witness that started from an empty directory would accept any
    // history as the first it sees.
    cosign
        ->add_option("--state", cosignOptions->state, "The witness's directory of last checkpoints")
        ->required();
    cosign->footer("Prints the checkpoint with the witness's cosignature; a fork is refused.");
    commands.Add(cosign, [cosignOptions] { return Cosign(*cosignOptions); });
}

} // namespace tool::journal
