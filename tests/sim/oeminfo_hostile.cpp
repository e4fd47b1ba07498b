// The host OEM-info store in a broken or hostile state directory: whatever stands in place of
// a record file or the lock fails the call at once and changes nothing; a planted link is
// never written through; a held lock fails a writer after the bounded wait; a refused state
// directory and a full disk fail every write and leave the store as it was.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hostile_state.h"
#include "prodline_platform/oeminfo_store.h"
#include "sim_oeminfo.h"
#include "sim_state.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hostile::WithinBound;
constexpr uint32_t kMain = PLSIM_OEMINFO_REUSE_RECORD;
constexpr uint32_t kBlock = PLSIM_OEMINFO_BLOCK_SIZE;

// Each test starts with a marked state directory and an empty store, then damages files beneath it
// by path. The environment variable tells the store which state to use, so a test can move to
// another directory by setting it again.
class HostileStoreTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        setenv("PRODLINE_SIM_DIR", state_.c_str(), 1);
        testsim::MarkState(state_);
        // This also creates the .lock file that the held-lock test opens without O_CREAT. A failed
        // assertion here keeps the test body from running.
        ASSERT_EQ(plsim_oeminfo_init(), 0);
    }
    void TearDown() override
    {
        unsetenv("PRODLINE_SIM_DIR");
        // Cleared here and not in the tests that set it, so that a test left early by a failed
        // assertion does not pass its timeout on to the next.
        unsetenv("PRODLINE_SIM_LOCK_TIMEOUT_MS");
        ProdlineTest::TearDown();
    }
    std::string Store(const std::string &name) const { return state_ + "/oeminfo/" + name; }

    // Must stay declared before state_, which is built from it: members are initialised in the
    // order of their declaration.
    testenv::TempDir dir_;
    const std::string state_ = dir_ / "state";
};

Bytes Block(uint8_t fill) { return Bytes(kBlock, fill); }

// Every call of the store that reads the file of record 40 or of sub-record 11, with
// whether it succeeds on that file.
struct StoreCalls {
    // CallEach() fills these by position, and all are int, so a change of order on one side alone
    // would compile and mix up the results.
    int age, read, info, block, write, record;
};

// The braced list is evaluated from left to right, so the four reads see the files as the test
// laid them out, before the two writes can replace them. That is why info can be -1 or absent in a
// round whose block write succeeds.
StoreCalls CallEach()
{
    return WithinBound("the store's calls", [] {
        uint32_t age = 0, total = 0;
        uint8_t buf[kBlock] = {0};
        Bytes block = Block(0x5a);
        const uint8_t record[] = {1, 2};
        return StoreCalls{OeminfoGetAge(40, 4, &age),
                          OeminfoRead(40, 2, buf),
                          OeminfoGetInfoForReuse(kMain, 11, &total),
                          OeminfoReadForReuse(kMain, 11, kBlock, buf),
                          OeminfoWriteForReuse(kMain, 11, kBlock, block.data()),
                          plsim_oeminfo_write_record(40, sizeof record, record)};
    });
}

TEST_F(HostileStoreTest, WhatIsNotARegularFileFailsEveryCallAtOnce)
{
    for (const hostile::Planted &planted : hostile::EveryPlanted()) {
        SCOPED_TRACE(planted.label);
        // Both entries are planted afresh in each round, since the block write of the round before
        // may have put a regular file in place of the second.
        planted.plant(Store("record-40"));
        planted.plant(Store("sub-210-11"));
        StoreCalls got = CallEach();
        EXPECT_EQ(got.age, -1);
        EXPECT_EQ(got.read, -1);
        EXPECT_EQ(got.info, -1) << "present but unreadable, not absent";
        EXPECT_EQ(got.block, -1);
        // Rewriting a record raises the age stored in the old file, so it has to read that file
        // first. A block has no age and needs no such read.
        EXPECT_EQ(got.record, -1) << "its age cannot be read";
        // A block write replaces the entry whole, whatever it was, except a directory.
        bool directory = std::string(planted.label) == "a directory";
        // A rename cannot put a regular file over a directory. The case is recognised by its
        // label, so the text compared above must match the one in EveryPlanted().
        EXPECT_EQ(got.write, directory ? -1 : 0);
        // The listing fails as a whole even where the block has just been replaced by a good file,
        // because record-40 is still the planted entry.
        EXPECT_EQ(plsim_oeminfo_foreach([](const plsim_oeminfo_item *, void *) {}, nullptr), -1);
        hostile::Clear(Store("record-40"));
        hostile::Clear(Store("sub-210-11"));
    }
    EXPECT_EQ(testenv::ReadWhole("/etc/passwd").empty(), false) << "the link's target stands";
}

TEST_F(HostileStoreTest, OversizedFilesAreRefused)
{
    dir_.Write("state/oeminfo/sub-210-11", std::string(kBlock + 1, 'x'));
    // Four bytes of age, the largest content allowed, and one byte more. The block above is
    // likewise one byte over its size.
    dir_.Write("state/oeminfo/record-40", std::string(4 + PLSIM_OEMINFO_RECORD_MAX + 1, 'x'));
    dir_.Write("state/oeminfo/record-41", "abc"); // shorter than its age
    StoreCalls got = CallEach();
    EXPECT_EQ(got.age, -1);
    EXPECT_EQ(got.read, -1);
    EXPECT_EQ(got.info, -1);
    EXPECT_EQ(got.block, -1);
    uint32_t age = 0;
    uint8_t buf[1];
    EXPECT_EQ(OeminfoGetAge(41, 4, &age), -1);
    // Asking for no bytes fails too: a file of three bytes cannot hold the four of its age,
    // whatever length is read.
    EXPECT_EQ(OeminfoRead(41, 0, buf), -1);
    EXPECT_EQ(plsim_oeminfo_write_record(41, 1, buf), -1) << "its age is not known";
    EXPECT_EQ(testenv::ReadWhole(Store("record-41")), "abc");
}

TEST_F(HostileStoreTest, AgeStopsAtItsLargestValue)
{
    // The first four bytes are the age, here already at its maximum. A write normally adds one,
    // which would wrap 0xffffffff to 0.
    const uint8_t aged[] = {0xff, 0xff, 0xff, 0xff, 'x'};
    dir_.Write("state/oeminfo/record-42", std::string(aged, aged + sizeof aged));
    ASSERT_EQ(plsim_oeminfo_write_record(42, 1, aged + 4), 0);
    uint32_t age = 0;
    EXPECT_EQ(OeminfoGetAge(42, 4, &age), 0);
    EXPECT_EQ(age, UINT32_MAX) << "never back to 0, which reads as a record never written";
}

TEST_F(HostileStoreTest, UnusableStatePathFailsEveryWrite)
{
    const uint8_t record[] = {1};
    // The store makes its directory, not the state directory's parents.
    setenv("PRODLINE_SIM_DIR", (dir_ / "missing/state").c_str(), 1);
    EXPECT_EQ(plsim_oeminfo_write_record(40, 1, record), -1);
    EXPECT_EQ(OeminfoWriteForReuse(kMain, 11, kBlock, Block(1).data()), -1);
    setenv("PRODLINE_SIM_DIR", std::string(SF_PATH_MAX - 10, 'd').c_str(), 1);
    EXPECT_EQ(plsim_oeminfo_write_record(40, 1, record), -1);
    uint32_t age = 0;
    // A record that is merely absent reads as age 0 with success. A state that cannot be reached
    // must give -1 instead, so that the two are not confused.
    EXPECT_EQ(OeminfoGetAge(40, 4, &age), -1);
    EXPECT_EQ(plsim_oeminfo_init(), -1);
}

TEST_F(HostileStoreTest, StateDirectoryTooDeepForPathsOfItsFilesServesAll)
{
    // A state whose store's files have no path that fits, reached through its descriptor.
    std::string deep = dir_.path();
    // Each round adds a slash and at most 200 letters, short enough for one file name. The last
    // piece is cut to end at SF_PATH_MAX - 6: from SF_PATH_MAX - 50 it is 43 letters and the
    // slash. The six characters left cannot take even "/oeminfo".
    while (deep.size() < SF_PATH_MAX - 6) {
        deep += "/" + std::string(std::min<size_t>(200, SF_PATH_MAX - 7 - deep.size()), 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
    }
    int dir = open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // Made relative to the open directory, so the marker needs no full path of its own.
    int marker = openat(dir, SIM_STATE_MARKER, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(marker, 0);
    close(marker);
    close(dir);
    setenv("PRODLINE_SIM_DIR", deep.c_str(), 1);
    // No init has run for this state: the reads find nothing stored yet, and the writes have to
    // make the store's directory themselves.
    StoreCalls got = CallEach();
    EXPECT_EQ(got.age, 0);
    EXPECT_EQ(got.info, OEMINFO_SUB_RECORD_ABSENT);
    EXPECT_EQ(got.write, 0);
    EXPECT_EQ(got.record, 0);
    EXPECT_EQ(plsim_oeminfo_init(), 0);
}

TEST_F(HostileStoreTest, InitFailsWhenAStoreEntryCannotBeRemoved)
{
    ASSERT_EQ(mkdir(Store("record-5").c_str(), 0700), 0);
    // The file inside is what blocks the removal, since a directory that is not empty can be
    // neither unlinked nor removed with rmdir.
    dir_.Write("state/oeminfo/record-5/inside", "x");
    EXPECT_EQ(plsim_oeminfo_init(), -1);
}

TEST_F(HostileStoreTest, PlantedLinksAtTemporaryNamesAreNeverWrittenThrough)
{
    testenv::TempDir elsewhere;
    const std::string target = elsewhere.Write("victim", "untouched");
    for (const char *name : {"sub-210-11.tmp", "record-40.tmp", ".lock.tmp"})
        ASSERT_EQ(symlink(target.c_str(), Store(name).c_str()), 0);
    const uint8_t record[] = {7};
    // The fill changes with each round (0, 1, 2), so the final read proves that the last write
    // took effect and not just the first.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(OeminfoWriteForReuse(kMain, 11, kBlock, Block(uint8_t(i)).data()), 0);
        ASSERT_EQ(plsim_oeminfo_write_record(40, sizeof record, record), 0);
    }
    EXPECT_EQ(testenv::ReadWhole(target), "untouched");
    uint8_t buf[kBlock];
    ASSERT_EQ(OeminfoReadForReuse(kMain, 11, kBlock, buf), 0);
    EXPECT_EQ(Bytes(buf, buf + kBlock), Block(2));
}

TEST_F(HostileStoreTest, LockThatIsNotARegularFileFailsWriters)
{
    for (const hostile::Planted &planted : hostile::EveryPlanted()) {
        SCOPED_TRACE(planted.label);
        // The lock made by init, or the entry planted in the round before, has to go before the
        // next can take its name.
        hostile::Clear(Store(".lock"));
        planted.plant(Store(".lock"));
        StoreCalls got = CallEach();
        EXPECT_EQ(got.write, -1);
        EXPECT_EQ(got.record, -1);
        // This read ran before the write of the same round, so it speaks for the rounds before it.
        EXPECT_EQ(got.info, OEMINFO_SUB_RECORD_ABSENT) << "nothing was written";
        EXPECT_EQ(got.age, 0) << "readers need no lock";
    }
}

TEST_F(HostileStoreTest, HeldLockFailsAWriterAfterTheBoundedWait)
{
    setenv("PRODLINE_SIM_LOCK_TIMEOUT_MS", "300", 1);
    int holder = open(Store(".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock belongs to the open file description, so this lock shuts out the store's own open of
    // the file even within one process.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    int rc = WithinBound("a write under a held lock",
                         [] { return OeminfoWriteForReuse(kMain, 11, kBlock, Block(1).data()); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, -1);
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << "it waited for the holder first";
    uint32_t total = 0;
    EXPECT_EQ(OeminfoGetInfoForReuse(kMain, 11, &total), OEMINFO_SUB_RECORD_ABSENT);

    // A lock let go within the wait serves the waiting writer.
    setenv("PRODLINE_SIM_LOCK_TIMEOUT_MS", "5000", 1);
    // Closing the descriptor drops the lock after 100 ms, well inside the 5000 ms allowed. The
    // thread takes over closing holder.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(holder);
    });
    // An EXPECT, not an ASSERT: returning here would destroy a thread not yet joined, which ends
    // the process.
    EXPECT_EQ(OeminfoWriteForReuse(kMain, 11, kBlock, Block(2).data()), 0);
    release.join();
    EXPECT_EQ(OeminfoGetInfoForReuse(kMain, 11, &total), 0);
}

TEST_F(HostileStoreTest, ABrokenLockTimeoutSettingFailsEveryWrite)
{
    // Not a number, below the range, and one above its upper end of 999999999. The lock is free
    // here, so the setting is checked even when there is nothing to wait for.
    for (const char *setting : {"soon", "-1", "1000000000"}) {
        SCOPED_TRACE(setting);
        setenv("PRODLINE_SIM_LOCK_TIMEOUT_MS", setting, 1);
        EXPECT_EQ(OeminfoWriteForReuse(kMain, 11, kBlock, Block(1).data()), -1);
        EXPECT_STREQ(plsim_oeminfo_problem(),
                     "PRODLINE_SIM_LOCK_TIMEOUT_MS must be a number of milliseconds, 0 to "
                     "999999999");
    }
    uint32_t total = 0;
    EXPECT_EQ(OeminfoGetInfoForReuse(kMain, 11, &total), OEMINFO_SUB_RECORD_ABSENT);
}

TEST_F(HostileStoreTest, RefusedStateDirectoryFailsEveryCall)
{
    const uint8_t record[] = {1, 2};
    ASSERT_EQ(plsim_oeminfo_write_record(40, sizeof record, record), 0);
    ASSERT_EQ(chmod(state_.c_str(), 0777), 0);
    StoreCalls got = CallEach();
    EXPECT_EQ(got.age, -1);
    EXPECT_EQ(got.read, -1);
    EXPECT_EQ(got.info, -1);
    EXPECT_EQ(got.block, -1);
    EXPECT_EQ(got.write, -1);
    EXPECT_EQ(got.record, -1);
    EXPECT_EQ(plsim_oeminfo_init(), -1);
    ASSERT_EQ(chmod(state_.c_str(), 0700), 0);
    uint32_t age = 0, total = 0;
    EXPECT_EQ(OeminfoGetAge(40, 4, &age), 0);
    // The first write gave age 1. A write let through would have made it 2, and an init let
    // through would have removed the record and made it 0.
    EXPECT_EQ(age, 1u) << "nothing was written meanwhile";
    EXPECT_EQ(OeminfoGetInfoForReuse(kMain, 11, &total), OEMINFO_SUB_RECORD_ABSENT);
}

TEST_F(HostileStoreTest, AnotherUsersStateDirectoryIsNeitherReadNorWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a directory of another user needs root; not running as root";
    const uint8_t record[] = {1, 2};
    ASSERT_EQ(plsim_oeminfo_write_record(40, sizeof record, record), 0);
    // Root passes the permission checks of the kernel, so the failures below come from the store's
    // own look at the owner.
    ASSERT_EQ(chown(state_.c_str(), hostile::kNobody, hostile::kNobody), 0);
    StoreCalls got = CallEach();
    EXPECT_EQ(got.age, -1);
    EXPECT_EQ(got.write, -1);
    EXPECT_EQ(got.record, -1);
    EXPECT_NE(access(Store("sub-210-11").c_str(), F_OK), 0);
}

// Another user, in a directory that everyone may write (as /tmp), lays out a state
// directory of their own with a link at the old temporary name of the pre-test block; the
// calling user is then pointed at it, as at the fallback /tmp/prodline-sim-<uid>.
TEST_F(HostileStoreTest, StatePlantedByAnotherUserIsNeverWrittenThrough)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root; not running as root";
    testenv::TempDir victimDir;
    const std::string victim = victimDir.Write("victim", "untouched");
    const std::string shared = dir_ / "tmp", planted = shared + "/prodline-sim-0";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0); // the other user may pass through
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // The mode given to mkdir is cut by the umask; chmod sets all the bits, the sticky one
    // included.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    pid_t pid = fork();
    // The group is changed first, because a process that has given up root may no longer change
    // it. The chain stops at its first failure, which the exit status reports.
    if (pid == 0) {
        // The other user: nobody, in a process of its own.
        bool ok = setgid(hostile::kNobody) == 0 && setuid(hostile::kNobody) == 0 &&
                  mkdir(planted.c_str(), 0755) == 0 &&
                  mkdir((planted + "/oeminfo").c_str(), 0777) == 0 &&
                  symlink(victim.c_str(), (planted + "/oeminfo/sub-210-11.tmp").c_str()) == 0 &&
                  symlink(victim.c_str(), (planted + "/oeminfo/.lock").c_str()) == 0;
        // _exit skips the exit handlers and buffered output copied from the test process.
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's layout";
    setenv("PRODLINE_SIM_DIR", planted.c_str(), 1);
    EXPECT_EQ(sim_state_open(), -1);
    // The planted directory has no marker either; the text shows that the owner is what refused
    // it.
    EXPECT_STREQ(sf_why(), "is owned by another user (uid 65534)");
    StoreCalls got = CallEach();
    EXPECT_EQ(got.write, -1);
    EXPECT_EQ(got.record, -1);
    EXPECT_EQ(got.info, -1);
    EXPECT_EQ(testenv::ReadWhole(victim), "untouched");
}

TEST_F(HostileStoreTest, FullDiskFailsTheWriteAndKeepsTheOldBlock)
{
    hostile::SmallFileSystem disk(dir_ / "disk");
    if (!disk.mounted())
        GTEST_SKIP() << "a small tmpfs needs root; not running as root here";
    setenv("PRODLINE_SIM_DIR", (dir_ / "disk").c_str(), 1);
    // A state directory that others may write is refused, as the test with mode 0777 shows, so the
    // mode is set before the first write.
    ASSERT_EQ(chmod((dir_ / "disk").c_str(), 0700), 0);
    testsim::MarkState(dir_ / "disk");
    ASSERT_EQ(OeminfoWriteForReuse(kMain, 11, kBlock, Block(1).data()), 0);
    const std::vector<uint8_t> big(PLSIM_OEMINFO_RECORD_MAX, 9);
    disk.Fill();
    EXPECT_EQ(plsim_oeminfo_write_record(40, uint32_t(big.size()), big.data()), -1);
    // Starts at 9 so that the 0 below must come from the call. Age 0 means that no part of the
    // failed record was left behind as a record.
    uint32_t age = 9;
    EXPECT_EQ(OeminfoGetAge(40, 4, &age), 0);
    EXPECT_EQ(age, 0u);
    uint8_t buf[kBlock];
    ASSERT_EQ(OeminfoReadForReuse(kMain, 11, kBlock, buf), 0);
    EXPECT_EQ(Bytes(buf, buf + kBlock), Block(1));
}

} // namespace
