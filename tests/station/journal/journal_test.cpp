// The journal against one back end, chosen by PRODLINE_TEST_JOURNAL_BACKEND: "sqlite" (a file
// in a temporary directory) or "postgresql" (a fresh database on the server that
// pg_server.sh started). The same cases run against both; a back end that is not there makes
// the whole run a skip (exit 77).
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if PRODLINE_JOURNAL_WITH_POSTGRESQL
#include <libpq-fe.h>
#endif

#include "station/journal/journal.h"
#include "station/journal/log_key.h"
#include "station/journal/record.h"
#include "command_run.h"
#include "journal_fixtures.h"
#include "station/journal/store.h"
#include "station/journal/verify.h"

namespace station::journal {
namespace {

std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string TempDir()
{
    char path[] = "/tmp/prodline-journal-test-XXXXXX";
    return mkdtemp(path) != nullptr ? path : "";
}

// Makes fresh journals and changes them behind the journal's back, as an attacker with SQL
// access would.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string NewJournal() = 0;
    virtual void Sql(const std::string &spec, const std::string &sql) = 0;
};

class SqliteBackend : public Backend {
public:
    std::string NewJournal() override
    {
        std::string dir = TempDir();
        EXPECT_FALSE(dir.empty());
        dirs_.push_back(dir);
        return "sqlite:" + dir + "/journal.sqlite";
    }
    void Sql(const std::string &spec, const std::string &sql) override
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(spec.substr(7).c_str(), &db), SQLITE_OK);
        char *message = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message != nullptr ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }
    ~SqliteBackend() override
    {
        for (const std::string &dir : dirs_)
            EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }

private:
    std::vector<std::string> dirs_;
};

#if PRODLINE_JOURNAL_WITH_POSTGRESQL
class PostgresBackend : public Backend {
public:
    std::string NewJournal() override
    {
        std::string name = "journal_" + std::to_string(getpid()) + "_" + std::to_string(++count_);
        Exec(Conninfo("postgres"), "CREATE DATABASE " + name);
        return "postgresql:///" + name + "?host=" + Env("PRODLINE_TEST_PG_HOST") +
               "&port=" + Env("PRODLINE_TEST_PG_PORT") + "&user=" + Env("PRODLINE_TEST_PG_USER");
    }
    void Sql(const std::string &spec, const std::string &sql) override { Exec(spec, sql); }

private:
    static std::string Conninfo(const std::string &db)
    {
        return "host=" + Env("PRODLINE_TEST_PG_HOST") + " port=" + Env("PRODLINE_TEST_PG_PORT") +
               " user=" + Env("PRODLINE_TEST_PG_USER") + " dbname=" + db;
    }
    static void Exec(const std::string &conninfo, const std::string &sql)
    {
        PGconn *conn = PQconnectdb(conninfo.c_str());
        ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
        PGresult *r = PQexec(conn, sql.c_str());
        ExecStatusType status = PQresultStatus(r);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            << sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(conn);
    }
    int count_ = 0;
};
#endif

Backend *g_backend = nullptr;

std::string Sha256Hex(const std::vector<uint8_t> &bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

Entry MakeEntry(uint64_t line, bool isSigned, const std::string &batch = "b1",
                std::vector<uint8_t> hun = {0xa1, 0xb2, 0xc3, 0xd4})
{
    Entry e;
    e.batchId = batch;
    e.line = line;
    e.profile = "pss";
    e.word = "MMIAUTOV1";
    e.hun = std::move(hun);
    e.decode = {0x01, uint8_t(line)};
    e.keyFingerprint = std::string(64, 'f');
    e.keyRef = "/station/key.pem";
    e.isSigned = isSigned;
    if (isSigned) {
        e.proof = {0x5e, uint8_t(line), 0x00, 0xff};
        e.proofSha256 = Sha256Hex(e.proof);
    }
    e.reason = isSigned ? "" : "the token refused: CKR_DEVICE_REMOVED";
    return e;
}

std::unique_ptr<Journal> Open(const std::string &spec, const std::string &node)
{
    std::string error;
    std::unique_ptr<Journal> journal = OpenJournal(spec, node, &error);
    EXPECT_TRUE(journal) << error;
    return journal;
}

std::vector<Record> AllRecords(const std::string &spec)
{
    std::string error;
    std::unique_ptr<Store> store = OpenStore(spec, false, &error);
    EXPECT_TRUE(store) << error;
    return store ? ScanAll(*store) : std::vector<Record>{};
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using ToolRun = CommandRun;

// The tool with these arguments (each quoted as given); stdout and stderr together.
ToolRun Tool(const std::vector<std::string> &args)
{
    std::string command = PRODLINE_TOOL;
    for (const std::string &arg : args)
        command += " " + ShellQuoted(arg);
    return RunCommand(command);
}

size_t Lines(const std::string &text, const std::string &needle = "")
{
    size_t count = 0, start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        count += text.substr(start, end - start).find(needle) != std::string::npos ? 1 : 0;
    return count;
}

// --- The record on its own -------------------------------------------------------------

TEST(JournalRecord, HashCoversEveryFieldAndTheirBoundaries)
{
    Record base;
    base.node = "station-1";
    base.seq = 7;
    base.timeMs = 1798207200123;
    base.toolVersion = "1.0.0";
    base.entry = MakeEntry(3, true);
    base.prev.fill(0x5a);
    const Hash hash = RecordHash(base);
    const std::vector<std::pair<const char *, std::function<void(Record &)>>> changes = {
        {"node", [](Record &r) { r.node = "station-2"; }},
        {"seq", [](Record &r) { r.seq = 8; }},
        {"time", [](Record &r) { r.timeMs += 1; }},
        {"version", [](Record &r) { r.toolVersion = "1.0.1"; }},
        {"fingerprint", [](Record &r) { r.entry.keyFingerprint[0] = 'e'; }},
        {"key ref", [](Record &r) { r.entry.keyRef += "x"; }},
        {"profile", [](Record &r) { r.entry.profile = "pkcs"; }},
        {"word", [](Record &r) { r.entry.word = "0XEED600002C"; }},
        {"hun", [](Record &r) { r.entry.hun.back() ^= 1; }},
        {"decode", [](Record &r) { r.entry.decode.push_back(0); }},
        {"proof sha256", [](Record &r) { r.entry.proofSha256[5] = 'a'; }},
        {"proof", [](Record &r) { r.entry.proof.back() ^= 1; }},
        {"batch", [](Record &r) { r.entry.batchId = "b2"; }},
        {"line", [](Record &r) { r.entry.line = 4; }},
        {"outcome", [](Record &r) { r.entry.isSigned = false; }},
        {"reason", [](Record &r) { r.entry.reason = "x"; }},
        {"client", [](Record &r) { r.entry.client = "jig-01"; }},
        {"prev", [](Record &r) { r.prev[31] ^= 1; }},
        // A byte moved across the boundary of two fields.
        {"boundary",
         [](Record &r) {
             r.entry.keyRef.pop_back();
             r.entry.profile = "m" + r.entry.profile;
         }},
        {"hun into decode",
         [](Record &r) {
             r.entry.decode.insert(r.entry.decode.begin(), r.entry.hun.back());
             r.entry.hun.pop_back();
         }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        Record changed = base;
        change(changed);
        EXPECT_NE(RecordHash(changed), hash);
    }
    // The stored hash itself is not part of what is hashed.
    Record stored = base;
    stored.hash.fill(0x77);
    EXPECT_EQ(RecordHash(stored), hash);
}

// The hash as an offline verifier computes it from the documented form: the domain, then
// every field as a 4-byte big-endian length and its bytes; numbers as 8 bytes big-endian.
TEST(JournalRecord, HashIsTheDocumentedEncodingsSha256)
{
    Record r;
    r.node = "station-1";
    r.seq = 0x0102030405060708;
    r.timeMs = 1798207200123;
    r.toolVersion = "1.0.0";
    r.entry = MakeEntry(3, true);
    r.entry.proof.assign(300, 0xC3); // a field longer than 255 bytes
    r.prev.fill(0x5a);
    std::string bytes;
    auto field = [&](const std::string &value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char(uint8_t(value.size() >> shift));
        bytes += value;
    };
    auto number = [&](uint64_t value) {
        std::string be;
        for (int shift = 56; shift >= 0; shift -= 8)
            be += char(uint8_t(value >> shift));
        field(be);
    };
    auto raw = [](const auto &v) { return std::string(v.begin(), v.end()); };
    field("prodline-journal-record-v1");
    field(r.node);
    number(r.seq);
    number(uint64_t(r.timeMs));
    field(r.toolVersion);
    field(r.entry.keyFingerprint);
    field(r.entry.keyRef);
    field(r.entry.profile);
    field(r.entry.word);
    field(raw(r.entry.hun));
    field(raw(r.entry.decode));
    field(r.entry.proofSha256);
    field(raw(r.entry.proof));
    field(r.entry.batchId);
    number(r.entry.line);
    field("signed");
    field(r.entry.reason);
    field(raw(r.prev));
    Hash expected{};
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), expected.data());
    EXPECT_EQ(RecordHash(r), expected);
}

TEST(JournalRecord, UtcTimes)
{
    int64_t ms = 0;
    ASSERT_TRUE(ParseUtcMs("2026-12-25T14:20:00.123Z", &ms));
    EXPECT_EQ(ms, 1798208400123);
    EXPECT_EQ(FormatUtcMs(ms), "2026-12-25T14:20:00.123Z");
    ASSERT_TRUE(ParseUtcMs("2026-12-25", &ms));
    EXPECT_EQ(FormatUtcMs(ms), "2026-12-25T00:00:00.000Z");
    ASSERT_TRUE(ParseUtcMs("2024-02-29T23:59:59", &ms));
    for (const char *bad : {"", "2026-12-25T", "2026-12-25 14:20:00", "2026-02-30", "2026-13-01",
                            "2026-12-25T24:00:00", "2026-12-25T14:20:00.12",
                            "2026-12-25T14:20:00Zx", "26-12-25", "2026-12-25T14:20:00+01:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseUtcMs(bad, &ms));
    }
}

TEST(JournalSpec, RefusalsNameTheCauseAndNoPassword)
{
    struct Case {
        const char *spec, *station, *problem;
    };
    const Case cases[] = {
        {"mysql://db/journal", "s1", "neither sqlite:PATH nor"},
        {"sqlite:", "s1", "needs a path"},
        {"sqlite:/tmp/x.sqlite", "two words", "station name 'two words' must be"},
        {"sqlite:/tmp/x.sqlite", "", "station name"},
#if PRODLINE_JOURNAL_WITH_POSTGRESQL
        {"postgresql://line:s3cret@db.example/journal", "s1", "holds a password"},
        {"postgresql:///journal?password=s3cret", "s1", "holds a password"},
        {"postgresql://[broken", "s1", "does not parse"},
        {"postgres://line:s3cret@db.example/journal", "s1", "holds a password"},
        {"postgresql:///journal?host=/nonexistent-prodline-socket-dir&password=", "s1",
         "cannot connect to PostgreSQL: "},
#else
        {"postgresql:///journal", "s1", "no PostgreSQL journal"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        std::string error;
        EXPECT_FALSE(OpenJournal(c.spec, c.station, &error));
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
#if PRODLINE_JOURNAL_WITH_POSTGRESQL
    // A password from the environment is refused as one in the URI is, before any connection.
    setenv("PGPASSWORD", "s3cret", 1);
    std::string error;
    EXPECT_FALSE(OpenJournal("postgresql:///journal?host=/nonexistent-prodline", "s1", &error));
    EXPECT_NE(error.find("PGPASSWORD is set"), std::string::npos) << error;
    // Set but empty, it holds no password.
    setenv("PGPASSWORD", "", 1);
    EXPECT_FALSE(OpenJournal("postgresql:///journal?host=/nonexistent-prodline", "s1", &error));
    EXPECT_NE(error.find("cannot connect to PostgreSQL: "), std::string::npos) << error;
    unsetenv("PGPASSWORD");
#endif
}

// Wherever a spec is shown, its password is not: in a URI's user part, as a query's or a
// conninfo string's password key, quoted or not.
TEST(JournalSpec, ShownWithoutItsPassword)
{
    const std::pair<const char *, const char *> cases[] = {
        {"postgresql://u:s3cr3t@/db", "postgresql://u:***@/db"},
        {"postgres://u:s3:cr3t@db.example:5432/j?sslmode=require",
         "postgres://u:***@db.example:5432/j?sslmode=require"},
        {"postgresql:///j?user=u&password=s3cr3t&host=/run",
         "postgresql:///j?user=u&password=***&host=/run"},
        {"postgresql://u@h/j?password=s3cr3t", "postgresql://u@h/j?password=***"},
        {"host=/run password = 's3 cr\\'3t' dbname=j", "host=/run password = *** dbname=j"},
        {"host=/run password=s3cr3t", "host=/run password=***"},
        {"postgresql://u@db.example/j", "postgresql://u@db.example/j"},
        {"sqlite:/srv/j:1@x.sqlite", "sqlite:/srv/j:1@x.sqlite"},
    };
    for (const auto &[spec, shown] : cases) {
        SCOPED_TRACE(spec);
        EXPECT_EQ(ShownSpec(spec), shown);
    }
    // A spec the journal refuses outright is shown the same way.
    std::string error;
    EXPECT_FALSE(OpenJournal("host=/run password=s3cr3t", "s1", &error));
    EXPECT_NE(error.find("password=***"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
}

// One setting bounds every wait of either back end; a value that is no number of
// milliseconds in range is refused before anything is opened.
TEST(JournalSpec, TheTimeoutSetting)
{
    int ms = 0;
    std::string error;
    unsetenv("PRODLINE_JOURNAL_TIMEOUT_MS");
    ASSERT_TRUE(JournalTimeoutMs(&ms, &error)) << error;
    EXPECT_EQ(ms, 30000);
    for (const char *good : {"1", "250", "3600000"}) {
        setenv("PRODLINE_JOURNAL_TIMEOUT_MS", good, 1);
        ASSERT_TRUE(JournalTimeoutMs(&ms, &error)) << error;
        EXPECT_EQ(ms, std::atoi(good));
    }
    for (const char *bad : {"0", "-1", "3600001", "1s", " 5", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        setenv("PRODLINE_JOURNAL_TIMEOUT_MS", bad, 1);
        EXPECT_FALSE(JournalTimeoutMs(&ms, &error));
        EXPECT_NE(error.find("is not 1 to 3600000 milliseconds"), std::string::npos) << error;
        EXPECT_FALSE(OpenStore("sqlite:/tmp/prodline-never.sqlite", true, &error));
        EXPECT_NE(access("/tmp/prodline-never.sqlite", F_OK), 0);
    }
    unsetenv("PRODLINE_JOURNAL_TIMEOUT_MS");
}

TEST(JournalSpec, DefaultsAndBatchId)
{
    std::string saved = Env("XDG_STATE_HOME"), savedHome = Env("HOME");
    setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(DefaultJournalSpec(), "sqlite:/srv/state/prodline/journal.sqlite");
    setenv("XDG_STATE_HOME", "relative", 1);
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(DefaultJournalSpec(), "sqlite:/home/op/.local/state/prodline/journal.sqlite");
    setenv("PRODLINE_JOURNAL", "sqlite:/j", 1);
    EXPECT_EQ(ChosenJournalSpec(""), "sqlite:/j");
    EXPECT_EQ(ChosenJournalSpec("sqlite:/given"), "sqlite:/given");
    // Set but empty counts as unset; with neither state variable absolute there is no default.
    setenv("PRODLINE_JOURNAL", "", 1);
    EXPECT_EQ(ChosenJournalSpec(""), "sqlite:/home/op/.local/state/prodline/journal.sqlite");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "relative", 1);
    EXPECT_EQ(ChosenJournalSpec(""), "");
    unsetenv("HOME");
    EXPECT_EQ(DefaultJournalSpec(), "");
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("PRODLINE_JOURNAL");
    saved.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", saved.c_str(), 1);

    // The batch id binds each of its inputs, and no two splits of the same text meet.
    const std::string id = BatchId("aa", "bb", "pss", "MMIAUTOV1");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(BatchId("aa", "bb", "pss", "MMIAUTOV1"), id);
    for (const std::string &other :
         {BatchId("ab", "bb", "pss", "MMIAUTOV1"), BatchId("aa", "bc", "pss", "MMIAUTOV1"),
          BatchId("aa", "bb", "pkcs", ""), BatchId("aa", "bb", "pss", "0XEED600002C"),
          BatchId("aab", "b", "pss", "MMIAUTOV1")})
        EXPECT_NE(other, id);
}

// SQLite's file: created 0600, in a directory no one else may write, never through a link.
TEST(JournalSqliteFile, CreatedPrivateAndRefusedWhenExposed)
{
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    std::string error;
    ASSERT_TRUE(OpenJournal("sqlite:" + dir + "/new/sub/j.sqlite", "s1", &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat((dir + "/new/sub/j.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir + "/new/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(symlink((dir + "/new/sub/j.sqlite").c_str(), (dir + "/new/sub/link").c_str()), 0);
    EXPECT_FALSE(OpenJournal("sqlite:" + dir + "/new/sub/link", "s1", &error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;

    // The journal's own directory is closed to others even when sticky, which makes it good
    // enough on the way to it: whoever may write there could put another journal in its place.
    for (const char *mode : {"0777", "1770"}) {
        SCOPED_TRACE(mode);
        const std::string open = dir + "/open-" + mode;
        ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
        ASSERT_EQ(chmod(open.c_str(), mode_t(std::stoul(mode, nullptr, 8))), 0);
        EXPECT_FALSE(OpenJournal("sqlite:" + open + "/j.sqlite", "s1", &error));
        EXPECT_NE(error.find(std::string("writable by group or others (mode ") + mode + ")"),
                  std::string::npos)
            << error;
        EXPECT_NE(access((open + "/j.sqlite").c_str(), F_OK), 0);
    }

    std::ofstream(dir + "/garbage.sqlite") << "not a database, only text\n";
    EXPECT_FALSE(OpenJournal("sqlite:" + dir + "/garbage.sqlite", "s1", &error));
    EXPECT_NE(error.find("cannot read it as an SQLite database: file is not a database"),
              std::string::npos)
        << error;
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A writer that holds the file's lock longer than the setting: the append gives up then.
TEST(JournalSqliteFile, ALockHeldPastTheTimeout)
{
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string spec = "sqlite:" + dir + "/j.sqlite";
    setenv("PRODLINE_JOURNAL_TIMEOUT_MS", "200", 1);
    std::string error;
    auto journal = OpenJournal(spec, "a", &error);
    unsetenv("PRODLINE_JOURNAL_TIMEOUT_MS");
    ASSERT_TRUE(journal) << error;
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/j.sqlite").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(journal->Append({MakeEntry(1, true)}, &error));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(error.find("database is locked"), std::string::npos) << error;
    // Far below the default of 30 s: the setting, not the default, ended the wait.
    EXPECT_LT(waited, std::chrono::seconds(10));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(journal->Append({MakeEntry(1, true)}, &error)) << error;
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// Each place the path can go wrong is refused with its cause, and nothing is made there.
TEST(JournalSqliteFile, PathsThatCannotHoldAJournal)
{
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/file") << "x";
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/linked").c_str()), 0);
    const std::string longName(300, 'n');
    struct Case {
        std::string path, problem;
        bool create;
    };
    // A directory of this user under one that others may write: they could move it away.
    ASSERT_EQ(mkdir((dir + "/shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir + "/shared").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir + "/shared/mine").c_str(), 0700), 0);
    std::vector<Case> cases = {
        {dir + "/file/sub/j.sqlite", "which is a regular file, not a directory", true},
        {dir + "/file/j.sqlite", "is a regular file, not a directory", true},
        {dir + "/" + longName + "/j.sqlite", "has a component longer than 255 bytes", true},
        {dir + "/linked/j.sqlite", "is a symbolic link, not a directory", true},
        {dir + "/" + longName, "cannot create", true},
        {dir + "/missing.sqlite", "no journal at", false},
        {dir + "/file/j.sqlite", "is a regular file, not a directory", false},
        {dir + "/shared/mine/j.sqlite",
         "lies under " + dir + "/shared, which is writable by group or others (mode 0777)", true},
        {dir + "/shared/mine/sub/j.sqlite", "writable by group or others (mode 0777)", true},
    };
    if (geteuid() == 0) {
        // Files and directories of another user: root can make them.
        ASSERT_EQ(mkdir((dir + "/theirs").c_str(), 0700), 0);
        ASSERT_EQ(chown((dir + "/theirs").c_str(), 65534, 65534), 0);
        std::ofstream(dir + "/their.sqlite") << "";
        ASSERT_EQ(chown((dir + "/their.sqlite").c_str(), 65534, 65534), 0);
        cases.push_back({dir + "/theirs/j.sqlite", "is owned by another user (uid 65534)", true});
        cases.push_back({dir + "/their.sqlite", "is owned by another user (uid 65534)", true});
    } else {
        // The root directory is root's.
        cases.push_back({"/j.sqlite", "is owned by another user (uid 0)", true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.substr(dir.size()));
        std::string error;
        EXPECT_FALSE(OpenStore("sqlite:" + c.path, c.create, &error));
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        if (c.path.find("their.sqlite") == std::string::npos) {
            EXPECT_NE(access(c.path.c_str(), F_OK), 0);
        }
    }
    // A relative path is a journal in the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((dir + "/real").c_str()), 0);
    std::string error;
    bool opened = OpenJournal("sqlite:here.sqlite", "s1", &error) != nullptr;
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(opened) << error;
    EXPECT_EQ(access((dir + "/real/here.sqlite").c_str(), F_OK), 0);
    // Under a sticky directory such as /tmp, a directory of this user holds a journal.
    ASSERT_EQ(mkdir((dir + "/sticky").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir + "/sticky").c_str(), 01777), 0);
    EXPECT_TRUE(OpenJournal("sqlite:" + dir + "/sticky/mine/j.sqlite", "s1", &error)) << error;
    if (geteuid() == 0) {
        // The other user's file is refused as it was, not made a journal.
        struct stat st {};
        ASSERT_EQ(stat((dir + "/their.sqlite").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// --- The same cases on the back end under test -------------------------------------------

class JournalBackend : public testing::Test {
protected:
    void SetUp() override { spec_ = g_backend->NewJournal(); }
    // Six records on node a (line 4 refused) and two on node b, in three transactions.
    void Fill()
    {
        auto a = Open(spec_, "a");
        auto b = Open(spec_, "b");
        ASSERT_TRUE(a && b);
        std::string error;
        ASSERT_TRUE(a->Append({MakeEntry(1, true), MakeEntry(2, true), MakeEntry(3, true)}, &error))
            << error;
        ASSERT_TRUE(b->Append({MakeEntry(1, true, "b9"), MakeEntry(2, true, "b9")}, &error))
            << error;
        ASSERT_TRUE(
            a->Append({MakeEntry(4, false), MakeEntry(5, true), MakeEntry(6, true)}, &error))
            << error;
    }
    ToolRun Verify(const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args = {"journal", "verify", "--journal", spec_};
        args.insert(args.end(), more.begin(), more.end());
        return Tool(args);
    }
    std::string spec_;
};

TEST_F(JournalBackend, AppendChainsEachNodeGaplessly)
{
    Fill();
    std::vector<Record> records = AllRecords(spec_);
    ASSERT_EQ(records.size(), 8u);
    std::map<std::string, std::vector<Record>> byNode;
    for (const Record &r : records)
        byNode[r.node].push_back(r);
    ASSERT_EQ(byNode["a"].size(), 6u);
    ASSERT_EQ(byNode["b"].size(), 2u);
    for (auto &[node, chain] : byNode) {
        SCOPED_TRACE(node);
        Hash prev = kGenesis;
        for (size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].seq, i + 1);
            EXPECT_EQ(chain[i].prev, prev);
            EXPECT_EQ(RecordHash(chain[i]), chain[i].hash);
            prev = chain[i].hash;
        }
        EXPECT_FALSE(CheckChain(chain));
    }
    // Every field comes back as it was appended.
    const Record &refused = byNode["a"][3];
    Entry want = MakeEntry(4, false);
    EXPECT_EQ(refused.entry.batchId, want.batchId);
    EXPECT_EQ(refused.entry.line, want.line);
    EXPECT_EQ(refused.entry.hun, want.hun);
    EXPECT_EQ(refused.entry.decode, want.decode);
    EXPECT_EQ(refused.entry.keyFingerprint, want.keyFingerprint);
    EXPECT_EQ(refused.entry.keyRef, want.keyRef);
    EXPECT_EQ(refused.entry.profile, want.profile);
    EXPECT_EQ(refused.entry.word, want.word);
    EXPECT_FALSE(refused.entry.isSigned);
    EXPECT_EQ(refused.entry.reason, want.reason);
    EXPECT_TRUE(refused.entry.proof.empty());
    EXPECT_EQ(byNode["a"][4].entry.proof, MakeEntry(5, true).proof);
    EXPECT_EQ(refused.toolVersion, PRODLINE_VERSION);
    EXPECT_LE(std::abs(refused.timeMs - NowUtcMs()), 60000);

    // The signed lines come back with their proofs, for a resumed batch to write out again.
    auto a = Open(spec_, "a");
    std::map<uint64_t, std::vector<uint8_t>> proofs;
    std::string error;
    ASSERT_TRUE(a->SignedLines("b1", &proofs, &error)) << error;
    std::map<uint64_t, std::vector<uint8_t>> want1;
    for (uint64_t line : {1, 2, 3, 5, 6})
        want1[line] = MakeEntry(line, true).proof;
    EXPECT_EQ(proofs, want1);
    proofs.clear();
    ASSERT_TRUE(a->SignedLines("none", &proofs, &error)) << error;
    EXPECT_TRUE(proofs.empty());

    ToolRun head = Tool({"journal", "head", "--journal", spec_});
    EXPECT_EQ(head.status, 0) << head.out;
    EXPECT_EQ(head.out, "node=a seq=6 hash=" + HashHex(byNode["a"][5].hash) +
                            "\nnode=b seq=2 hash=" + HashHex(byNode["b"][1].hash) + "\n");
    ToolRun verify = Verify();
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(Lines(verify.out, "verdict=intact"), 2u) << verify.out;
}

// A transaction that fails leaves nothing behind: the next append goes on from the old head.
TEST_F(JournalBackend, FailedAppendAddsNothing)
{
    Fill();
    auto a = Open(spec_, "a");
    ASSERT_TRUE(a);
    g_backend->Sql(spec_, "ALTER TABLE journal_records RENAME TO moved_away");
    std::string error;
    EXPECT_FALSE(a->Append({MakeEntry(7, true), MakeEntry(8, true)}, &error));
    EXPECT_FALSE(error.empty());
    g_backend->Sql(spec_, "ALTER TABLE moved_away RENAME TO journal_records");
    ASSERT_TRUE(a->Append({MakeEntry(9, true)}, &error)) << error;
    std::vector<Record> records = AllRecords(spec_);
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[6].node, "a");
    EXPECT_EQ(records[6].seq, 7u);
    EXPECT_EQ(records[6].entry.line, 9u);
    EXPECT_EQ(Verify().status, 0);
}

TEST_F(JournalBackend, InitMigratesInPlaceAndRefusesANewerSchema)
{
    Fill();
    ToolRun init = Tool({"journal", "init", "--journal", spec_});
    EXPECT_EQ(init.status, 0) << init.out;
    EXPECT_EQ(init.out, "schema_version=3\n");
    EXPECT_EQ(AllRecords(spec_).size(), 8u);
    for (const char *newer : {"4", "99"}) {
        SCOPED_TRACE(newer);
        g_backend->Sql(spec_, std::string("UPDATE schema_version SET version = ") + newer);
        std::string error;
        EXPECT_FALSE(OpenJournal(spec_, "a", &error));
        EXPECT_NE(
            error.find(std::string("schema version ") + newer + " is newer than this tool's (3)"),
            std::string::npos)
            << error;
        ToolRun refused = Tool({"journal", "init", "--journal", spec_});
        EXPECT_EQ(refused.status, 1) << refused.out;
    }
}

// A journal of version 2 has no client column: opened for writing it gains one, its records
// still verify, and a record with a client chains after them and keeps its client.
TEST_F(JournalBackend, AVersionTwoJournalGainsTheClientColumn)
{
    Fill();
    g_backend->Sql(spec_, "ALTER TABLE journal_records DROP COLUMN client");
    g_backend->Sql(spec_, "UPDATE schema_version SET version = 2");
    auto a = Open(spec_, "a");
    ASSERT_TRUE(a);
    Entry served = MakeEntry(7, true);
    served.client = "jig-07";
    std::string error;
    uint64_t seq = 0;
    ASSERT_TRUE(a->Append({served}, &error, &seq)) << error;
    EXPECT_EQ(seq, 7u);
    ToolRun verify = Verify();
    EXPECT_EQ(verify.status, 0) << verify.out;
    std::vector<Record> records = AllRecords(spec_);
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[6].entry.client, "jig-07");
    EXPECT_EQ(records[7].entry.client, "");
}

// Eight processes at once, two for each of four nodes: every record is there and every
// chain holds.
TEST_F(JournalBackend, EightProcessesAtOnce)
{
    // The journal is new: the processes also race to create its schema.
    constexpr int kProcesses = 8, kBatches = 20, kPerBatch = 5;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string error;
            auto journal = OpenJournal(spec_, "node" + std::to_string(p % 4), &error);
            bool ok = journal != nullptr;
            for (int b = 0; ok && b < kBatches; ++b) {
                std::vector<Entry> entries;
                for (int i = 1; i <= kPerBatch; ++i)
                    entries.push_back(
                        MakeEntry(uint64_t(b * kPerBatch + i), true, "proc" + std::to_string(p)));
                ok = journal->Append(entries, &error);
            }
            if (!ok)
                std::fprintf(stderr, "process %d: %s\n", p, error.c_str());
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(AllRecords(spec_).size(), size_t(kProcesses * kBatches * kPerBatch));
    std::vector<uint64_t> all(kBatches * kPerBatch);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i + 1;
    for (int p = 0; p < kProcesses; ++p) {
        auto reader = Open(spec_, "node" + std::to_string(p % 4));
        ASSERT_TRUE(reader);
        std::map<uint64_t, std::vector<uint8_t>> proofs;
        std::string error;
        ASSERT_TRUE(reader->SignedLines("proc" + std::to_string(p), &proofs, &error)) << error;
        std::vector<uint64_t> lines;
        for (const auto &[line, proof] : proofs)
            lines.push_back(line);
        EXPECT_EQ(lines, all) << "process " << p;
    }
    ToolRun verify = Verify();
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(Lines(verify.out, "records=200 "), 4u) << verify.out;
}

struct Tampering {
    const char *name;
    std::vector<std::string> sql; // on node a's chain of six
    const char *verdict;          // the line verify prints for node a
};

// Renumbering goes through negative numbers: the key (node, seq) is checked row by row.
const Tampering kTamperings[] = {
    {"a field changed",
     {"UPDATE journal_records SET key_ref = '/other.pem' WHERE node = 'a' AND seq = 3"},
     "node=a seq=3 verdict=altered"},
    {"a refusal made a success",
     {"UPDATE journal_records SET outcome = 'signed', reason = '' WHERE node = 'a' AND seq = 4"},
     "node=a seq=4 verdict=altered"},
    {"a proof changed",
     {"UPDATE journal_records SET proof = hun WHERE node = 'a' AND seq = 2"},
     "node=a seq=2 verdict=altered"},
    {"a proof and its hash changed together",
     {"UPDATE journal_records SET proof = hun, proof_sha256 = '" +
      Sha256Hex({0xa1, 0xb2, 0xc3, 0xd4}) + "' WHERE node = 'a' AND seq = 2"},
     "node=a seq=2 verdict=altered"},
    {"a link shortened",
     {"UPDATE journal_records SET prev_hash = hun WHERE node = 'a' AND seq = 3"},
     "node=a seq=3 verdict=altered"},
    // The stored hashes hold 32 bytes each: one that holds more is not read as its first 32.
    {"a hash lengthened",
     {"UPDATE journal_records SET hash = hash || hash WHERE node = 'a' AND seq = 3"},
     "node=a seq=3 verdict=altered"},
    {"a link lengthened",
     {"UPDATE journal_records SET prev_hash = prev_hash || prev_hash WHERE node = 'a' AND seq = 3"},
     "node=a seq=3 verdict=altered"},
    {"a record deleted",
     {"DELETE FROM journal_records WHERE node = 'a' AND seq = 3"},
     "node=a seq=3 verdict=removed"},
    {"the first record deleted",
     {"DELETE FROM journal_records WHERE node = 'a' AND seq = 1"},
     "node=a seq=1 verdict=removed"},
    {"a record deleted and the rest renumbered",
     {"DELETE FROM journal_records WHERE node = 'a' AND seq = 3",
      "UPDATE journal_records SET seq = -seq WHERE node = 'a' AND seq > 3",
      "UPDATE journal_records SET seq = -seq - 1 WHERE node = 'a' AND seq < 0"},
     "node=a seq=3 verdict=removed"},
    {"a forged record inserted, the rest renumbered",
     {"UPDATE journal_records SET seq = -seq WHERE node = 'a' AND seq >= 3",
      "UPDATE journal_records SET seq = -seq + 1 WHERE node = 'a' AND seq < 0",
      "INSERT INTO journal_records SELECT node, 3, time_ms, tool_version, key_fingerprint, "
      "'/forged.pem', profile, word, hun, decode, proof_sha256, batch_id, line, outcome, reason, "
      "prev_hash, hash, proof, client FROM journal_records WHERE node = 'a' AND seq = 4"},
     "node=a seq=3 verdict=inserted"},
    {"a record replayed at once after itself",
     {"UPDATE journal_records SET seq = -seq WHERE node = 'a' AND seq >= 3",
      "UPDATE journal_records SET seq = -seq + 1 WHERE node = 'a' AND seq < 0",
      "INSERT INTO journal_records SELECT node, 3, time_ms, tool_version, key_fingerprint, "
      "key_ref, profile, word, hun, decode, proof_sha256, batch_id, line, outcome, reason, "
      "prev_hash, hash, proof, client FROM journal_records WHERE node = 'a' AND seq = 4"},
     "node=a seq=4 verdict=inserted"},
    {"two records swapped",
     {"UPDATE journal_records SET seq = -1 WHERE node = 'a' AND seq = 3",
      "UPDATE journal_records SET seq = 3 WHERE node = 'a' AND seq = 4",
      "UPDATE journal_records SET seq = 4 WHERE node = 'a' AND seq = -1"},
     "node=a seq=3 verdict=reordered"},
    {"a record moved two places on",
     {"UPDATE journal_records SET seq = -seq WHERE node = 'a' AND seq BETWEEN 2 AND 4",
      "UPDATE journal_records SET seq = 4 WHERE node = 'a' AND seq = -2",
      "UPDATE journal_records SET seq = -seq - 1 WHERE node = 'a' AND seq < 0"},
     "node=a seq=2 verdict=reordered"},
    {"the last records cut off",
     {"DELETE FROM journal_records WHERE node = 'a' AND seq >= 5"},
     "node=a seq=5 verdict=truncated"},
};

TEST_F(JournalBackend, VerifyNamesEachTampering)
{
    for (const Tampering &t : kTamperings) {
        SCOPED_TRACE(t.name);
        spec_ = g_backend->NewJournal();
        Fill();
        for (const std::string &sql : t.sql)
            g_backend->Sql(spec_, sql);
        ToolRun run = Verify();
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(Lines(run.out, std::string(t.verdict) + " "), 1u) << run.out;
        // The other node's chain is untouched and said to be.
        EXPECT_EQ(Lines(run.out, "node=b records=2 "), 1u) << run.out;
        EXPECT_NE(run.out.find("1 of 2 chains broken"), std::string::npos) << run.out;
    }
}

// A node renamed in the store to hold a line end and a forged verdict stays on its own line,
// escaped, in what verify and head say: no byte of a journal passes for a line of its own.
TEST_F(JournalBackend, AStoredNodeStaysOnItsLine)
{
    Fill();
    const std::string forged = "a\nnode=z records=6 head=00 verdict=intact";
    for (const char *table : {"journal_records", "journal_heads"})
        g_backend->Sql(spec_, std::string("UPDATE ") + table + " SET node = '" + forged +
                                  "' WHERE node = 'a'");
    for (const char *command : {"verify", "head"}) {
        SCOPED_TRACE(command);
        ToolRun run = Tool({"journal", command, "--journal", spec_});
        EXPECT_EQ(Lines(run.out, "a\\x0anode=z records=6 "), 1u) << run.out;
        EXPECT_EQ(run.out.find("\nnode=z"), std::string::npos) << run.out;
    }
}

// A chain stored under the empty node is held to its head row like any other: each node's
// verdict is made once, whatever its name.
TEST_F(JournalBackend, AChainOfTheEmptyNodeIsHeldToItsHead)
{
    Fill();
    std::string error;
    std::unique_ptr<Store> store = OpenStore(spec_, false, &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->Append("", {MakeEntry(1, true), MakeEntry(2, true)}, &error)) << error;
    store.reset();
    EXPECT_EQ(Verify().status, 0);
    g_backend->Sql(spec_, "UPDATE journal_heads SET seq = 1, hash = (SELECT hash FROM "
                          "journal_records WHERE node = '' AND seq = 1) WHERE node = ''");
    ToolRun run = Verify();
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(Lines(run.out, "node= seq="), 1u) << run.out;
}

// A resume writes no proof that its node's chain does not vouch for: a record altered, a
// proof moved from one record to another with its hash, or a head removed refuse the batch's
// signed lines, naming the first breach; and the lines come from this station's node alone.
TEST_F(JournalBackend, ResumeTakesOnlyWhatItsNodesChainHolds)
{
    const std::string sixOntoFive =
        "UPDATE journal_records SET proof = (SELECT r.proof FROM "
        "journal_records r WHERE r.node = 'a' AND r.seq = 6), "
        "proof_sha256 = (SELECT r.proof_sha256 FROM journal_records r "
        "WHERE r.node = 'a' AND r.seq = 6) WHERE node = 'a' AND seq = 5";
    const std::pair<std::string, const char *> cases[] = {
        {"UPDATE journal_records SET proof = hun WHERE node = 'a' AND seq = 2",
         "node a: seq 2 altered"},
        {"UPDATE journal_records SET proof = hun, proof_sha256 = 'ab' WHERE node = 'a' AND seq = 2",
         "node a: seq 2 altered"},
        {sixOntoFive, "node a: seq 5 altered"},
        {"DELETE FROM journal_heads WHERE node = 'a'", "node a: seq 6 removed"},
        {"UPDATE journal_heads SET seq = 5 WHERE node = 'a'", "node a: seq 6 inserted"},
    };
    for (const auto &[sql, problem] : cases) {
        SCOPED_TRACE(sql);
        spec_ = g_backend->NewJournal();
        Fill();
        g_backend->Sql(spec_, sql);
        auto a = Open(spec_, "a");
        ASSERT_TRUE(a);
        std::map<uint64_t, std::vector<uint8_t>> proofs;
        std::string error;
        EXPECT_FALSE(a->SignedLines("b1", &proofs, &error));
        EXPECT_NE(error.find(problem), std::string::npos) << error;
        EXPECT_TRUE(proofs.empty());
    }
    // A chain that holds, written whole with a proof that is not its hash's (as by whoever
    // rewrote the chain and its head): the chain vouches for the record, not for the proof.
    spec_ = g_backend->NewJournal();
    {
        std::string error;
        std::unique_ptr<Store> store = OpenStore(spec_, true, &error);
        ASSERT_TRUE(store && store->Migrate(&error)) << error;
        Entry forged = MakeEntry(2, true);
        forged.proof.push_back(0);
        ASSERT_TRUE(store->Append("a", {MakeEntry(1, true), forged}, &error)) << error;
        auto a = Open(spec_, "a");
        ASSERT_TRUE(a);
        std::map<uint64_t, std::vector<uint8_t>> proofs;
        EXPECT_FALSE(a->SignedLines("b1", &proofs, &error));
        EXPECT_NE(error.find("line 2: the stored proof does not match its proof_sha256"),
                  std::string::npos)
            << error;
        EXPECT_TRUE(proofs.empty());
    }
    // Batch b1 was signed on node a: node b resumes none of it, yet knows it is held as signed.
    spec_ = g_backend->NewJournal();
    Fill();
    auto b = Open(spec_, "b");
    ASSERT_TRUE(b);
    std::map<uint64_t, std::vector<uint8_t>> proofs;
    std::string error;
    ASSERT_TRUE(b->SignedLines("b1", &proofs, &error)) << error;
    EXPECT_TRUE(proofs.empty());
    size_t held = 0;
    ASSERT_TRUE(b->HeldAsSigned("b1", &held, &error)) << error;
    EXPECT_EQ(held, 5u);
    ASSERT_TRUE(b->HeldAsSigned("b2", &held, &error)) << error;
    EXPECT_EQ(held, 0u);
}

// The heads table is part of what verify holds each chain to: a node whose head row is gone,
// or whose records go on past its head (a record forged whole, chained and hashed as the
// journal would), is broken; `journal head` checks so before it prints.
TEST_F(JournalBackend, VerifyHoldsEachChainToItsHeadRow)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &spec)> change;
        const char *verdict;
    };
    const Case cases[] = {
        {"the head row deleted",
         [](const std::string &spec) {
             g_backend->Sql(spec, "DELETE FROM journal_heads WHERE node = 'a'");
         },
         "node=a seq=6 verdict=removed"},
        {"a valid record past a lagging head",
         [](const std::string &spec) {
             auto a = Open(spec, "a");
             std::string error;
             ASSERT_TRUE(a->Append({MakeEntry(7, true)}, &error)) << error;
             g_backend->Sql(spec, "UPDATE journal_heads SET seq = 6, hash = (SELECT hash FROM "
                                  "journal_records WHERE node = 'a' AND seq = 6) WHERE node = 'a'");
         },
         "node=a seq=7 verdict=inserted"},
        {"a head past the last record",
         [](const std::string &spec) {
             g_backend->Sql(spec, "UPDATE journal_heads SET seq = 7 WHERE node = 'a'");
         },
         "node=a seq=7 verdict=truncated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spec_ = g_backend->NewJournal();
        Fill();
        c.change(spec_);
        ToolRun run = Verify();
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(Lines(run.out, std::string(c.verdict) + " "), 1u) << run.out;
        EXPECT_EQ(Lines(run.out, "node=b records=2 "), 1u) << run.out;
        ToolRun head = Tool({"journal", "head", "--journal", spec_});
        EXPECT_EQ(head.status, 1) << head.out;
        EXPECT_EQ(Lines(head.out, "node="), 0u) << head.out;
        EXPECT_NE(head.out.find("node a: seq "), std::string::npos) << head.out;
    }
}

// The peak resident memory of `journal verify` on the journal at that address, in KiB; -1
// when it did not run or found a breach. Measured by a small process of its own that runs it:
// a child forked from this test would count this process's pages as its own.
long VerifyPeakKb(const std::string &spec)
{
    // Under AddressSanitizer freed blocks wait in a quarantine that would count as held.
    std::string asan = Env("ASAN_OPTIONS");
    asan += (asan.empty() ? "" : ":") +
            std::string("quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    std::string command =
        "ASAN_OPTIONS=" + ShellQuoted(asan) +
        " python3 -c 'import resource, subprocess, sys\n"
        "if subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode == 0:\n"
        "    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' " PRODLINE_TOOL
        " journal verify --journal " +
        ShellQuoted(spec);
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    long kb = -1;
    if (std::fscanf(pipe, "%ld", &kb) != 1)
        kb = -1;
    return pclose(pipe) == 0 ? kb : -1;
}

// Verify streams each chain: a hundred times the records take no more memory than a
// thousand did, where holding them would take over 100 MB.
TEST_F(JournalBackend, VerifyHoldsNoChainInMemory)
{
    auto a = Open(spec_, "a");
    ASSERT_TRUE(a);
    std::string error;
    uint64_t line = 0;
    auto append = [&](size_t n) {
        std::vector<Entry> entries;
        for (size_t i = 0; i < n; ++i) {
            entries.push_back(MakeEntry(++line, true));
            entries.back().keyRef = std::string(512, 'k');
        }
        ASSERT_TRUE(a->Append(entries, &error)) << error;
    };
    append(1000);
    long small = VerifyPeakKb(spec_);
    ASSERT_GT(small, 0);
    for (int i = 0; i < 99; ++i)
        append(1000);
    long large = VerifyPeakKb(spec_);
    ASSERT_GT(large, 0);
    EXPECT_LT(large - small, 16 * 1024)
        << small << " KiB at 1000 records, " << large << " KiB at 100000";
}

// Verify and head while a station signs: each reads the records and the heads in one
// snapshot, so a commit between the two is never taken for a breach.
TEST_F(JournalBackend, VerifyWhileAStationSigns)
{
    Fill();
    pid_t signer = fork();
    ASSERT_GE(signer, 0);
    if (signer == 0) {
        std::string error;
        auto a = OpenJournal(spec_, "a", &error);
        for (uint64_t line = 7; a && a->Append({MakeEntry(line, true, "b2")}, &error); ++line) {
        }
        _exit(1);
    }
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ToolRun run = Verify();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(Lines(run.out, "verdict=intact"), 2u) << run.out;
        ToolRun head = Tool({"journal", "head", "--journal", spec_});
        EXPECT_EQ(head.status, 0) << head.out;
    }
    kill(signer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(signer, &status, 0), signer);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the signer stopped on its own";
    EXPECT_GT(AllRecords(spec_).size(), 8u);
}

// A journal cut short with its heads table made to agree shows only against a head kept
// elsewhere.
TEST_F(JournalBackend, TruncationShowsAgainstASavedHead)
{
    Fill();
    ToolRun head = Tool({"journal", "head", "--journal", spec_});
    ASSERT_EQ(head.status, 0) << head.out;
    std::string dir = TempDir();
    std::ofstream(dir + "/heads") << "# kept by the line's system\n" << head.out;
    std::string aHead = head.out.substr(0, head.out.find('\n'));
    std::string hash = aHead.substr(aHead.find("hash=") + 5);

    g_backend->Sql(spec_, "DELETE FROM journal_records WHERE node = 'a' AND seq >= 5");
    g_backend->Sql(spec_, "UPDATE journal_heads SET seq = 4, hash = (SELECT hash FROM "
                          "journal_records WHERE node = 'a' AND seq = 4) WHERE node = 'a'");
    EXPECT_EQ(Verify().status, 0);
    for (const std::vector<std::string> &saved :
         {std::vector<std::string>{"--heads", dir + "/heads"},
          std::vector<std::string>{"--head", "a:6:" + hash}}) {
        SCOPED_TRACE(saved[0]);
        ToolRun run = Verify(saved);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(Lines(run.out, "node=a seq=5 verdict=truncated "), 1u) << run.out;
    }
    // A head whose hash the journal's record at that seq does not hold: rewritten.
    ToolRun rewritten = Verify({"--head", "a:4:" + hash});
    EXPECT_EQ(rewritten.status, 1) << rewritten.out;
    EXPECT_EQ(Lines(rewritten.out, "node=a seq=4 verdict=altered "), 1u) << rewritten.out;
    // A node the journal no longer holds at all.
    ToolRun gone = Verify({"--head", "c:1:" + hash});
    EXPECT_EQ(Lines(gone.out, "node=c seq=1 verdict=truncated "), 1u) << gone.out;
    for (const std::string &bad :
         {std::string("a:6"), "a:x:" + hash, "a b:1:" + hash, std::string("a:6:abc")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Verify({"--head", bad}).status, 2);
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(JournalBackend, ShowAndExportSelect)
{
    Fill();
    auto c = Open(spec_, "c");
    std::string error;
    ASSERT_TRUE(c->Append({MakeEntry(1, true, "b7", {0x0e, 0x0f})}, &error)) << error;
    struct Case {
        std::vector<std::string> filter;
        size_t lines;
    };
    const Case cases[] = {
        {{}, 9},
        {{"--hun", "0E0F"}, 1},
        {{"--hun", "a1b2c3d4"}, 8},
        {{"--station", "b"}, 2},
        {{"--batch", "b1"}, 6},
        {{"--batch", "b1", "--station", "b"}, 0},
        {{"--since", "2000-01-01", "--until", "2999-01-01T00:00:00Z"}, 9},
        {{"--since", "2999-01-01"}, 0},
        {{"--until", "2000-01-01T00:00:00.000Z"}, 0},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args = {"journal", "show", "--journal", spec_};
        args.insert(args.end(), k.filter.begin(), k.filter.end());
        SCOPED_TRACE(args.size() > 4 ? args[4] + " " + args[5] : "all");
        ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(Lines(run.out, "node="), k.lines) << run.out;
    }
    ToolRun refused =
        Tool({"journal", "show", "--journal", spec_, "--station", "a", "--batch", "b1"});
    EXPECT_EQ(Lines(refused.out, "outcome=refused"), 1u) << refused.out;
    EXPECT_NE(refused.out.find("seq=4 time="), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("reason=the token refused: CKR_DEVICE_REMOVED client=\n"),
              std::string::npos);

    ToolRun jsonl = Tool({"journal", "export", "--journal", spec_, "--station", "c"});
    EXPECT_EQ(jsonl.status, 0) << jsonl.out;
    EXPECT_EQ(jsonl.out.rfind("{\"node\":\"c\",\"seq\":1,\"time\":\"", 0), 0u) << jsonl.out;
    EXPECT_NE(jsonl.out.find("\"hun\":\"0e0f\""), std::string::npos) << jsonl.out;
    ToolRun csv =
        Tool({"journal", "export", "--journal", spec_, "--format", "csv", "--batch", "b9"});
    EXPECT_EQ(csv.status, 0) << csv.out;
    EXPECT_EQ(csv.out.rfind("node,seq,time,outcome,hun,decode,profile,word,", 0), 0u) << csv.out;
    EXPECT_EQ(Lines(csv.out, "\r"), 3u) << csv.out;

    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--since", "yesterday"}, {"--hun", "0g"}, {"--format", "xml"}}) {
        SCOPED_TRACE(bad[0]);
        std::vector<std::string> args = {"journal", "export", "--journal", spec_};
        args.insert(args.end(), bad.begin(), bad.end());
        EXPECT_EQ(Tool(args).status, 2);
    }
}

// A record that did not reach the reader is a failure, never a success with less written,
// told in the one line every command tells it with.
TEST_F(JournalBackend, LostOutputIsAFailure)
{
    Fill();
    for (const char *command : {"show", "export", "verify", "head"}) {
        SCOPED_TRACE(command);
        std::string line = std::string(PRODLINE_TOOL) + " journal " + command + " --journal " +
                           ShellQuoted(spec_) + " 2>&1 >/dev/full";
        FILE *pipe = popen(line.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096];
        std::string err;
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            err.append(buffer, n);
        int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(err, "prodline: write error: No space left on device\n");
    }
}

// A journal whose tables are not the ones this tool writes: the commands that need them fail,
// naming what is missing, and exit 1.
TEST_F(JournalBackend, TablesOfAnotherShapeAreRefused)
{
    struct Case {
        const char *name;
        std::vector<std::string> sql;
        std::vector<const char *> commands;
        const char *names; // what the message names
    };
    const Case cases[] = {
        {"a schema_version without its version",
         {"DROP TABLE schema_version", "CREATE TABLE schema_version (v INTEGER)"},
         {"show", "head"},
         "version"},
        {"records without the proof column",
         {"ALTER TABLE journal_records DROP COLUMN proof"},
         {"show", "verify"},
         "proof"},
        {"no heads table",
         {"ALTER TABLE journal_heads RENAME TO moved_away"},
         {"verify", "head"},
         "journal_heads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spec_ = g_backend->NewJournal();
        Fill();
        for (const std::string &sql : c.sql)
            g_backend->Sql(spec_, sql);
        if (std::string(c.names) == "proof") {
            // A resume cannot read the proofs either, and says why.
            auto a = Open(spec_, "a");
            ASSERT_TRUE(a);
            std::map<uint64_t, std::vector<uint8_t>> proofs;
            std::string error;
            EXPECT_FALSE(a->SignedLines("b1", &proofs, &error));
            EXPECT_NE(error.find("proof"), std::string::npos) << error;
            EXPECT_TRUE(proofs.empty());
        }
        for (const char *command : c.commands) {
            SCOPED_TRACE(command);
            ToolRun run = Tool({"journal", command, "--journal", spec_});
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_NE(run.out.find(c.names), std::string::npos) << run.out;
            EXPECT_EQ(Lines(run.out, "node="), 0u) << run.out;
        }
    }
}

// A database that already holds a journal_records table of its own: init fails and creates
// none of its tables, so the foreign one is left as it was.
TEST_F(JournalBackend, InitOverAForeignTableCreatesNothing)
{
    g_backend->Sql(spec_, "CREATE TABLE journal_records (node TEXT, note TEXT)");
    g_backend->Sql(spec_, "INSERT INTO journal_records VALUES ('x', 'theirs')");
    ToolRun init = Tool({"journal", "init", "--journal", spec_});
    EXPECT_EQ(init.status, 1) << init.out;
    EXPECT_NE(init.out.find("hun"), std::string::npos) << init.out;
    std::string error;
    std::unique_ptr<Store> store = OpenStore(spec_, false, &error);
    ASSERT_TRUE(store) << error;
    int version = -1;
    ASSERT_TRUE(store->SchemaVersion(&version, &error)) << error;
    EXPECT_EQ(version, 0);
    std::vector<Head> heads;
    EXPECT_FALSE(store->Heads(&heads, &error));
    EXPECT_NE(error.find("journal_heads"), std::string::npos) << error;
}

// Appending nothing adds nothing and moves no head.
TEST_F(JournalBackend, AnEmptyAppendAddsNothing)
{
    Fill();
    auto a = Open(spec_, "a");
    ASSERT_TRUE(a);
    std::string error;
    EXPECT_TRUE(a->Append({}, &error)) << error;
    auto z = Open(spec_, "z");
    ASSERT_TRUE(z);
    EXPECT_TRUE(z->Append({}, &error)) << error;
    EXPECT_EQ(AllRecords(spec_).size(), 8u);
    ToolRun head = Tool({"journal", "head", "--journal", spec_});
    EXPECT_EQ(Lines(head.out, "node="), 2u) << head.out;
    EXPECT_EQ(Lines(head.out, "node=a seq=6 "), 1u) << head.out;
}

// A head of a node that has no record yet (seq 0) is an empty chain, intact.
TEST_F(JournalBackend, AHeadBeforeAnyRecordIsAnEmptyChain)
{
    Fill();
    g_backend->Sql(spec_, "INSERT INTO journal_heads (node, seq, hash) SELECT 'z', 0, prev_hash "
                          "FROM journal_records WHERE node = 'a' AND seq = 1");
    ToolRun run = Verify();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Lines(run.out, "node=z records=0 head=" + HashHex(kGenesis) + " verdict=intact"), 1u)
        << run.out;
}

// Saved heads that do not parse are refused before the journal is read: an argument with
// status 2, a line of a file with status 1 and its number.
TEST_F(JournalBackend, SavedHeadsThatDoNotParse)
{
    Fill();
    const std::string hash = HashHex(AllRecords(spec_)[5].hash);
    for (const std::string &bad : {std::string("a"), ":" + hash, ":6:" + hash, "a::" + hash,
                                   "a:1234567890123456789:" + hash, "a:6:" + hash + "00"}) {
        SCOPED_TRACE(bad);
        ToolRun run = Verify({"--head", bad});
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find("is not NODE:SEQ:HASH"), std::string::npos) << run.out;
    }
    std::string dir = TempDir();
    for (const std::string &bad : {"node=a hash=" + hash + " seq=6", std::string("node=a seq=6"),
                                   "node=a hash=" + hash, "node=a b seq=6 hash=" + hash}) {
        SCOPED_TRACE(bad);
        std::ofstream(dir + "/heads") << "# kept elsewhere\n\nnode=a seq=6 hash=" << hash << "\n"
                                      << bad << "\n";
        ToolRun run = Verify({"--heads", dir + "/heads"});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("line 4 is not node=NODE seq=SEQ hash=HASH"), std::string::npos)
            << run.out;
        EXPECT_EQ(Lines(run.out, "verdict="), 0u) << run.out;
    }
    for (const std::string &unreadable : {dir + "/missing", dir}) {
        SCOPED_TRACE(unreadable);
        ToolRun run = Verify({"--heads", unreadable});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("cannot read"), std::string::npos) << run.out;
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// --- The log ------------------------------------------------------------------------------

// A log key and a witness key made by the tool, and files in a directory of the test's own.
class JournalLog : public JournalBackend {
protected:
    void SetUp() override
    {
        JournalBackend::SetUp();
        dir_ = TempDir();
        ToolRun log = Tool(
            {"journal", "keygen", "--name", "factory.example/line1", "--out", dir_ + "/log.key"});
        ASSERT_EQ(log.status, 0) << log.out;
        vkey_ = log.out.substr(0, log.out.find('\n'));
        ToolRun w = Tool({"journal", "keygen", "--name", "witness.example", "--witness", "--out",
                          dir_ + "/w.key"});
        ASSERT_EQ(w.status, 0) << w.out;
        wkey_ = w.out.substr(0, w.out.find('\n'));
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
    std::string Save(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ + "/" + name) << text;
        return dir_ + "/" + name;
    }
    ToolRun Checkpoint(const std::string &node, const std::string &spec = "")
    {
        return Tool({"journal", "checkpoint", "--journal", spec.empty() ? spec_ : spec, "--station",
                     node, "--log-key", dir_ + "/log.key"});
    }
    ToolRun Prove(const std::string &node, uint64_t seq)
    {
        return Tool({"journal", "prove", "--journal", spec_, "--station", node, "--seq",
                     std::to_string(seq)});
    }
    // The Go verifier's verdict on a file, when it is built; "" when it is not.
    std::string Go(const std::vector<std::string> &args)
    {
        const std::string go = Env("PRODLINE_TLOG_GOVERIFY");
        if (go.empty())
            return "";
        std::string command = ShellQuoted(go);
        for (const std::string &a : args)
            command += " " + ShellQuoted(a);
        CommandRun run = RunCommand(command);
        return run.status == 0 ? run.out.substr(0, 2) : "failed: " + run.out;
    }
    std::string dir_, vkey_, wkey_;
};

// Every record proven included in the signed checkpoint, checked offline by the tool and by
// Go's verifier; a chain rewritten whole from a record on (its records, tree and head row
// made anew, as anyone who can write the database could) is caught by the checkpoint alone.
TEST_F(JournalLog, EveryRecordProvenAndARewriteCaught)
{
    Fill();
    ToolRun cp = Checkpoint("a");
    ASSERT_EQ(cp.status, 0) << cp.out;
    EXPECT_EQ(cp.out.rfind("factory.example/line1/a\n6\n", 0), 0u) << cp.out;
    for (uint64_t seq = 1; seq <= 6; ++seq) {
        SCOPED_TRACE(seq);
        ToolRun proof = Prove("a", seq);
        ASSERT_EQ(proof.status, 0) << proof.out;
        const std::string file = Save("p" + std::to_string(seq), proof.out);
        ToolRun check = Tool({"journal", "check-proof", file, "--vkey", vkey_});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("node=a\nseq=" + std::to_string(seq) + "\n"), std::string::npos)
            << check.out;
        EXPECT_NE(check.out.find(seq == 4 ? "outcome=refused" : "outcome=signed"),
                  std::string::npos);
        const std::string go = Go({"inclusion", vkey_, file});
        EXPECT_TRUE(go.empty() || go == "ok") << go;
    }
    // A proof of a record the checkpoint does not hold yet, and one of no record.
    EXPECT_EQ(Prove("b", 1).status, 1);
    EXPECT_EQ(Prove("a", 7).status, 1);
    EXPECT_EQ(Verify().status, 0);

    // Records 4 to 6 rewritten: a valid chain and tree, its head row moved, so the chain
    // and the heads table agree; only the checkpoint of size 6 tells.
    g_backend->Sql(spec_, "DELETE FROM journal_records WHERE node = 'a' AND seq >= 4");
    g_backend->Sql(spec_,
                   "DELETE FROM journal_tree WHERE node = 'a' AND ((level = 0 AND idx >= 3) OR "
                   "(level = 1 AND idx >= 1) OR level >= 2)");
    g_backend->Sql(spec_, "UPDATE journal_heads SET seq = 3, hash = (SELECT hash FROM "
                          "journal_records WHERE node = 'a' AND seq = 3) WHERE node = 'a'");
    auto a = Open(spec_, "a");
    std::string error;
    ASSERT_TRUE(a->Append({MakeEntry(4, true), MakeEntry(5, true), MakeEntry(6, true)}, &error))
        << error;
    ToolRun run = Verify();
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(Lines(run.out, "node=a seq=6 verdict=rewritten "), 1u) << run.out;
    // A proof file of the rewritten record fails against the signed checkpoint.
    ToolRun forged = Prove("a", 5);
    ASSERT_EQ(forged.status, 0) << forged.out;
    ToolRun check = Tool({"journal", "check-proof", Save("forged", forged.out), "--vkey", vkey_});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("the inclusion path does not lead"), std::string::npos) << check.out;
}

// Given the log's verifier key, verify holds each stored checkpoint's signature to it: one
// made by another key, or the log's own moved to another node, is forged; without the key the
// tree still holds and the output says the signatures went unchecked.
TEST_F(JournalLog, VerifyChecksCheckpointSignaturesWithTheKey)
{
    Fill();
    ASSERT_EQ(Checkpoint("a").status, 0);
    ASSERT_EQ(Checkpoint("b").status, 0);
    ToolRun checked = Verify({"--vkey", vkey_});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(Lines(checked.out, "verdict=intact signatures=checked"), 2u) << checked.out;
    ToolRun unchecked = Verify();
    EXPECT_EQ(Lines(unchecked.out, "verdict=intact signatures=unchecked"), 2u) << unchecked.out;
    ToolRun bad = Verify({"--vkey", "not+a+key"});
    EXPECT_EQ(bad.status, 2) << bad.out;

    ASSERT_EQ(
        Tool({"journal", "keygen", "--name", "factory.example/line1", "--out", dir_ + "/other.key"})
            .status,
        0);
    struct Case {
        const char *what, *sql, *detail;
    } cases[] = {
        {"another key's", "", "is signed by no key known here"},
        {"node b's", "UPDATE journal_checkpoints SET node = 'a' WHERE node = 'b'",
         "is signed for origin factory.example/line1/b, not factory.example/line1/a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string spec = g_backend->NewJournal();
        auto a = Open(spec, "a");
        auto b = Open(spec, "b");
        std::string error;
        ASSERT_TRUE(a->Append({MakeEntry(1, true), MakeEntry(2, true)}, &error)) << error;
        ASSERT_TRUE(b->Append({MakeEntry(1, true, "b9")}, &error)) << error;
        ToolRun cp = *c.sql != 0 ? Checkpoint("b", spec)
                                 : Tool({"journal", "checkpoint", "--journal", spec, "--station",
                                         "a", "--log-key", dir_ + "/other.key"});
        ASSERT_EQ(cp.status, 0) << cp.out;
        if (*c.sql != 0)
            g_backend->Sql(spec, c.sql);
        ToolRun run = Tool({"journal", "verify", "--journal", spec, "--vkey", vkey_});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(Lines(run.out,
                        "node=a seq=" + std::string(*c.sql != 0 ? "1" : "2") + " verdict=forged "),
                  1u)
            << run.out;
        EXPECT_NE(run.out.find(c.detail), std::string::npos) << run.out;
        if (*c.sql == 0) {
            EXPECT_EQ(Tool({"journal", "verify", "--journal", spec}).status, 0);
        }
    }
}

// Beside the records and heads, verify holds the log: the stored tree's hashes that make the
// root, each checkpoint row's size, which must be its note's, and the newest checkpoint, which
// the records must reach even when the heads table was moved back with them.
TEST_F(JournalLog, VerifyHoldsTheStoredTreeAndTheCheckpoints)
{
    const struct {
        const char *what;
        std::vector<std::string> sql;
        const char *line, *detail;
    } cases[] = {
        {"the left half's stored hash replaced by a leaf's",
         {"UPDATE journal_tree SET hash = (SELECT t.hash FROM journal_tree t WHERE t.node = 'a' "
          "AND t.level = 0 AND t.idx = 0) WHERE node = 'a' AND level = 2 AND idx = 0"},
         "node=a seq=6 verdict=altered ",
         "the stored tree is not the tree of the node's records"},
        {"a checkpoint row moved to another size",
         {"UPDATE journal_checkpoints SET size = size + 100 WHERE node = 'a'"},
         "node=a seq=106 verdict=altered ",
         "is no checkpoint of that size"},
        {"the last record cut, and its head row moved back",
         {"DELETE FROM journal_records WHERE node = 'a' AND seq = 6",
          "UPDATE journal_heads SET seq = 5, hash = (SELECT hash FROM journal_records WHERE "
          "node = 'a' AND seq = 5) WHERE node = 'a'"},
         "node=a seq=6 verdict=truncated ",
         "a signed checkpoint holds 6 records, the journal 5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        spec_ = g_backend->NewJournal();
        Fill();
        ASSERT_EQ(Checkpoint("a").status, 0);
        ASSERT_EQ(Verify().status, 0);
        for (const std::string &sql : c.sql)
            g_backend->Sql(spec_, sql);
        ToolRun run = Verify();
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(Lines(run.out, c.line), 1u) << run.out;
        EXPECT_NE(run.out.find(c.detail), std::string::npos) << run.out;
    }
}

// prove --hun: one proof file per record of that device on the node, by seq, each checked
// alone; none, or one past the newest checkpoint, is a failure.
TEST_F(JournalLog, ProveByDeviceGivesOneProofPerRecord)
{
    const std::vector<uint8_t> x = {0x0a, 0x0b}, y = {0x0c};
    auto a = Open(spec_, "a");
    auto b = Open(spec_, "b");
    std::string error;
    ASSERT_TRUE(a->Append({MakeEntry(1, true, "b1", x), MakeEntry(2, true, "b1", y),
                           MakeEntry(3, false, "b1", x), MakeEntry(4, true, "b1", x)},
                          &error))
        << error;
    ASSERT_TRUE(b->Append({MakeEntry(1, true, "b1", x)}, &error)) << error;
    ASSERT_EQ(Checkpoint("a").status, 0);
    ToolRun run = Tool({"journal", "prove", "--journal", spec_, "--station", "a", "--hun", "0a0b"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string head = "c2sp.org/tlog-proof@v1\n";
    std::vector<std::string> files;
    for (size_t at = 0; at < run.out.size();) {
        size_t next = run.out.find(head, at + 1);
        if (next == std::string::npos)
            next = run.out.size();
        files.push_back(run.out.substr(at, next - at));
        at = next;
    }
    ASSERT_EQ(files.size(), 3u) << run.out;
    const char *seqs[] = {"1", "3", "4"};
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(files[i].rfind(head, 0), 0u) << files[i];
        const std::string file = Save("hun" + std::to_string(i), files[i]);
        ToolRun check = Tool({"journal", "check-proof", file, "--vkey", vkey_});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("node=a\nseq=" + std::string(seqs[i]) + "\n"), std::string::npos)
            << check.out;
        const std::string go = Go({"inclusion", vkey_, file});
        EXPECT_TRUE(go.empty() || go == "ok") << go;
    }
    ToolRun none = Tool({"journal", "prove", "--journal", spec_, "--station", "a", "--hun", "ee"});
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("node a has no record of device ee"), std::string::npos) << none.out;
    ToolRun both = Tool(
        {"journal", "prove", "--journal", spec_, "--station", "a", "--hun", "0a0b", "--seq", "1"});
    EXPECT_EQ(both.status, 2) << both.out;
    // A seq is a record's number as the journal holds it: nothing else is taken for one.
    for (const char *bad : {"0", "-1", "+1", "1x", "9223372036854775808"}) {
        ToolRun refused =
            Tool({"journal", "prove", "--journal", spec_, "--station", "a", "--seq", bad});
        EXPECT_EQ(refused.status, 2) << bad << ": " << refused.out;
        EXPECT_NE(refused.out.find("--seq must be a decimal number from 1 to "
                                   "9223372036854775807, not '" +
                                   std::string(bad) + "'"),
                  std::string::npos)
            << refused.out;
    }
    // A record of the device that the newest checkpoint does not hold yet.
    ASSERT_TRUE(a->Append({MakeEntry(5, true, "b1", x)}, &error)) << error;
    ToolRun past =
        Tool({"journal", "prove", "--journal", spec_, "--station", "a", "--hun", "0a0b"});
    EXPECT_EQ(past.status, 1) << past.out;
    EXPECT_NE(past.out.find("not seq 5; run 'prodline journal checkpoint'"), std::string::npos)
        << past.out;
    EXPECT_EQ(past.out.find("c2sp.org"), std::string::npos) << past.out;
}

// export carries the stored checkpoints after the records, in each of its formats, so that
// an export alone is enough to check the records against the signed trees.
TEST_F(JournalLog, ExportIncludesTheCheckpoints)
{
    Fill();
    ToolRun a = Checkpoint("a"), b = Checkpoint("b");
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    auto jsonText = [](const std::string &note) {
        std::string out;
        for (char c : note)
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    };
    ToolRun jsonl = Tool({"journal", "export", "--journal", spec_, "--station", "a"});
    ASSERT_EQ(jsonl.status, 0) << jsonl.out;
    EXPECT_EQ(Lines(jsonl.out), 7u) << jsonl.out;
    const std::string line =
        "{\"node\":\"a\",\"size\":6,\"checkpoint\":\"" + jsonText(a.out) + "\"}\n";
    EXPECT_EQ(jsonl.out.substr(jsonl.out.size() - std::min(line.size(), jsonl.out.size())), line)
        << jsonl.out;
    EXPECT_EQ(jsonl.out.find("line1/b"), std::string::npos) << jsonl.out;

    ToolRun csv = Tool({"journal", "export", "--journal", spec_, "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.out;
    const std::string table =
        "\r\n\r\nnode,size,checkpoint\r\na,6,\"" + a.out + "\"\r\nb,2,\"" + b.out + "\"\r\n";
    EXPECT_EQ(csv.out.substr(csv.out.size() - std::min(table.size(), csv.out.size())), table)
        << csv.out;
}

// With a log key, each append signs its tree as a checkpoint in the same transaction: a
// signature that cannot be made adds no record.
TEST_F(JournalLog, EachAppendSignsItsCheckpoint)
{
    tlog::SignerKey key;
    std::string error;
    ASSERT_TRUE(ReadSignerFile(dir_ + "/log.key", tlog::kEd25519, &key, &error)) << error;
    auto a = OpenJournal(spec_, "a", &error, FileLogSigner(key));
    ASSERT_TRUE(a) << error;
    ASSERT_TRUE(a->Append({MakeEntry(1, true), MakeEntry(2, true), MakeEntry(3, true)}, &error))
        << error;
    ASSERT_TRUE(a->Append({MakeEntry(4, true), MakeEntry(5, false)}, &error)) << error;
    std::unique_ptr<Store> store = OpenStore(spec_, false, &error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredCheckpoint> stored;
    ASSERT_TRUE(store->Checkpoints(std::string("a"), &stored, &error)) << error;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].size, 3u);
    EXPECT_EQ(stored[1].size, 5u);
    EXPECT_EQ(stored[1].note.rfind("factory.example/line1/a\n5\n", 0), 0u) << stored[1].note;
    // The newest is read on its own, as the proofs and the service read it.
    StoredCheckpoint newest;
    bool found = false;
    ASSERT_TRUE(store->NewestCheckpoint("a", &newest, &found, &error)) << error;
    EXPECT_TRUE(found);
    EXPECT_EQ(newest.node, "a");
    EXPECT_EQ(newest.size, 5u);
    EXPECT_EQ(newest.note, stored[1].note);
    ASSERT_TRUE(store->NewestCheckpoint("b", &newest, &found, &error)) << error;
    EXPECT_FALSE(found);
    ToolRun proof = Prove("a", 2);
    ASSERT_EQ(proof.status, 0) << proof.out;
    EXPECT_EQ(Tool({"journal", "check-proof", Save("p2", proof.out), "--vkey", vkey_}).status, 0);
    EXPECT_EQ(Verify().status, 0);

    EXPECT_FALSE(store->Append("a", {MakeEntry(6, true)}, &error,
                               [](uint64_t, const tlog::Hash &, std::string *) { return false; }));
    EXPECT_NE(error.find("cannot sign the checkpoint"), std::string::npos) << error;
    EXPECT_EQ(AllRecords(spec_).size(), 5u);
    EXPECT_EQ(Verify().status, 0);
    // A key file that others may read is no key.
    ASSERT_EQ(chmod((dir_ + "/log.key").c_str(), 0640), 0);
    EXPECT_FALSE(ReadSignerFile(dir_ + "/log.key", tlog::kEd25519, &key, &error));
    EXPECT_NE(error.find("may be read by group or others"), std::string::npos) << error;
}

// A journal of version 1 gets each node's tree on init, as if it had been kept all along.
TEST_F(JournalLog, InitComputesTheTreeOfAVersion1Journal)
{
    Fill();
    ASSERT_EQ(Checkpoint("a").status, 0);
    const std::string before = Prove("a", 5).out;
    g_backend->Sql(spec_, "DROP TABLE journal_tree");
    g_backend->Sql(spec_, "DROP TABLE journal_checkpoints");
    g_backend->Sql(spec_, "ALTER TABLE journal_records DROP COLUMN client");
    g_backend->Sql(spec_, "UPDATE schema_version SET version = 1");
    ToolRun init = Tool({"journal", "init", "--journal", spec_});
    EXPECT_EQ(init.out, "schema_version=3\n");
    ASSERT_EQ(Checkpoint("a").status, 0);
    ASSERT_EQ(Checkpoint("b").status, 0);
    // The same tree: the same path and root.
    EXPECT_EQ(Prove("a", 5).out, before);
    ToolRun b = Prove("b", 2);
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(Tool({"journal", "check-proof", Save("b2", b.out), "--vkey", vkey_}).status, 0);
    EXPECT_EQ(Verify().status, 0);
}

// A witness cosigns a checkpoint consistent with the last it cosigned, refuses a fork and says
// so; check-proof then requires the cosignatures it is asked for.
TEST_F(JournalLog, AWitnessCosignsAndRefusesAFork)
{
    Fill();
    const std::string old = Save("cp6", Checkpoint("a").out);
    auto a = Open(spec_, "a");
    std::string error;
    ASSERT_TRUE(a->Append({MakeEntry(7, true), MakeEntry(8, true)}, &error)) << error;
    ASSERT_EQ(Checkpoint("a").status, 0);
    ToolRun body =
        Tool({"journal", "consistency", "--journal", spec_, "--station", "a", "--from", old});
    ASSERT_EQ(body.status, 0) << body.out;
    EXPECT_EQ(body.out.rfind("old 6\n", 0), 0u) << body.out;
    const std::string bodyFile = Save("body", body.out);
    const std::string go = Go({"consistency", vkey_, old, bodyFile});
    EXPECT_TRUE(go.empty() || go == "ok") << go;
    const std::string state = dir_ + "/witness";
    // The first checkpoint the witness sees of the log is taken as it is.
    ToolRun first = Tool({"journal", "cosign", "--vkey", vkey_, "--key", dir_ + "/w.key", "--state",
                          state, Save("body0", "old 0\n\n" + ReadAll(old))});
    ASSERT_EQ(first.status, 0) << first.out;
    ToolRun cosigned = Tool({"journal", "cosign", "--vkey", vkey_, "--key", dir_ + "/w.key",
                             "--state", state, bodyFile});
    ASSERT_EQ(cosigned.status, 0) << cosigned.out;
    EXPECT_EQ(Lines(cosigned.out, "\xe2\x80\x94 witness.example "), 1u) << cosigned.out;

    // The proof of record 7 with the cosigned checkpoint: one witness, a quorum of one.
    const std::string proof = Prove("a", 7).out;
    const std::string withCosig =
        Save("p7c", proof.substr(0, proof.find("\n\n") + 2) + cosigned.out);
    ToolRun ok = Tool({"journal", "check-proof", withCosig, "--vkey", vkey_, "--witness", wkey_});
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("cosigned=1"), std::string::npos) << ok.out;
    ToolRun missing = Tool({"journal", "check-proof", Save("p7", proof), "--vkey", vkey_,
                            "--witness", wkey_, "--quorum", "1"});
    EXPECT_EQ(missing.status, 1) << missing.out;
    EXPECT_NE(missing.out.find("0 of the 1 witnesses cosigned"), std::string::npos) << missing.out;

    // Another journal under the same log key, forked at record 5 and grown to 8: its body is
    // refused by the witness, which cosigned this one at 8.
    std::string forkSpec = g_backend->NewJournal();
    auto f = Open(forkSpec, "a");
    ASSERT_TRUE(f->Append(
        {MakeEntry(1, true), MakeEntry(2, true), MakeEntry(3, true), MakeEntry(4, false)}, &error))
        << error;
    const std::string forkOld = Save("fork4", Checkpoint("a", forkSpec).out);
    ASSERT_TRUE(f->Append({MakeEntry(9, true), MakeEntry(9, true), MakeEntry(9, true),
                           MakeEntry(9, true), MakeEntry(9, true)},
                          &error))
        << error;
    ASSERT_EQ(Checkpoint("a", forkSpec).status, 0);
    ToolRun forkBody = Tool(
        {"journal", "consistency", "--journal", forkSpec, "--station", "a", "--from", forkOld});
    ASSERT_EQ(forkBody.status, 0) << forkBody.out;
    // As the witness receives it: from the size it last cosigned.
    ToolRun fromEight = Tool({"journal", "consistency", "--journal", forkSpec, "--station", "a",
                              "--from", Save("ours8", cosigned.out)});
    EXPECT_EQ(fromEight.status, 1) << fromEight.out;
    EXPECT_NE(fromEight.out.find("the logs have forked"), std::string::npos) << fromEight.out;
    std::string shown = forkBody.out;
    shown.replace(0, shown.find('\n'), "old 8");
    ToolRun refused = Tool({"journal", "cosign", "--vkey", vkey_, "--key", dir_ + "/w.key",
                            "--state", state, Save("forkbody", shown)});
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("a fork"), std::string::npos) << refused.out;
}

TEST_F(JournalBackend, CommandsWithoutASchemaSayInitFirst)
{
    for (const char *command : {"show", "export", "verify", "head"}) {
        SCOPED_TRACE(command);
        ToolRun run = Tool({"journal", command, "--journal", spec_});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("run 'prodline journal init' first"), std::string::npos) << run.out;
    }
    // Without any journal to name, the command says how to give one.
    std::string home = Env("HOME");
    unsetenv("HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("PRODLINE_JOURNAL");
    ToolRun none = Tool({"journal", "show"});
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(none.status, 2) << none.out;
    EXPECT_NE(none.out.find("no journal: give --journal SPEC"), std::string::npos) << none.out;
    ToolRun init = Tool({"journal", "init", "--journal", "sqlite:"});
    EXPECT_EQ(init.status, 1) << init.out;
    EXPECT_NE(init.out.find("needs a path"), std::string::npos) << init.out;
    // Reading made nothing: no SQLite file where there was none.
    if (spec_.rfind("sqlite:", 0) == 0) {
        EXPECT_NE(access(spec_.substr(7).c_str(), F_OK), 0);
    }
}

} // namespace
} // namespace station::journal

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::string backend = station::journal::Env("PRODLINE_TEST_JOURNAL_BACKEND");
    std::unique_ptr<station::journal::Backend> chosen;
    if (backend == "sqlite") {
        chosen = std::make_unique<station::journal::SqliteBackend>();
    } else if (backend == "postgresql") {
#if PRODLINE_JOURNAL_WITH_POSTGRESQL
        if (station::journal::Env("PRODLINE_TEST_PG_HOST").empty()) {
            std::fprintf(stderr, "skipped: no PostgreSQL server (run under pg_server.sh)\n");
            return 77;
        }
        chosen = std::make_unique<station::journal::PostgresBackend>();
#else
        std::fprintf(stderr, "skipped: this build has no PostgreSQL journal (no libpq)\n");
        return 77;
#endif
    } else {
        std::fprintf(stderr, "PRODLINE_TEST_JOURNAL_BACKEND must be sqlite or postgresql\n");
        return 2;
    }
    station::journal::g_backend = chosen.get();
    int status = RUN_ALL_TESTS();
    chosen.reset();
    return status;
}
