// The SQLite journal under faults: a VFS over the default one fails the Nth call of one kind
// (open, read, write, sync, truncate, lock, shared memory) and SQLite's own allocator fails
// its Nth allocation, while a journal is opened, migrated, appended to and read back. Whatever
// fails, the call that met it says so with SQLite's reason, and the journal afterwards holds
// exactly what the calls reported as done: a failed append adds nothing, a read that answers
// answers in full.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "station/journal/record.h"
#include "station/journal/schema.h"
#include "journal_fixtures.h"
#include "station/journal/store.h"
#include "station/journal/verify.h"

namespace station::journal {
namespace {

enum Op { kOpen, kRead, kWrite, kSync, kTruncate, kLock, kShmMap, kShmLock, kAlloc, kOps };
const char *const kOpNames[kOps] = {"open", "read",    "write",    "sync", "truncate",
                                    "lock", "shm_map", "shm_lock", "alloc"};

// What fails: calls at..at+times-1 of one kind answer rc. Every call is counted.
struct Plan {
    int op = -1;
    int at = 0;
    int times = 1;
    int rc = SQLITE_IOERR;
    bool sharedMemory = true; // false: a file system that gives none (no WAL there)
    int calls[kOps] = {};
};
Plan g_plan;

bool Fails(Op op)
{
    int n = ++g_plan.calls[op];
    return op == g_plan.op && n >= g_plan.at && n < g_plan.at + g_plan.times;
}

struct FaultFile {
    sqlite3_file base;
    sqlite3_file *real; // just after this struct, in the space SQLite gives for a file
};
sqlite3_file *Real(sqlite3_file *f) { return reinterpret_cast<FaultFile *>(f)->real; }
const sqlite3_io_methods *M(sqlite3_file *f) { return Real(f)->pMethods; }

int Close(sqlite3_file *f) { return M(f)->xClose(Real(f)); }
int Read(sqlite3_file *f, void *p, int n, sqlite3_int64 at)
{
    return Fails(kRead) ? g_plan.rc : M(f)->xRead(Real(f), p, n, at);
}
int Write(sqlite3_file *f, const void *p, int n, sqlite3_int64 at)
{
    return Fails(kWrite) ? g_plan.rc : M(f)->xWrite(Real(f), p, n, at);
}
int Truncate(sqlite3_file *f, sqlite3_int64 size)
{
    return Fails(kTruncate) ? g_plan.rc : M(f)->xTruncate(Real(f), size);
}
// No power is lost here: the fsyncs would only cost time.
int Sync(sqlite3_file *, int) { return Fails(kSync) ? g_plan.rc : SQLITE_OK; }
int FileSize(sqlite3_file *f, sqlite3_int64 *size) { return M(f)->xFileSize(Real(f), size); }
int Lock(sqlite3_file *f, int level)
{
    return Fails(kLock) ? g_plan.rc : M(f)->xLock(Real(f), level);
}
int Unlock(sqlite3_file *f, int level) { return M(f)->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file *f, int *out) { return M(f)->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file *f, int op, void *arg) { return M(f)->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file *f) { return M(f)->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file *f) { return M(f)->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **p)
{
    return Fails(kShmMap) ? g_plan.rc : M(f)->xShmMap(Real(f), page, size, extend, p);
}
int ShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    // Only taking a lock fails; letting one go always works.
    if ((flags & SQLITE_SHM_LOCK) != 0 && Fails(kShmLock))
        return g_plan.rc;
    return M(f)->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file *f) { M(f)->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file *f, int deleteFlag) { return M(f)->xShmUnmap(Real(f), deleteFlag); }
int Fetch(sqlite3_file *f, sqlite3_int64 at, int n, void **p)
{
    return M(f)->xFetch(Real(f), at, n, p);
}
int Unfetch(sqlite3_file *f, sqlite3_int64 at, void *p) { return M(f)->xUnfetch(Real(f), at, p); }

const sqlite3_io_methods kWithShm = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};
const sqlite3_io_methods kWithoutShm = {1,
                                        Close,
                                        Read,
                                        Write,
                                        Truncate,
                                        Sync,
                                        FileSize,
                                        Lock,
                                        Unlock,
                                        CheckReservedLock,
                                        FileControl,
                                        SectorSize,
                                        DeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

sqlite3_vfs *g_realVfs = nullptr;
sqlite3_vfs g_faultVfs;

int OpenFile(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *f = reinterpret_cast<FaultFile *>(file);
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    if (Fails(kOpen))
        return g_plan.rc;
    int rc = g_realVfs->xOpen(g_realVfs, name, f->real, flags, outFlags);
    if (f->real->pMethods != nullptr)
        f->base.pMethods = g_plan.sharedMemory ? &kWithShm : &kWithoutShm;
    return rc;
}

sqlite3_mem_methods g_realMemory;
void *Malloc(int n) { return Fails(kAlloc) ? nullptr : g_realMemory.xMalloc(n); }
void *Realloc(void *p, int n) { return Fails(kAlloc) ? nullptr : g_realMemory.xRealloc(p, n); }

// The fault VFS as SQLite's default, and (with allocations) the failing allocator, for one
// test; SQLite as it was afterwards.
class SqliteFaults {
public:
    explicit SqliteFaults(bool allocations) : allocations_(allocations)
    {
        if (allocations_) {
            EXPECT_EQ(sqlite3_shutdown(), SQLITE_OK);
            EXPECT_EQ(sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_realMemory), SQLITE_OK);
            sqlite3_mem_methods faulty = g_realMemory;
            faulty.xMalloc = Malloc;
            faulty.xRealloc = Realloc;
            EXPECT_EQ(sqlite3_config(SQLITE_CONFIG_MALLOC, &faulty), SQLITE_OK);
        }
        EXPECT_EQ(sqlite3_initialize(), SQLITE_OK);
        g_realVfs = sqlite3_vfs_find(nullptr);
        g_faultVfs = *g_realVfs;
        g_faultVfs.pNext = nullptr;
        g_faultVfs.zName = "prodline-test-faults";
        g_faultVfs.szOsFile = int(sizeof(FaultFile)) + g_realVfs->szOsFile;
        g_faultVfs.xOpen = OpenFile;
        EXPECT_EQ(sqlite3_vfs_register(&g_faultVfs, 1), SQLITE_OK);
        g_plan = Plan{};
    }
    ~SqliteFaults()
    {
        g_plan = Plan{};
        sqlite3_vfs_unregister(&g_faultVfs);
        if (allocations_) {
            EXPECT_EQ(sqlite3_shutdown(), SQLITE_OK);
            EXPECT_EQ(sqlite3_config(SQLITE_CONFIG_MALLOC, &g_realMemory), SQLITE_OK);
            EXPECT_EQ(sqlite3_initialize(), SQLITE_OK);
        }
    }
    SqliteFaults(const SqliteFaults &) = delete;
    SqliteFaults &operator=(const SqliteFaults &) = delete;

private:
    bool allocations_;
};

bool SqliteRun()
{
    const char *backend = std::getenv("PRODLINE_TEST_JOURNAL_BACKEND");
    return backend != nullptr && std::string(backend) == "sqlite";
}

// What one run of open, schema version, migrate, append, scan, heads and signed lines did.
struct Outcome {
    bool migrated = false, appended = false;
    std::string failed, error; // the first step that failed, and its message
    std::vector<Record> records;
    bool scanned = false;
    std::vector<Head> heads;
    bool headsRead = false;
    std::vector<Entry> lines;
    bool linesRead = false;
};

Outcome Steps(const std::string &spec)
{
    // A filter that selects every record, so that its parameters are bound too.
    Filter everything;
    everything.batchId = "b1";
    everything.node = "a";
    Outcome run;
    std::string &error = run.error;
    std::unique_ptr<Store> store = OpenStore(spec, true, &error);
    int version = -1;
    if (!store) {
        run.failed = "open";
    } else if (!store->SchemaVersion(&version, &error)) {
        run.failed = "schema version";
    } else if (!(run.migrated = store->Migrate(&error))) {
        run.failed = "migrate";
    } else if (!(run.appended = store->Append("a", SignedEntries(3, 3), &error))) {
        run.failed = "append";
    } else if (!(run.scanned = store->Scan(
                     everything,
                     [&](const Record &r) {
                         run.records.push_back(r);
                         return true;
                     },
                     &error))) {
        run.failed = "scan";
    } else if (!(run.headsRead = store->Heads(&run.heads, &error))) {
        run.failed = "heads";
    } else if (!(run.linesRead = store->SignedLines("b1", &run.lines, &error))) {
        run.failed = "signed lines";
    }
    return run;
}

// The journal as it is once the faults are gone, against what the run reported.
void CheckAfter(const std::string &spec, const Outcome &run, size_t before)
{
    const Plan saved = g_plan;
    g_plan = Plan{};
    std::string error;
    std::unique_ptr<Store> store = OpenStore(spec, false, &error);
    ASSERT_TRUE(store) << error;
    int version = -1;
    ASSERT_TRUE(store->SchemaVersion(&version, &error)) << error;
    if (before == 0 && !run.migrated) {
        // A failed migration leaves no schema behind, not half of one.
        EXPECT_EQ(version, 0);
        g_plan = saved;
        return;
    }
    ASSERT_EQ(version, kSchemaVersion);
    std::vector<Record> records = ScanAll(*store);
    EXPECT_EQ(records.size(), before + (run.appended ? 3 : 0));
    EXPECT_FALSE(CheckChain(records));
    std::vector<Head> heads;
    ASSERT_TRUE(store->Heads(&heads, &error)) << error;
    if (records.empty()) {
        EXPECT_TRUE(heads.empty());
    } else {
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0].seq, records.back().seq);
        EXPECT_EQ(heads[0].hash, records.back().hash);
    }
    // A read that answered answered in full.
    if (run.scanned) {
        ASSERT_EQ(run.records.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(run.records[i].hash, records[i].hash);
    }
    if (run.headsRead) {
        EXPECT_EQ(run.heads.size(), heads.size());
    }
    if (run.linesRead) {
        EXPECT_EQ(run.lines.size(), records.size());
    }
    g_plan = saved;
}

// A message that goes on to a reason, and not to SQLite's words for a call that succeeded.
void ExpectAReason(const std::string &error)
{
    EXPECT_NE(error.find(": "), std::string::npos) << error;
    for (const char *success : {"not an error", "another row available", "no more rows available"})
        EXPECT_EQ(error.find(success), std::string::npos) << error;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SqliteJournalFaults : public testing::Test {
protected:
    void SetUp() override
    {
        if (!SqliteRun())
            GTEST_SKIP() << "the SQLite faults run in the SQLite run";
        char path[] = "/tmp/prodline-journal-faults-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        dir_ = path;
        path_ = dir_ + "/journal.sqlite";
        // A journal of two records on node a, as the runs that append to one start from.
        std::string error;
        {
            std::unique_ptr<Store> store = OpenStore("sqlite:" + path_, true, &error);
            ASSERT_TRUE(store) << error;
            ASSERT_TRUE(store->Migrate(&error)) << error;
            ASSERT_TRUE(store->Append("a", SignedEntries(1, 2), &error)) << error;
        }
        twoRecords_ = ReadAll(path_);
        ASSERT_FALSE(twoRecords_.empty());
    }
    void TearDown() override
    {
        if (!dir_.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
        }
    }
    // The journal file as a run starts from it: none, or the two records.
    void Reset(bool fresh)
    {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            unlink((path_ + suffix).c_str());
        if (!fresh)
            std::ofstream(path_, std::ios::binary) << twoRecords_;
    }

    struct Totals {
        int runs = 0, failures = 0;
        bool reachedTheEnd = false; // a run made fewer calls than the one it was to fail
    };
    // Fails call 1, 1 + stride, ... of the plan's kind, each in a run of its own, until a run
    // no longer reaches the call; checks each run's report and the journal after it.
    Totals EveryCall(Plan plan, bool fresh, int stride = 1)
    {
        Totals totals;
        for (int at = 1; at < 100000; at += stride) {
            SCOPED_TRACE(std::string(kOpNames[plan.op]) + " call " + std::to_string(at) +
                         (fresh ? " of a new journal" : " of a journal of two records"));
            Reset(fresh);
            plan.at = at;
            g_plan = plan;
            Outcome run = Steps("sqlite:" + path_);
            int reached = g_plan.calls[plan.op];
            ++totals.runs;
            if (!run.failed.empty()) {
                ++totals.failures;
                SCOPED_TRACE(run.failed);
                ExpectAReason(run.error);
            }
            CheckAfter("sqlite:" + path_, run, fresh ? 0 : 2);
            totals.reachedTheEnd = reached < at;
            if (totals.reachedTheEnd || HasFatalFailure())
                break;
        }
        g_plan = Plan{};
        EXPECT_TRUE(totals.reachedTheEnd) << totals.runs << " runs";
        return totals;
    }

    std::string dir_, path_, twoRecords_;
};

TEST_F(SqliteJournalFaults, EachFileCallFailingInTurn)
{
    SqliteFaults faults(false);
    struct Case {
        Op op;
        int rc;
        bool failsSomething; // false: SQLite may go on without the call (only a truncation)
    };
    const Case cases[] = {
        {kOpen, SQLITE_CANTOPEN, true},         {kRead, SQLITE_IOERR_READ, true},
        {kWrite, SQLITE_IOERR_WRITE, true},     {kWrite, SQLITE_FULL, true},
        {kSync, SQLITE_IOERR_FSYNC, true},      {kTruncate, SQLITE_IOERR_TRUNCATE, false},
        {kLock, SQLITE_IOERR_LOCK, true},       {kShmMap, SQLITE_IOERR_SHMMAP, true},
        {kShmLock, SQLITE_IOERR_SHMLOCK, true},
    };
    for (const Case &c : cases) {
        for (bool fresh : {true, false}) {
            Plan plan;
            plan.op = c.op;
            plan.rc = c.rc;
            Totals totals = EveryCall(plan, fresh);
            // Every kind of call is made, and failing it fails something.
            EXPECT_GT(totals.runs, 1) << kOpNames[c.op];
            if (c.failsSomething) {
                EXPECT_GT(totals.failures, 0) << kOpNames[c.op] << (fresh ? " new" : " two");
            }
            if (HasFatalFailure())
                return;
        }
    }
}

// A lock held by another process for a moment is waited for, not reported.
TEST_F(SqliteJournalFaults, ABriefLockIsWaitedFor)
{
    SqliteFaults faults(false);
    for (Op op : {kLock, kShmLock}) {
        for (bool fresh : {true, false}) {
            for (int at = 1; at <= 12; ++at) {
                SCOPED_TRACE(std::string(kOpNames[op]) + " busy from call " + std::to_string(at));
                Reset(fresh);
                g_plan = Plan{};
                g_plan.op = op;
                g_plan.at = at;
                g_plan.times = 3;
                g_plan.rc = SQLITE_BUSY;
                Outcome run = Steps("sqlite:" + path_);
                EXPECT_EQ(run.failed, "") << run.error;
                CheckAfter("sqlite:" + path_, run, fresh ? 0 : 2);
            }
        }
    }
}

TEST_F(SqliteJournalFaults, NoWriteAheadLogWithoutSharedMemory)
{
    SqliteFaults faults(false);
    Reset(true);
    g_plan.sharedMemory = false;
    std::string error;
    EXPECT_FALSE(OpenStore("sqlite:" + path_, true, &error));
    EXPECT_NE(error.find("cannot switch to write-ahead logging: the journal mode stays delete"),
              std::string::npos)
        << error;
    ExpectAReason(error);
}

TEST_F(SqliteJournalFaults, EachAllocationFailingInTurn)
{
    SqliteFaults faults(true);
    // Every allocation of the runs on a journal of two records; a new journal's run makes
    // those too after its migration, and about 2.5 times as many: every 7th of them.
    for (bool fresh : {true, false}) {
        Plan plan;
        plan.op = kAlloc;
        plan.rc = SQLITE_NOMEM;
        Totals totals = EveryCall(plan, fresh, fresh ? 7 : 1);
        EXPECT_GT(totals.failures, 0);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace station::journal
