// The journal in an SQLite file: WAL with synchronous=FULL, so a commit is on disk when it
// returns; writers take the file's write lock at BEGIN IMMEDIATE and wait for it a bounded time.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "text.h"
#include "safefile.h"
#include "schema.h"
#include "store.h"
#include "tree.h"

namespace station::journal {
namespace {

// Keeps journal records, chain heads, tree hashes and signed checkpoints in one SQLite file, over
// a single connection that the store owns. OpenSqliteStore checks the directory and file first,
// then opens the connection, hands it to a SqliteStore and has it configured before a caller gets
// it. Writes run between Begin and Finish, which take the write lock and commit or roll back;
// reads step a prepared statement and pass rows to a sink or a vector. Failures go through Fail,
// which puts SQLite's latest message in *error and returns false, so it has to run before another
// call on the connection.
struct StatementDeleter {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Reads errno itself, so it has to be called before another system call can change the value.
std::string OsError(const std::string &what, const std::string &path)
{
    return what + " " + text::Excerpt(path) + ": " + std::strerror(errno);
}

// The directory that holds the journal, walked from "/" as a trusted path (every directory on
// the way root's or this user's and writable by no one else, unless sticky), and itself this
// user's and closed to others: whoever could write any of them could move the journal away
// or put another in its place. Missing directories are made (0700) with create.
bool CheckDirectory(const std::string &dir, bool create, std::string *error)
{
    // The descriptor stays open for the fstat below, so owner and mode are those of the very
    // directory the walk reached, not of whatever the path names a moment later.
    int fd = sf_open_dir(dir.c_str(), create ? 1 : 0, nullptr);
    if (fd < 0) {
        *error = "the journal's directory " + text::Excerpt(dir) + " " + sf_why();
        return false;
    }
    struct stat st {};
    int rc = fstat(fd, &st);
    close(fd);
    const std::string shown = "the journal's directory " + text::Excerpt(dir);
    if (rc != 0) {
        *error = OsError("cannot read the directory", dir);
        return false;
    }
    if (st.st_uid != geteuid()) {
        *error = shown + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Here the sticky bit does not help: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and is
    // refused, and so is 1777.
    if ((st.st_mode & 022) != 0) {
        char mode[8];
        // Masked to 07777, the mode takes at most four octal digits, so it fits the buffer with
        // its terminator.
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        *error = shown + " is writable by group or others (mode " + mode + ")";
        return false;
    }
    return true;
}

// Creates the file 0600 when it is missing; an existing one must be a regular file of this user.
bool PrepareFile(const std::string &path, std::string *error)
{
    // O_EXCL makes creation and the test for an existing file one step: of two processes starting
    // together, one creates the file and the other gets EEXIST and goes on to the checks below. A
    // symbolic link at the path counts as existing too, even a dangling one.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Its mode is its own, whatever the umask; SQLite gives its -wal and -shm files the same.
        bool made = fchmod(fd, 0600) == 0;
        if (!made) {
            *error = OsError("cannot set the mode of", path);
            // The new file is removed, or the next run would take it for an existing journal with
            // whatever mode it was left with. The message is built first because unlink may change
            // errno.
            unlink(path.c_str());
        }
        close(fd);
        return made;
    }
    if (errno != EEXIST) {
        *error = OsError("cannot create", path);
        return false;
    }
    struct stat st {};
    // The existing file is looked at without being opened: closing a descriptor to it would drop
    // the POSIX locks that another connection in this process may hold on it. lstat reports a
    // symbolic link as itself, so the next test refuses it.
    if (lstat(path.c_str(), &st) != 0) {
        *error = OsError("cannot read", path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = text::Excerpt(path) + " is not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *error = text::Excerpt(path) + " is owned by another user (uid " +
                 std::to_string(st.st_uid) + ")";
        return false;
    }
    return true;
}

// One connection carries one transaction at a time, so the methods share its state. Configure must
// succeed before anything else is called. LockHead, InsertRecords, InsertTree and MoveHead open no
// transaction of their own and rely on the one that Begin started.
class SqliteStore : public Store {
public:
    // Takes ownership of db: from here on the destructor closes it, also when Configure fails.
    SqliteStore(sqlite3 *db, int timeoutMs) : db_(db), timeoutMs_(timeoutMs) {}
    ~SqliteStore() override { sqlite3_close_v2(db_); }
    SqliteStore(const SqliteStore &) = delete;
    SqliteStore &operator=(const SqliteStore &) = delete;

    bool Configure(std::string *error)
    {
        // Makes SQLite itself wait for a lock up to this long before it reports BUSY; the retry
        // loops here and in Begin cover the cases where BUSY comes back sooner.
        sqlite3_busy_timeout(db_, timeoutMs_);
        Statement wal;
        // Opening does not yet read the file, so this first statement is where a file of another
        // format can show up. Fail replaces the message that Prepare left with one that says so.
        if (!Prepare("PRAGMA journal_mode=WAL", &wal, error))
            return Fail("cannot read it as an SQLite database", error);
        // Switching a new file to WAL takes it whole for a moment, and another process
        // opening it at once may find it locked without the busy handler waiting.
        auto deadline = Deadline();
        int rc;
        while ((rc = sqlite3_step(wal.get())) == SQLITE_BUSY && !Passed(deadline)) {
            sqlite3_reset(wal.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (rc != SQLITE_ROW)
            return Fail("cannot switch to write-ahead logging", error);
        // Refused without an error: SQLite answers with the mode the file stays in.
        std::string mode = Text(wal.get(), 0);
        if (mode != "wal") {
            *error = "cannot switch to write-ahead logging: the journal mode stays " + mode +
                     " (a file system without shared memory, such as a network one)";
            return false;
        }
        // WAL mode is recorded in the file, but synchronous belongs to the connection, so it is
        // set at each open. With FULL, the log is synced at each commit.
        return Exec("PRAGMA synchronous=FULL", error);
    }

    bool SchemaVersion(int *version, std::string *error) override
    {
        // Asks the catalogue first, because preparing a query on a table that does not exist is an
        // error, while a new file is a normal case that answers 0.
        Statement has;
        if (!Prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                     "name='schema_version'",
                     &has, error))
            return false;
        if (sqlite3_step(has.get()) != SQLITE_ROW)
            return Fail("cannot read the schema", error);
        if (sqlite3_column_int(has.get(), 0) == 0) {
            *version = 0;
            return true;
        }
        Statement get;
        // The highest row counts: versions 1, 2 and 3 give 3. An empty table still yields one row,
        // holding NULL, which sqlite3_column_int reads as 0.
        if (!Prepare("SELECT max(version) FROM schema_version", &get, error))
            return false;
        if (sqlite3_step(get.get()) != SQLITE_ROW)
            return Fail("cannot read the schema version", error);
        *version = sqlite3_column_int(get.get(), 0);
        return true;
    }

    bool Migrate(std::string *error) override
    {
        // The version is read only once the write lock is held. Of two processes migrating
        // together, the second waits and then sees the version the first one committed, instead of
        // creating the schema again.
        if (!Begin(error))
            return false;
        int version = 0;
        bool ok = SchemaVersion(&version, error);
        if (ok && version > kSchemaVersion)
            ok = Fail("the journal's schema version " + std::to_string(version) +
                          " is newer than this tool's (" + std::to_string(kSchemaVersion) + ")",
                      error);
        // The steps add up: version 0 runs this one and the two below, version 1 the two below,
        // version 2 only the last, and version 3 none. After a failure, ok keeps the remaining
        // statements from running, so *error still tells of the first one.
        if (ok && version == 0) {
            for (const std::string &sql : CreateSchemaStatements("BLOB"))
                ok = ok && Exec(sql.c_str(), error);
        }
        if (ok && version < 2) {
            for (const std::string &sql : Version2Statements("BLOB"))
                ok = ok && Exec(sql.c_str(), error);
        }
        if (ok && version < 3) {
            for (const std::string &sql : Version3Statements())
                ok = ok && Exec(sql.c_str(), error);
        }
        // A version-1 journal's tree is computed from its records, read as they are now.
        ok = ok && (version != 1 || BuildTrees(*this, InsertRows(), error));
        // SQLite's schema changes are transactional, so a failure in any step rolls the file back
        // to the schema it had.
        return Finish(ok, error);
    }

    // A deferred transaction: WAL gives it one snapshot from its first read to its end.
    bool Snapshot(const std::function<bool(std::string *)> &reads, std::string *error) override
    {
        // Transactions do not nest in SQLite: reads must not call Migrate or another Snapshot on
        // this store, whose BEGIN would fail.
        if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return Fail("cannot begin a read", error);
        bool ok = reads(error);
        if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        // Reported before the ROLLBACK, which would replace SQLite's message. When reads itself
        // failed, *error already holds its reason and is left alone.
        if (ok)
            Fail("cannot end a read", error);
        // Also needed after a failed COMMIT, which can leave the transaction open; the next BEGIN
        // on this connection would then be refused.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    bool Scan(const Filter &filter, const RecordSink &sink, std::string *error) override
    {
        // Node and sequence alone name a record, so that case takes the indexed lookup. Node "a"
        // with seq 7 goes to ScanOne; add a batch and the general query below runs.
        if (filter.node && filter.seq && !filter.hun && !filter.sinceMs && !filter.untilMs &&
            !filter.batchId)
            return ScanOne(*filter.node, *filter.seq, sink, error);
        Statement s;
        // One statement serves each combination of filters. A parameter that is not bound stays
        // NULL, which makes its condition true; with only since 1000 and until 2000 set, records
        // at 1000, at 2000 and between them pass, whatever their node or batch.
        if (!Prepare("SELECT " PRODLINE_JOURNAL_COLUMNS " FROM journal_records WHERE "
                     "(?1 IS NULL OR hun = ?1) AND (?2 IS NULL OR time_ms >= ?2) AND "
                     "(?3 IS NULL OR time_ms <= ?3) AND (?4 IS NULL OR batch_id = ?4) AND "
                     "(?5 IS NULL OR node = ?5) AND (?6 IS NULL OR seq = ?6) "
                     "ORDER BY node, seq, rowid",
                     &s, error))
            return false;
        // A failed bind must stop the scan here: the parameter would stay NULL, and the filter
        // would select records it was meant to leave out.
        bool bound =
            (!filter.hun || BindBytes(s.get(), 1, filter.hun->data(), filter.hun->size())) &&
            (!filter.batchId || BindText(s.get(), 4, *filter.batchId)) &&
            (!filter.node || BindText(s.get(), 5, *filter.node));
        if (!bound)
            return Fail("cannot select the records", error);
        if (filter.sinceMs)
            sqlite3_bind_int64(s.get(), 2, *filter.sinceMs);
        if (filter.untilMs)
            sqlite3_bind_int64(s.get(), 3, *filter.untilMs);
        if (filter.seq)
            sqlite3_bind_int64(s.get(), 6, int64_t(*filter.seq));
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            if (!sink(ReadRecord(s.get()))) {
                *error = "stopped"; // by the sink, not by SQLite
                return false;
            }
        }
        // Fail returns false, so this one expression gives true at the end of the rows and
        // otherwise sets *error and gives false. The other readers end the same way.
        return rc == SQLITE_DONE || Fail("cannot read the records", error);
    }

    // One record by its key, as a proof reads it: the primary key's index, not a scan.
    bool ScanOne(const std::string &node, uint64_t seq, const RecordSink &sink, std::string *error)
    {
        // A key without a record is no error: the sink is not called and the result is true, so a
        // caller that needs the record has to notice that itself.
        Statement s;
        if (!Prepare("SELECT " PRODLINE_JOURNAL_COLUMNS " FROM journal_records WHERE node = ?1 "
                     "AND seq = ?2 ORDER BY rowid",
                     &s, error))
            return false;
        sqlite3_bind_int64(s.get(), 2, int64_t(seq));
        if (!BindText(s.get(), 1, node))
            return Fail("cannot select the record", error);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            if (!sink(ReadRecord(s.get())))
                return Fail("stopped", error);
        }
        return rc == SQLITE_DONE || Fail("cannot read the records", error);
    }

    bool Heads(std::vector<Head> *heads, std::string *error) override
    {
        // Rows are added after what the vector already holds, as in Checkpoints and SignedLines,
        // whereas ReadTree clears its output first. After a failure the vector may hold part of
        // the rows.
        Statement s;
        if (!Prepare("SELECT node, seq, hash FROM journal_heads ORDER BY node", &s, error))
            return false;
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            Head head;
            head.node = Text(s.get(), 0);
            head.seq = uint64_t(sqlite3_column_int64(s.get(), 1));
            head.hash = HashColumn(s.get(), 2);
            heads->push_back(std::move(head));
        }
        return rc == SQLITE_DONE || Fail("cannot read the heads", error);
    }

    bool ReadTree(const std::string &node, const std::vector<tlog::Subtree> &at,
                  std::vector<tlog::Hash> *hashes, std::string *error) override
    {
        Statement s;
        if (!Prepare("SELECT hash FROM journal_tree WHERE node = ?1 AND level = ?2 AND idx = ?3",
                     &s, error))
            return false;
        hashes->clear();
        for (const tlog::Subtree &t : at) {
            // A statement that has been stepped takes new bindings only after a reset; without it
            // the second subtree's binds would be refused.
            sqlite3_reset(s.get());
            sqlite3_bind_int64(s.get(), 2, t.level);
            sqlite3_bind_int64(s.get(), 3, int64_t(t.index));
            if (!BindText(s.get(), 1, node))
                return Fail("cannot read the node's tree", error);
            int rc = sqlite3_step(s.get());
            // No row is an error here, as the caller pairs hashes with subtrees by position and a
            // skipped one would shift the rest. SQLite reports no failure in this case, so the
            // message is written without Fail.
            if (rc == SQLITE_DONE) {
                *error = "the node's tree misses the hash of level " + std::to_string(t.level) +
                         " index " + std::to_string(t.index);
                return false;
            }
            if (rc != SQLITE_ROW)
                return Fail("cannot read the node's tree", error);
            hashes->push_back(HashColumn(s.get(), 0));
        }
        return true;
    }

    bool AddCheckpoint(const std::string &node, uint64_t size, const std::string &note,
                       std::string *error) override
    {
        Statement s;
        // Node and size together are the key: a second checkpoint of a node at size 8 replaces the
        // note of the first, while one at size 9 is a new row.
        if (!Prepare("INSERT INTO journal_checkpoints (node, size, note) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT (node, size) DO UPDATE SET note = excluded.note",
                     &s, error))
            return false;
        sqlite3_bind_int64(s.get(), 2, int64_t(size));
        bool bound = BindText(s.get(), 1, node) && BindText(s.get(), 3, note);
        // Without an open transaction SQLite commits this statement by itself; within one, the
        // checkpoint stands or falls with the rest of it.
        return (bound && sqlite3_step(s.get()) == SQLITE_DONE) ||
               Fail("cannot store the checkpoint", error);
    }

    bool Checkpoints(const std::optional<std::string> &node, std::vector<StoredCheckpoint> *out,
                     std::string *error) override
    {
        Statement s;
        if (!Prepare("SELECT node, size, note FROM journal_checkpoints WHERE (?1 IS NULL OR "
                     "node = ?1) ORDER BY node, size",
                     &s, error))
            return false;
        // Without a node the parameter stays NULL and the query returns the checkpoints of all
        // nodes.
        if (node && !BindText(s.get(), 1, *node))
            return Fail("cannot read the checkpoints", error);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            out->push_back(
                {Text(s.get(), 0), uint64_t(sqlite3_column_int64(s.get(), 1)), Text(s.get(), 2)});
        return rc == SQLITE_DONE || Fail("cannot read the checkpoints", error);
    }

    bool NewestCheckpoint(const std::string &node, StoredCheckpoint *newest, bool *found,
                          std::string *error) override
    {
        Statement s;
        // With sizes 4, 8 and 16 stored, the descending order and LIMIT 1 return 16 without
        // stepping through the others.
        if (!Prepare("SELECT size, note FROM journal_checkpoints WHERE node = ?1 ORDER BY size "
                     "DESC LIMIT 1",
                     &s, error))
            return false;
        if (!BindText(s.get(), 1, node))
            return Fail("cannot read the checkpoints", error);
        // *found is false both when the node has no checkpoint and when the step fails, so the
        // return value has to be looked at first. If preparing or binding fails, *found is not set
        // at all.
        int rc = sqlite3_step(s.get());
        *found = rc == SQLITE_ROW;
        if (*found)
            *newest = {node, uint64_t(sqlite3_column_int64(s.get(), 0)), Text(s.get(), 1)};
        return *found || rc == SQLITE_DONE || Fail("cannot read the checkpoints", error);
    }

    bool SignedLines(const std::string &batchId, std::vector<Entry> *entries,
                     std::string *error) override
    {
        Statement s;
        // Refused records are left out. Should a line occur more than once in the batch, node and
        // sequence settle the order.
        if (!Prepare("SELECT line, proof_sha256, proof FROM journal_records WHERE batch_id = ?1 "
                     "AND outcome = 'signed' ORDER BY line, node, seq",
                     &s, error))
            return false;
        if (!BindText(s.get(), 1, batchId))
            return Fail("cannot select the batch's lines", error);
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            // Only line, proofSha256 and proof are filled in. The other fields, isSigned among
            // them, keep their defaults even though the query selects signed records only.
            Entry entry;
            entry.line = uint64_t(sqlite3_column_int64(s.get(), 0));
            entry.proofSha256 = Text(s.get(), 1);
            entry.proof = Bytes(s.get(), 2);
            entries->push_back(std::move(entry));
        }
        return rc == SQLITE_DONE || Fail("cannot read the batch's lines", error);
    }

protected:
    // The same Begin and Finish that Migrate uses, so appending and migrating exclude each other
    // through the file's write lock.
    bool BeginWrite(std::string *error) override { return Begin(error); }
    bool EndWrite(bool ok, std::string *error) override { return Finish(ok, error); }

    // BEGIN IMMEDIATE took the file's write lock: the head is this transaction's already.
    bool LockHead(const std::string &node, uint64_t *seq, Hash *hash, std::string *error) override
    {
        Statement s;
        if (!Prepare("SELECT seq, hash FROM journal_heads WHERE node = ?1", &s, error))
            return false;
        if (!BindText(s.get(), 1, node))
            return Fail("cannot read the node's head", error);
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            *seq = uint64_t(sqlite3_column_int64(s.get(), 0));
            *hash = HashColumn(s.get(), 1);
            return true;
        }
        // A node without a head is a success that leaves *seq and *hash as the caller set them.
        return rc == SQLITE_DONE || Fail("cannot read the node's head", error);
    }

    bool InsertRecords(const std::vector<Record> &records, std::string *error) override
    {
        Statement s;
        // The parameters follow the order of the column list, which ReadRecord relies on as well:
        // its column n is parameter n + 1 here, so line is parameter 13 and column 12. A new
        // column has to be added to the list, here and there together.
        if (!Prepare("INSERT INTO journal_records (" PRODLINE_JOURNAL_COLUMNS ") VALUES "
                     "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                     "?18, ?19)",
                     &s, error))
            return false;
        // The records outlive the statement: their fields are bound in place, not copied.
        const auto kept = SQLITE_STATIC;
        for (const Record &r : records) {
            // The reset frees the statement for the next record's values; on the first pass it
            // does nothing.
            sqlite3_reset(s.get());
            sqlite3_bind_int64(s.get(), 2, int64_t(r.seq));
            sqlite3_bind_int64(s.get(), 3, r.timeMs);
            sqlite3_bind_int64(s.get(), 13, int64_t(r.entry.line));
            // The outcome is bound without kept on purpose: the literal becomes a temporary
            // std::string that is gone before the step below, so SQLite has to copy it. The other
            // fields live in the caller's records.
            bool bound =
                BindText(s.get(), 1, r.node, kept) && BindText(s.get(), 4, r.toolVersion, kept) &&
                BindText(s.get(), 5, r.entry.keyFingerprint, kept) &&
                BindText(s.get(), 6, r.entry.keyRef, kept) &&
                BindText(s.get(), 7, r.entry.profile, kept) &&
                BindText(s.get(), 8, r.entry.word, kept) &&
                BindBytes(s.get(), 9, r.entry.hun.data(), r.entry.hun.size(), kept) &&
                BindBytes(s.get(), 10, r.entry.decode.data(), r.entry.decode.size(), kept) &&
                BindText(s.get(), 11, r.entry.proofSha256, kept) &&
                BindText(s.get(), 12, r.entry.batchId, kept) &&
                BindText(s.get(), 14, r.entry.isSigned ? "signed" : "refused") &&
                BindText(s.get(), 15, r.entry.reason, kept) &&
                BindBytes(s.get(), 16, r.prev.data(), r.prev.size(), kept) &&
                BindBytes(s.get(), 17, r.hash.data(), r.hash.size(), kept) &&
                BindBytes(s.get(), 18, r.entry.proof.data(), r.entry.proof.size(), kept) &&
                BindText(s.get(), 19, r.entry.client, kept);
            // Records inserted before the failing one stay in the open transaction until the
            // caller ends it with ok false, which rolls them back.
            if (!bound || sqlite3_step(s.get()) != SQLITE_DONE)
                return Fail("cannot write a record", error);
        }
        return true;
    }

    bool InsertTree(const std::string &node, const std::vector<TreeRow> &rows,
                    std::string *error) override
    {
        Statement s;
        // A plain INSERT without a conflict clause: should a constraint refuse a row, the step
        // fails and the write with it, rather than an existing hash being replaced.
        if (!Prepare("INSERT INTO journal_tree (node, level, idx, hash) VALUES (?1, ?2, ?3, ?4)",
                     &s, error))
            return false;
        const auto kept = SQLITE_STATIC; // the rows outlive the statement
        for (const TreeRow &row : rows) {
            sqlite3_reset(s.get());
            sqlite3_bind_int64(s.get(), 2, row.at.level);
            sqlite3_bind_int64(s.get(), 3, int64_t(row.at.index));
            bool bound = BindText(s.get(), 1, node, kept) &&
                         BindBytes(s.get(), 4, row.hash.data(), row.hash.size(), kept);
            if (!bound || sqlite3_step(s.get()) != SQLITE_DONE)
                return Fail("cannot write the node's tree", error);
        }
        return true;
    }

    bool MoveHead(const std::string &node, uint64_t seq, const Hash &hash,
                  std::string *error) override
    {
        Statement s;
        // The first append of a node inserts its head, later ones overwrite it. The old sequence
        // number is not compared with the new one, so the head must have been read by LockHead in
        // this same transaction.
        if (!Prepare("INSERT INTO journal_heads (node, seq, hash) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT (node) DO UPDATE SET seq = excluded.seq, hash = excluded.hash",
                     &s, error))
            return false;
        sqlite3_bind_int64(s.get(), 2, int64_t(seq));
        bool bound = BindText(s.get(), 1, node) && BindBytes(s.get(), 3, hash.data(), hash.size());
        return (bound && sqlite3_step(s.get()) == SQLITE_DONE) ||
               Fail("cannot move the node's head", error);
    }

private:
    // Always returns false, so callers can write return Fail(...) or put it after ||. It
    // overwrites *error with the message of the connection's latest call.
    bool Fail(const std::string &what, std::string *error)
    {
        *error = what + ": " + sqlite3_errmsg(db_);
        // "disk I/O error" says no more than that a system call failed: which failure it was
        // ("File too large", "Too many open files") tells what to mend.
        int code = sqlite3_errcode(db_) & 0xff;
        // This number belongs to the latest I/O or open failure, which need not be the present
        // error, so it is added only for the three codes that come from such a failure. The mask
        // above brings an extended code down to its base: 778 & 0xff is 10, SQLITE_IOERR.
        int system = sqlite3_system_errno(db_);
        if (system != 0 && (code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN))
            *error += std::string(" (") + std::strerror(system) + ")";
        return false;
    }

    // On success s owns the new statement and whatever it held before is finalized; on failure s
    // is left as it was. Only the first statement in sql is compiled, so text passed here or to
    // Exec must hold just one.
    bool Prepare(const char *sql, Statement *s, std::string *error)
    {
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK)
            return Fail("cannot prepare a statement", error);
        s->reset(raw);
        return true;
    }

    // A statement without parameters or rows.
    bool Exec(const char *sql, std::string *error)
    {
        Statement s;
        if (!Prepare(sql, &s, error))
            return false;
        int rc = sqlite3_step(s.get());
        return rc == SQLITE_DONE || rc == SQLITE_ROW || Fail("cannot write the journal", error);
    }

    // BEGIN IMMEDIATE takes the write lock at once; the busy handler waits for it, and a
    // BUSY that comes back without waiting (the WAL being recovered) is retried until the
    // same deadline.
    bool Begin(std::string *error)
    {
        auto deadline = Deadline();
        for (;;) {
            int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                return true;
            // The mask also catches extended codes such as 261, BUSY during WAL recovery, whose
            // low byte is 5. With a timeout of 30000 ms, an attempt that returns BUSY after 1 ms
            // is repeated, while one that waited the full time finds the deadline passed and
            // fails.
            if ((rc & 0xff) != SQLITE_BUSY || Passed(deadline))
                return Fail("cannot begin a transaction", error);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Uses the steady clock, so setting the system time neither shortens nor stretches the wait.
    std::chrono::steady_clock::time_point Deadline() const
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    }
    static bool Passed(std::chrono::steady_clock::time_point deadline)
    {
        return std::chrono::steady_clock::now() >= deadline;
    }

    // With ok false the caller has already set *error, which stays as it is. With ok true, true is
    // returned only once COMMIT has succeeded.
    bool Finish(bool ok, std::string *error)
    {
        if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        if (ok)
            Fail("cannot commit", error);
        // Its result is ignored: after some errors SQLite has rolled back by itself, and this then
        // fails without effect.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    // A bind that fails (SQLite out of memory) leaves the parameter NULL, which selects or
    // writes something else than asked: the caller fails the statement.
    // SQLITE_STATIC binds in place, for values that outlive the statement's last step; the
    // default copies them.
    static bool BindText(sqlite3_stmt *s, int index, const std::string &text,
                         sqlite3_destructor_type keep = SQLITE_TRANSIENT)
    {
        // data() of an empty string is not null, so an empty field is stored as empty text and not
        // as NULL. The length is passed along, so text with a zero byte inside is not cut short.
        return sqlite3_bind_text(s, index, text.data(), int(text.size()), keep) == SQLITE_OK;
    }
    static bool BindBytes(sqlite3_stmt *s, int index, const uint8_t *data, size_t n,
                          sqlite3_destructor_type keep = SQLITE_TRANSIENT)
    {
        // A zero-length blob, not NULL, for an empty field.
        return sqlite3_bind_blob(s, index, n == 0 ? "" : static_cast<const void *>(data), int(n),
                                 keep) == SQLITE_OK;
    }
    static std::string Text(sqlite3_stmt *s, int column)
    {
        // Read as a blob with its byte count, so zero bytes within the text survive. The pointer
        // is null for NULL and for an empty blob, and both become an empty string. The bytes are
        // copied because they last only until the statement is stepped, reset or finalized.
        const auto *p = static_cast<const char *>(sqlite3_column_blob(s, column));
        return p == nullptr ? std::string()
                            : std::string(p, size_t(sqlite3_column_bytes(s, column)));
    }
    static std::vector<uint8_t> Bytes(sqlite3_stmt *s, int column)
    {
        const auto *p = static_cast<const uint8_t *>(sqlite3_column_blob(s, column));
        return p == nullptr ? std::vector<uint8_t>()
                            : std::vector<uint8_t>(p, p + sqlite3_column_bytes(s, column));
    }
    // A stored hash of another length than 32 bytes keeps what fits, and then never matches.
    static Hash HashColumn(sqlite3_stmt *s, int column)
    {
        std::vector<uint8_t> bytes = Bytes(s, column);
        Hash hash{};
        std::copy_n(bytes.begin(), std::min(bytes.size(), hash.size()), hash.begin());
        // A 20-byte value fills the first 20 bytes and leaves 12 zero; flipping a bit then keeps a
        // shortened hash from equalling the full one even if the lost bytes were zeros.
        if (bytes.size() != hash.size())
            hash[0] ^= 1;
        return hash;
    }

    static Record ReadRecord(sqlite3_stmt *s)
    {
        Record r;
        r.node = Text(s, 0);
        r.seq = uint64_t(sqlite3_column_int64(s, 1));
        r.timeMs = sqlite3_column_int64(s, 2);
        r.toolVersion = Text(s, 3);
        r.entry.keyFingerprint = Text(s, 4);
        r.entry.keyRef = Text(s, 5);
        r.entry.profile = Text(s, 6);
        r.entry.word = Text(s, 7);
        r.entry.hun = Bytes(s, 8);
        r.entry.decode = Bytes(s, 9);
        r.entry.proofSha256 = Text(s, 10);
        r.entry.batchId = Text(s, 11);
        r.entry.line = uint64_t(sqlite3_column_int64(s, 12));
        // Anything but exactly "signed" reads as not signed.
        r.entry.isSigned = Text(s, 13) == "signed";
        r.entry.reason = Text(s, 14);
        r.prev = HashColumn(s, 15);
        r.hash = HashColumn(s, 16);
        r.entry.proof = Bytes(s, 17);
        r.entry.client = Text(s, 18);
        return r;
    }

    // Lets BuildTrees write through the protected InsertTree on this connection, and so within
    // Migrate's transaction. The function holds this and must not outlive the store.
    TreeInserter InsertRows()
    {
        return [this](const std::string &node, const std::vector<TreeRow> &rows,
                      std::string *error) { return InsertTree(node, rows, error); };
    }

    // Owned, and closed by the destructor. Statements are local to the methods, so they are
    // finalized before that.
    sqlite3 *db_;
    int timeoutMs_;
};

} // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string &path, bool create, std::string *error)
{
    if (path.empty()) {
        *error = "the SQLite journal needs a path (sqlite:PATH)";
        return nullptr;
    }
    // Read before the file system is touched, so a bad timeout setting leaves no new directory or
    // file behind.
    int timeoutMs = 0;
    if (!JournalTimeoutMs(&timeoutMs, error))
        return nullptr;
    // Checked and opened by its absolute path: the walk of its directory holds only then.
    std::string absolute = path;
    // With the working directory /srv/line, "j.db" becomes "/srv/line/j.db". The result starts
    // with a slash in either case, so the search for the last slash below finds one.
    if (path[0] != '/') {
        char cwd[SF_PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            *error = OsError("cannot make an absolute path of", path);
            return nullptr;
        }
        absolute = std::string(cwd) + "/" + path;
    }
    struct stat st {};
    // Has to come before PrepareFile, which would create the missing file. Errors other than
    // ENOENT pass on to the checks below, which report them in their own words.
    if (!create && lstat(absolute.c_str(), &st) != 0 && errno == ENOENT) {
        *error = "no journal at " + text::Excerpt(path) + "; run 'prodline journal init' first";
        return nullptr;
    }
    size_t slash = absolute.rfind('/');
    // For "/j.db" the slash is at 0 and the part before it is empty, so the root is named
    // explicitly; "/srv/j.db" gives "/srv".
    std::string dir = slash == 0 ? "/" : absolute.substr(0, slash);
    if (!CheckDirectory(dir, create, error) || !PrepareFile(absolute, error))
        return nullptr;
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_CREATE is left out because PrepareFile has already made the file with its mode;
    // SQLite takes an empty file as a new database.
    int rc = sqlite3_open_v2(absolute.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        *error = "cannot open " + text::Excerpt(path) + ": " +
                 (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // A failed open can still return a handle that has to be closed; when it is null, the call
        // does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // From here the store owns the connection, so the return on a failed Configure closes it too.
    auto store = std::make_unique<SqliteStore>(db, timeoutMs);
    if (!store->Configure(error)) {
        *error = text::Excerpt(path) + ": " + *error;
        return nullptr;
    }
    return store;
}

} // namespace station::journal
