// The PostgreSQL journal against a server that refuses or goes away: each statement of an
// append refused in turn (by triggers that raise, drop the head row or end the session in the
// middle of the batch, and at commit), a head row locked by another session past the lock
// timeout, and every call on a session the server has ended. The call fails with the server's
// reason and the journal afterwards holds what it held before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if PRODLINE_JOURNAL_WITH_POSTGRESQL
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <functional>
#include <thread>

#include "station/journal/record.h"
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

std::string Conninfo(const std::string &db)
{
    return "host=" + Env("PRODLINE_TEST_PG_HOST") + " port=" + Env("PRODLINE_TEST_PG_PORT") +
           " user=" + Env("PRODLINE_TEST_PG_USER") + " dbname=" + db;
}

// A session of the test's own, beside the journal's.
class Session {
public:
    explicit Session(const std::string &db) : conn_(PQconnectdb(Conninfo(db).c_str()))
    {
        EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
        PQsetNoticeProcessor(
            conn_, [](void *, const char *) {}, nullptr);
    }
    ~Session() { PQfinish(conn_); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // The first value of the first row, or "" for none.
    std::string Sql(const std::string &sql)
    {
        PGresult *r = PQexec(conn_, sql.c_str());
        ExecStatusType status = PQresultStatus(r);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            << sql << ": " << PQresultErrorMessage(r);
        std::string value =
            status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return value;
    }

private:
    PGconn *conn_;
};

const char kRefuse[] = "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$BEGIN RAISE EXCEPTION 'refused by the test'; END$$";

class PostgresJournalFaults : public testing::Test {
protected:
    void SetUp() override
    {
        if (Env("PRODLINE_TEST_JOURNAL_BACKEND") != "postgresql")
            GTEST_SKIP() << "the PostgreSQL faults run in the PostgreSQL run";
    }
    // A new database holding two records on node a.
    void NewJournal()
    {
        db_ = "faults_" + std::to_string(getpid()) + "_" + std::to_string(++count_);
        Session("postgres").Sql("CREATE DATABASE " + db_);
        spec_ = "postgresql:///" + db_ + "?host=" + Env("PRODLINE_TEST_PG_HOST") +
                "&port=" + Env("PRODLINE_TEST_PG_PORT") + "&user=" + Env("PRODLINE_TEST_PG_USER");
        std::string error;
        std::unique_ptr<Store> store = OpenStore(spec_, true, &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->Migrate(&error)) << error;
        ASSERT_TRUE(store->Append("a", SignedEntries(1, 2), &error)) << error;
    }
    // The journal still holds node a's two records, intact, and no other head.
    void ExpectUnchanged()
    {
        std::string error;
        std::unique_ptr<Store> store = OpenStore(spec_, true, &error);
        ASSERT_TRUE(store) << error;
        std::vector<Record> records = ScanAll(*store);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_FALSE(CheckChain(records));
        std::vector<Head> heads;
        ASSERT_TRUE(store->Heads(&heads, &error)) << error;
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0].node, "a");
        EXPECT_EQ(heads[0].seq, 2u);
        EXPECT_EQ(heads[0].hash, records[1].hash);
    }
    std::string db_, spec_;
    static int count_;
};
int PostgresJournalFaults::count_ = 0;

TEST_F(PostgresJournalFaults, EachStatementOfAnAppendRefused)
{
    struct Case {
        const char *name;
        std::vector<std::string> sql;
        const char *node;
        const char *reason;
    };
    const std::string ended = "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                              "$$BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); "
                              "PERFORM pg_sleep(5); RETURN NEW; END$$";
    const Case cases[] = {
        {"the head row's insert",
         {kRefuse, "CREATE TRIGGER t BEFORE INSERT ON journal_heads FOR EACH ROW EXECUTE "
                   "FUNCTION refuse()"},
         "a",
         "refused by the test"},
        {"the head row silently dropped",
         {"CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NULL; "
          "END$$",
          "CREATE TRIGGER t BEFORE INSERT ON journal_heads FOR EACH ROW EXECUTE FUNCTION "
          "refuse()"},
         "z",
         "the node's head is missing"},
        {"the records' insert",
         {kRefuse, "CREATE TRIGGER t BEFORE INSERT ON journal_records FOR EACH ROW EXECUTE "
                   "FUNCTION refuse()"},
         "a",
         "refused by the test"},
        {"the head's move",
         {kRefuse, "CREATE TRIGGER t BEFORE UPDATE ON journal_heads FOR EACH ROW EXECUTE "
                   "FUNCTION refuse()"},
         "a",
         "refused by the test"},
        {"the commit",
         {kRefuse, "CREATE CONSTRAINT TRIGGER t AFTER INSERT ON journal_records DEFERRABLE "
                   "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse()"},
         "a",
         "refused by the test"},
        {"the session ended in the middle of the batch",
         {ended, "CREATE TRIGGER t BEFORE INSERT ON journal_records FOR EACH ROW EXECUTE "
                 "FUNCTION refuse()"},
         "a",
         "connection"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NewJournal();
        {
            Session side(db_);
            for (const std::string &sql : c.sql)
                side.Sql(sql);
        }
        std::string error;
        std::unique_ptr<Store> store = OpenStore(spec_, true, &error);
        ASSERT_TRUE(store) << error;
        EXPECT_FALSE(store->Append(c.node, SignedEntries(3, 3), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        store.reset();
        Session(db_).Sql("DROP FUNCTION refuse() CASCADE");
        ExpectUnchanged();
    }
}

// A writer of the same node that holds its head past the timeout setting: the append gives
// up with the server's reason rather than waiting on, or writing around the lock; so does a
// statement that runs past it. Run in a child of its own, so that a wait without end fails
// the test rather than hanging it.
TEST_F(PostgresJournalFaults, AWaitPastTheTimeoutSetting)
{
    NewJournal();
    Session holder(db_);
    holder.Sql("BEGIN");
    holder.Sql("SELECT seq FROM journal_heads WHERE node = 'a' FOR UPDATE");
    auto inChild = [&](const std::function<bool()> &body) {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(20);
            _exit(body() ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    setenv("PRODLINE_JOURNAL_TIMEOUT_MS", "100", 1);
    auto refusedFor = [&](const char *reason,
                          const std::function<bool(Store &, std::string *)> &call) {
        return inChild([&] {
            std::string error;
            std::unique_ptr<Store> store = OpenStore(spec_, true, &error);
            if (!store || call(*store, &error) || error.find(reason) == std::string::npos) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return false;
            }
            return true;
        });
    };
    EXPECT_TRUE(refusedFor("lock timeout", [](Store &s, std::string *e) {
        return s.Append("a", SignedEntries(3, 1), e);
    }));
    // So does a migration while another process holds the schema's lock.
    Session migrating(db_);
    migrating.Sql("SELECT pg_advisory_lock(7294113560021)");
    EXPECT_TRUE(refusedFor("lock timeout", [](Store &s, std::string *e) { return s.Migrate(e); }));
    migrating.Sql("SELECT pg_advisory_unlock(7294113560021)");
    // A statement of an append that runs on past it.
    Session side(db_);
    side.Sql("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM "
             "pg_sleep(30); RETURN NEW; END$$");
    side.Sql("CREATE TRIGGER t BEFORE INSERT ON journal_records FOR EACH ROW EXECUTE FUNCTION "
             "slow()");
    EXPECT_TRUE(refusedFor("statement timeout", [](Store &s, std::string *e) {
        return s.Append("b", SignedEntries(1, 1), e);
    }));
    side.Sql("DROP FUNCTION slow() CASCADE");
    unsetenv("PRODLINE_JOURNAL_TIMEOUT_MS");
    std::string error;
    std::unique_ptr<Store> store = OpenStore(spec_, true, &error);
    ASSERT_TRUE(store) << error;
    // Another node's writer does not wait for it.
    EXPECT_TRUE(store->Append("b", SignedEntries(1, 1), &error)) << error;
    holder.Sql("ROLLBACK");
    EXPECT_TRUE(store->Append("a", SignedEntries(3, 1), &error)) << error;
}

// Every call on a session the server has ended fails, naming why, and changes nothing.
TEST_F(PostgresJournalFaults, EveryCallOnAnEndedSession)
{
    using Call = std::function<bool(Store &, std::string *)>;
    const std::vector<std::pair<const char *, Call>> calls = {
        {"schema version",
         [](Store &s, std::string *e) {
             int v = 0;
             return s.SchemaVersion(&v, e);
         }},
        {"migrate", [](Store &s, std::string *e) { return s.Migrate(e); }},
        {"append", [](Store &s, std::string *e) { return s.Append("a", SignedEntries(3, 2), e); }},
        {"scan",
         [](Store &s, std::string *e) {
             return s.Scan(
                 Filter{}, [](const Record &) { return true; }, e);
         }},
        {"heads",
         [](Store &s, std::string *e) {
             std::vector<Head> heads;
             return s.Heads(&heads, e);
         }},
        {"signed lines",
         [](Store &s, std::string *e) {
             std::vector<Entry> lines;
             return s.SignedLines("b1", &lines, e);
         }},
    };
    NewJournal();
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        std::string error;
        std::unique_ptr<Store> store = OpenStore(spec_, true, &error);
        ASSERT_TRUE(store) << error;
        Session side(db_);
        const std::string others = "FROM pg_stat_activity WHERE datname = current_database() "
                                   "AND pid <> pg_backend_pid()";
        side.Sql("SELECT pg_terminate_backend(pid) " + others);
        for (int i = 0; i < 500 && side.Sql("SELECT count(*) " + others) != "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(call(*store, &error));
        EXPECT_NE(error.find("connection"), std::string::npos) << error;
        // The session once found gone stays gone: the next call fails too, at once.
        error.clear();
        EXPECT_FALSE(call(*store, &error));
        EXPECT_NE(error.find("connection"), std::string::npos) << error;
    }
    ExpectUnchanged();
}

// A column retyped behind the journal's back reads as no number: the chain shows it altered
// from its first record, never as intact.
TEST_F(PostgresJournalFaults, AColumnOfAnotherTypeBreaksTheChain)
{
    NewJournal();
    Session(db_).Sql("ALTER TABLE journal_records ALTER COLUMN line TYPE integer");
    std::string error;
    std::unique_ptr<Store> store = OpenStore(spec_, true, &error);
    ASSERT_TRUE(store) << error;
    std::vector<Record> records = ScanAll(*store);
    ASSERT_EQ(records.size(), 2u);
    std::optional<Finding> finding = CheckChain(records);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->seq, 1u);
    EXPECT_EQ(finding->breach, Breach::kAltered);
}

} // namespace
} // namespace station::journal
#endif
