// The journal in a PostgreSQL database, through libpq. Every statement is a constant text
// with parameters sent apart from it (binary), so no input is ever part of SQL. A writer
// locks its node's row of journal_heads (SELECT ... FOR UPDATE): writers of one node take
// turns and the chain stays gapless, writers of different nodes never wait for each other.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "text.h"
#include "postgres_rows.h"
#include "schema.h"
#include "store.h"
#include "tree.h"

namespace station::journal {
namespace {

// Any number: the advisory lock that orders two processes creating the schema at once.
constexpr int64_t kSchemaLockKey = 7294113560021;

struct ResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The parameters of one statement, each sent in binary: text as its bytes, bytea as its
// bytes, bigint as 8 bytes big-endian, or NULL.
class Params {
public:
    Params &Text(const std::string &text) { return Add(text); }
    Params &Bytes(const uint8_t *data, size_t n)
    {
        return Add(std::string(reinterpret_cast<const char *>(data), n));
    }
    Params &Number(int64_t value)
    {
        std::string be(8, '\0');
        for (int i = 0; i < 8; ++i)
            be[size_t(i)] = char(uint64_t(value) >> (56 - 8 * i));
        return Add(be);
    }
    // A value already in PostgreSQL's binary form (an array of ArrayColumn).
    Params &Binary(std::string value) { return Add(std::move(value)); }
    Params &Null()
    {
        values_.emplace_back();
        nulls_.push_back(true);
        return *this;
    }
    int Count() const { return int(values_.size()); }
    // Valid until the next Add.
    const char *const *Values()
    {
        pointers_.clear();
        lengths_.clear();
        for (size_t i = 0; i < values_.size(); ++i) {
            pointers_.push_back(nulls_[i] ? nullptr : values_[i].data());
            lengths_.push_back(int(values_[i].size()));
        }
        formats_.assign(values_.size(), 1);
        return pointers_.data();
    }
    const int *Lengths() const { return lengths_.data(); }
    const int *Formats() const { return formats_.data(); }

private:
    Params &Add(std::string value)
    {
        values_.push_back(std::move(value));
        nulls_.push_back(false);
        return *this;
    }
    std::vector<std::string> values_;
    std::vector<bool> nulls_;
    std::vector<const char *> pointers_;
    std::vector<int> lengths_, formats_;
};

// One column of many records as a one-dimensional array in PostgreSQL's binary form: the
// dimensions, then each element as a 4-byte length and its bytes, all big-endian.
class ArrayColumn {
public:
    explicit ArrayColumn(uint32_t elementType) : type_(elementType) {}
    void Text(const std::string &text) { elements_.push_back(text); }
    void Bytes(const uint8_t *data, size_t n)
    {
        elements_.emplace_back(reinterpret_cast<const char *>(data), n);
    }
    void Number(int64_t value)
    {
        std::string be;
        Put64(&be, uint64_t(value));
        elements_.push_back(be);
    }
    std::string Encoded() const
    {
        std::string out;
        Put32(&out, 1); // dimensions
        Put32(&out, 0); // no NULL element
        Put32(&out, type_);
        Put32(&out, uint32_t(elements_.size()));
        Put32(&out, 1); // the first index
        for (const std::string &e : elements_) {
            Put32(&out, uint32_t(e.size()));
            out += e;
        }
        return out;
    }

private:
    static void Put32(std::string *out, uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            *out += char(uint8_t(v >> shift));
    }
    static void Put64(std::string *out, uint64_t v)
    {
        Put32(out, uint32_t(v >> 32));
        Put32(out, uint32_t(v));
    }
    uint32_t type_;
    std::vector<std::string> elements_;
};

// The element types of the record's columns (PostgreSQL's fixed type oids).
constexpr uint32_t kTextOid = 25, kInt8Oid = 20, kByteaOid = 17;

// libpq's messages end in a newline; the tool's end without one.
std::string Trimmed(const char *message)
{
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

class PostgresStore : public Store {
public:
    PostgresStore(PGconn *conn, int timeoutMs) : conn_(conn), timeoutMs_(timeoutMs) {}

    // Every wait for a lock is bounded by the setting; each statement of a write is too (a
    // reader's scan, as long as the journal is, is not).
    bool Configure(std::string *error)
    {
        Params p;
        p.Text(std::to_string(timeoutMs_));
        return Exec("SELECT set_config('lock_timeout', $1::text, false)", p, error) != nullptr;
    }
    ~PostgresStore() override { PQfinish(conn_); }
    PostgresStore(const PostgresStore &) = delete;
    PostgresStore &operator=(const PostgresStore &) = delete;

    bool SchemaVersion(int *version, std::string *error) override
    {
        Params none;
        Result has = Exec("SELECT to_regclass('schema_version') IS NOT NULL", none, error);
        if (!has)
            return false;
        if (Column(has.get(), 0, 0) != std::string(1, '\1')) {
            *version = 0;
            return true;
        }
        Result get =
            Exec("SELECT coalesce(max(version), 0)::bigint FROM schema_version", none, error);
        if (!get)
            return false;
        *version = int(Number(get.get(), 0, 0));
        return true;
    }

    bool Migrate(std::string *error) override
    {
        Params lock;
        lock.Number(kSchemaLockKey);
        if (!BeginWrite(error))
            return false;
        int version = 0;
        bool ok = Exec("SELECT pg_advisory_xact_lock($1::bigint)", lock, error) != nullptr &&
                  SchemaVersion(&version, error);
        if (ok && version > kSchemaVersion) {
            *error = "the journal's schema version " + std::to_string(version) +
                     " is newer than this tool's (" + std::to_string(kSchemaVersion) + ")";
            ok = false;
        }
        if (ok && version == 0) {
            for (const std::string &sql : CreateSchemaStatements("BYTEA"))
                ok = ok && Command(sql.c_str(), error);
        }
        if (ok && version < 2) {
            for (const std::string &sql : Version2Statements("BYTEA"))
                ok = ok && Command(sql.c_str(), error);
        }
        if (ok && version < 3) {
            for (const std::string &sql : Version3Statements())
                ok = ok && Command(sql.c_str(), error);
        }
        // A version-1 journal's tree is computed from its records, read as they are now.
        ok = ok && (version != 1 || BuildTrees(*this, InsertRows(), error));
        return Finish(ok, error);
    }

    bool Snapshot(const std::function<bool(std::string *)> &reads, std::string *error) override
    {
        if (!Command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", error))
            return false;
        bool ok = reads(error);
        return Finish(ok, error);
    }

    bool Scan(const Filter &filter, const RecordSink &sink, std::string *error) override
    {
        Params p;
        filter.hun ? p.Bytes(filter.hun->data(), filter.hun->size()) : p.Null();
        filter.sinceMs ? p.Number(*filter.sinceMs) : p.Null();
        filter.untilMs ? p.Number(*filter.untilMs) : p.Null();
        filter.batchId ? p.Text(*filter.batchId) : p.Null();
        filter.node ? p.Text(*filter.node) : p.Null();
        filter.seq ? p.Number(int64_t(*filter.seq)) : p.Null();
        const char *const *values = p.Values();
        // One record by its key, as a proof reads it: the primary key's index, not a scan.
        const bool one = filter.node && filter.seq && !filter.hun && !filter.sinceMs &&
                         !filter.untilMs && !filter.batchId;
        const char *byKey = "SELECT " PRODLINE_JOURNAL_COLUMNS " FROM journal_records WHERE "
                            "node = $5::text AND seq = $6::bigint AND $1::bytea IS NULL AND "
                            "$2::bigint IS NULL AND $3::bigint IS NULL AND $4::text IS NULL";
        // One row at a time, so that a long journal is never held whole in memory.
        if (PQsendQueryParams(conn_,
                              one ? byKey
                                  : "SELECT " PRODLINE_JOURNAL_COLUMNS
                                    " FROM journal_records WHERE "
                                    "($1::bytea IS NULL OR hun = $1::bytea) AND "
                                    "($2::bigint IS NULL OR time_ms >= $2::bigint) AND "
                                    "($3::bigint IS NULL OR time_ms <= $3::bigint) AND "
                                    "($4::text IS NULL OR batch_id = $4::text) AND "
                                    "($5::text IS NULL OR node = $5::text) AND "
                                    "($6::bigint IS NULL OR seq = $6::bigint) "
                                    "ORDER BY node COLLATE \"C\", seq",
                              p.Count(), nullptr, values, p.Lengths(), p.Formats(), 1) != 1 ||
            PQsetSingleRowMode(conn_) != 1) {
            *error = Trimmed(PQerrorMessage(conn_));
            Drain();
            return false;
        }
        bool ok = true;
        while (Result r{PQgetResult(conn_)}) {
            ExecStatusType status = PQresultStatus(r.get());
            if (status == PGRES_SINGLE_TUPLE) {
                if (ok && !sink(ReadRecord(r.get()))) {
                    *error = "stopped";
                    ok = false;
                }
            } else if (status != PGRES_TUPLES_OK && ok) {
                *error = Trimmed(PQresultErrorMessage(r.get()));
                ok = false;
            }
        }
        return ok;
    }

    bool Heads(std::vector<Head> *heads, std::string *error) override
    {
        Params none;
        Result r = Exec("SELECT node, seq, hash FROM journal_heads ORDER BY node COLLATE \"C\"",
                        none, error);
        if (!r)
            return false;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            Head head;
            head.node = Column(r.get(), i, 0);
            head.seq = uint64_t(Number(r.get(), i, 1));
            head.hash = HashColumn(r.get(), i, 2);
            heads->push_back(std::move(head));
        }
        return true;
    }

    bool ReadTree(const std::string &node, const std::vector<tlog::Subtree> &at,
                  std::vector<tlog::Hash> *hashes, std::string *error) override
    {
        ArrayColumn levels(kInt8Oid), indexes(kInt8Oid);
        for (const tlog::Subtree &t : at) {
            levels.Number(t.level);
            indexes.Number(int64_t(t.index));
        }
        Params p;
        p.Text(node).Binary(levels.Encoded()).Binary(indexes.Encoded());
        Result r = Exec("SELECT t.hash FROM unnest($2::bigint[], $3::bigint[]) WITH ORDINALITY "
                        "AS w(level, idx, ord) LEFT JOIN journal_tree t ON t.node = $1::text AND "
                        "t.level = w.level AND t.idx = w.idx ORDER BY w.ord",
                        p, error);
        if (!r)
            return false;
        hashes->clear();
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            if (PQgetisnull(r.get(), i, 0)) {
                *error = "the node's tree misses the hash of level " +
                         std::to_string(at[size_t(i)].level) + " index " +
                         std::to_string(at[size_t(i)].index);
                return false;
            }
            hashes->push_back(HashColumn(r.get(), i, 0));
        }
        return hashes->size() == at.size();
    }

    bool AddCheckpoint(const std::string &node, uint64_t size, const std::string &note,
                       std::string *error) override
    {
        Params p;
        p.Text(node).Number(int64_t(size)).Text(note);
        return Exec("INSERT INTO journal_checkpoints (node, size, note) VALUES ($1::text, "
                    "$2::bigint, $3::text) ON CONFLICT (node, size) DO UPDATE SET note = "
                    "excluded.note",
                    p, error) != nullptr;
    }

    bool Checkpoints(const std::optional<std::string> &node, std::vector<StoredCheckpoint> *out,
                     std::string *error) override
    {
        Params p;
        node ? p.Text(*node) : p.Null();
        Result r = Exec("SELECT node, size, note FROM journal_checkpoints WHERE ($1::text IS NULL "
                        "OR node = $1::text) ORDER BY node COLLATE \"C\", size",
                        p, error);
        if (!r)
            return false;
        for (int i = 0; i < PQntuples(r.get()); ++i)
            out->push_back(
                {Column(r.get(), i, 0), uint64_t(Number(r.get(), i, 1)), Column(r.get(), i, 2)});
        return true;
    }

    bool NewestCheckpoint(const std::string &node, StoredCheckpoint *newest, bool *found,
                          std::string *error) override
    {
        Params p;
        p.Text(node);
        Result r = Exec("SELECT size, note FROM journal_checkpoints WHERE node = $1::text ORDER "
                        "BY size DESC LIMIT 1",
                        p, error);
        if (!r)
            return false;
        *found = PQntuples(r.get()) == 1;
        if (*found)
            *newest = {node, uint64_t(Number(r.get(), 0, 0)), Column(r.get(), 0, 1)};
        return true;
    }

    bool SignedLines(const std::string &batchId, std::vector<Entry> *entries,
                     std::string *error) override
    {
        Params p;
        p.Text(batchId);
        Result r = Exec("SELECT line, proof_sha256, proof FROM journal_records WHERE batch_id = "
                        "$1::text AND outcome = 'signed' ORDER BY line, node, seq",
                        p, error);
        if (!r)
            return false;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            Entry entry;
            entry.line = uint64_t(Number(r.get(), i, 0));
            entry.proofSha256 = Column(r.get(), i, 1);
            entry.proof = Bytes(r.get(), i, 2);
            entries->push_back(std::move(entry));
        }
        return true;
    }

protected:
    // BEGIN of a write: each of its statements bounded too, at twice the wait for a lock, so
    // that a statement that waited for one is refused as such.
    bool BeginWrite(std::string *error) override
    {
        if (!Command("BEGIN", error))
            return false;
        Params p;
        p.Text(std::to_string(2 * int64_t(timeoutMs_)));
        if (Exec("SELECT set_config('statement_timeout', $1::text, true)", p, error) != nullptr)
            return true;
        std::string ignored;
        Command("ROLLBACK", &ignored);
        return false;
    }

    bool EndWrite(bool ok, std::string *error) override { return Finish(ok, error); }

    // The node's row of journal_heads, made when missing and locked FOR UPDATE: writers of
    // the node wait for it, writers of other nodes do not.
    bool LockHead(const std::string &node, uint64_t *seq, Hash *hash, std::string *error) override
    {
        Params key;
        key.Text(node).Bytes(kGenesis.data(), kGenesis.size());
        if (!Exec("INSERT INTO journal_heads (node, seq, hash) VALUES ($1::text, 0, "
                  "$2::bytea) ON CONFLICT (node) DO NOTHING",
                  key, error))
            return false;
        Params byNode;
        byNode.Text(node);
        Result head = Exec("SELECT seq, hash FROM journal_heads WHERE node = $1::text FOR UPDATE",
                           byNode, error);
        if (head && PQntuples(head.get()) != 1)
            *error = "the node's head is missing";
        if (!head || PQntuples(head.get()) != 1)
            return false;
        *seq = uint64_t(Number(head.get(), 0, 0));
        *hash = HashColumn(head.get(), 0, 1);
        return true;
    }

    bool MoveHead(const std::string &node, uint64_t seq, const Hash &hash,
                  std::string *error) override
    {
        Params moved;
        moved.Text(node).Number(int64_t(seq)).Bytes(hash.data(), hash.size());
        return Exec("UPDATE journal_heads SET seq = $2::bigint, hash = $3::bytea WHERE node = "
                    "$1::text",
                    moved, error) != nullptr;
    }

    // All the records in one statement: each column an array, unnested into rows, so that a
    // run of any length costs one round trip.
    bool InsertRecords(const std::vector<Record> &records, std::string *error) override
    {
        std::vector<ArrayColumn> c = {
            ArrayColumn(kTextOid),  ArrayColumn(kInt8Oid),  ArrayColumn(kInt8Oid),
            ArrayColumn(kTextOid),  ArrayColumn(kTextOid),  ArrayColumn(kTextOid),
            ArrayColumn(kTextOid),  ArrayColumn(kTextOid),  ArrayColumn(kByteaOid),
            ArrayColumn(kByteaOid), ArrayColumn(kTextOid),  ArrayColumn(kTextOid),
            ArrayColumn(kInt8Oid),  ArrayColumn(kTextOid),  ArrayColumn(kTextOid),
            ArrayColumn(kByteaOid), ArrayColumn(kByteaOid), ArrayColumn(kByteaOid),
            ArrayColumn(kTextOid),
        };
        for (const Record &r : records) {
            c[0].Text(r.node);
            c[1].Number(int64_t(r.seq));
            c[2].Number(r.timeMs);
            c[3].Text(r.toolVersion);
            c[4].Text(r.entry.keyFingerprint);
            c[5].Text(r.entry.keyRef);
            c[6].Text(r.entry.profile);
            c[7].Text(r.entry.word);
            c[8].Bytes(r.entry.hun.data(), r.entry.hun.size());
            c[9].Bytes(r.entry.decode.data(), r.entry.decode.size());
            c[10].Text(r.entry.proofSha256);
            c[11].Text(r.entry.batchId);
            c[12].Number(int64_t(r.entry.line));
            c[13].Text(r.entry.isSigned ? "signed" : "refused");
            c[14].Text(r.entry.reason);
            c[15].Bytes(r.prev.data(), r.prev.size());
            c[16].Bytes(r.hash.data(), r.hash.size());
            c[17].Bytes(r.entry.proof.data(), r.entry.proof.size());
            c[18].Text(r.entry.client);
        }
        Params p;
        for (const ArrayColumn &column : c)
            p.Binary(column.Encoded());
        return Exec("INSERT INTO journal_records (" PRODLINE_JOURNAL_COLUMNS ") SELECT * FROM "
                    "unnest($1::text[], $2::bigint[], $3::bigint[], $4::text[], $5::text[], "
                    "$6::text[], $7::text[], $8::text[], $9::bytea[], $10::bytea[], "
                    "$11::text[], $12::text[], $13::bigint[], $14::text[], $15::text[], "
                    "$16::bytea[], $17::bytea[], $18::bytea[], $19::text[])",
                    p, error) != nullptr;
    }

    bool InsertTree(const std::string &node, const std::vector<TreeRow> &rows,
                    std::string *error) override
    {
        if (rows.empty())
            return true;
        ArrayColumn levels(kInt8Oid), indexes(kInt8Oid), hashes(kByteaOid);
        for (const TreeRow &row : rows) {
            levels.Number(row.at.level);
            indexes.Number(int64_t(row.at.index));
            hashes.Bytes(row.hash.data(), row.hash.size());
        }
        Params p;
        p.Text(node).Binary(levels.Encoded()).Binary(indexes.Encoded()).Binary(hashes.Encoded());
        return Exec("INSERT INTO journal_tree (node, level, idx, hash) SELECT $1::text, * FROM "
                    "unnest($2::bigint[], $3::bigint[], $4::bytea[])",
                    p, error) != nullptr;
    }

private:
    // A statement with parameters; the rows in binary. nullptr and *error when it failed.
    Result Exec(const char *sql, Params &params, std::string *error)
    {
        const char *const *values = params.Values();
        Result r{PQexecParams(conn_, sql, params.Count(), nullptr, values, params.Lengths(),
                              params.Formats(), 1)};
        ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            return r;
        *error = Trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_));
        if (error->empty())
            *error = Trimmed(PQerrorMessage(conn_));
        return nullptr;
    }

    bool Command(const char *sql, std::string *error)
    {
        Params none;
        return Exec(sql, none, error) != nullptr;
    }

    bool Finish(bool ok, std::string *error)
    {
        if (ok && Command("COMMIT", error))
            return true;
        std::string ignored;
        Command("ROLLBACK", &ignored);
        return false;
    }

    void Drain()
    {
        while (Result r{PQgetResult(conn_)}) {
        }
    }

    // A value of a binary-format result, decoded by the functions of postgres_rows.h.
    static PgValue At(const PGresult *r, int row, int column)
    {
        if (PQgetisnull(r, row, column))
            return std::nullopt;
        return std::string_view(PQgetvalue(r, row, column), size_t(PQgetlength(r, row, column)));
    }
    static std::string Column(const PGresult *r, int row, int column)
    {
        return PgText(At(r, row, column));
    }
    static int64_t Number(const PGresult *r, int row, int column)
    {
        return PgNumber(At(r, row, column));
    }
    static std::vector<uint8_t> Bytes(const PGresult *r, int row, int column)
    {
        return PgBytes(At(r, row, column));
    }
    static Hash HashColumn(const PGresult *r, int row, int column)
    {
        return PgHash(At(r, row, column));
    }

    static Record ReadRecord(const PGresult *r)
    {
        std::array<PgValue, kPgRecordColumns> row;
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = At(r, 0, int(i));
        return PgRecord(row);
    }

    TreeInserter InsertRows()
    {
        return [this](const std::string &node, const std::vector<TreeRow> &rows,
                      std::string *error) { return InsertTree(node, rows, error); };
    }

    PGconn *conn_;
    int timeoutMs_;
};

void IgnoreNotice(void *, const char *) {}

} // namespace

std::unique_ptr<Store> OpenPostgresStore(const std::string &uri, std::string *error)
{
    char *parseError = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.c_str(), &parseError);
    if (options == nullptr) {
        // libpq's message quotes no part of the text, so no password can show in it.
        *error = "the PostgreSQL URI does not parse: " +
                 (parseError != nullptr ? Trimmed(parseError) : std::string("out of memory"));
        PQfreemem(parseError);
        return nullptr;
    }
    bool hasPassword = false;
    for (PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0')
            hasPassword = true;
    }
    PQconninfoFree(options);
    if (hasPassword) {
        *error = "the PostgreSQL URI holds a password: put it in the file PGPASSFILE names "
                 "(~/.pgpass) or in a service file";
        return nullptr;
    }
    const char *envPassword = std::getenv("PGPASSWORD");
    if (envPassword != nullptr && envPassword[0] != '\0') {
        *error = "PGPASSWORD is set: put the password in the file PGPASSFILE names (~/.pgpass) "
                 "or in a service file";
        return nullptr;
    }
    int timeoutMs = 0;
    if (!JournalTimeoutMs(&timeoutMs, error))
        return nullptr;
    PGconn *conn = PQconnectdb(uri.c_str());
    if (conn == nullptr) {
        *error = "cannot connect to PostgreSQL: out of memory";
        return nullptr;
    }
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    if (PQstatus(conn) != CONNECTION_OK) {
        *error = "cannot connect to PostgreSQL: " + Trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        return nullptr;
    }
    auto store = std::make_unique<PostgresStore>(conn, timeoutMs);
    if (!store->Configure(error))
        return nullptr;
    return store;
}

} // namespace station::journal
