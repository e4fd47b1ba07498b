// The host OEM-info store on its own: its contract, persistence across processes, age
// counting, and blocks that stay whole under concurrent and killed writers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "prodline_platform/oeminfo_store.h"
#include "sim_oeminfo.h"
#include "sim_state.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The one record that is divided into sub-records; the listing test below shows its id as 210. The
// plain record calls refuse this id, and the ForReuse calls refuse every other id tried here.
constexpr uint32_t kMain = PLSIM_OEMINFO_REUSE_RECORD;
// Sub-records are read and written in whole blocks of this size, 64 bytes in the listing below; 63
// and 65 are both refused.
constexpr uint32_t kBlock = PLSIM_OEMINFO_BLOCK_SIZE;

class SimStoreTest : public ProdlineTest {
protected:
    testenv::TempDir dir_;
    void SetUp() override
    {
        ProdlineTest::SetUp();
        // Set in the environment rather than passed to a call, so children made by fork inherit it
        // and work on the same store as the test.
        setenv("PRODLINE_SIM_DIR", (dir_ / "state").c_str(), 1);
        testsim::MarkState(dir_ / "state");
    }
    void TearDown() override
    {
        unsetenv("PRODLINE_SIM_DIR");
        ProdlineTest::TearDown();
    }
};

// A block that tells who wrote it and whether it is whole: byte 0 the writer, byte 1 the
// write's number, every other byte derived from both.
Bytes SignedBlock(uint8_t writer, uint8_t seq)
{
    Bytes block(kBlock);
    block[0] = writer;
    block[1] = seq;
    // The sum is cut to its low 8 bits: SignedBlock(1, 2) has 31 + 14 + 2 = 47 at byte 2 and 108
    // at byte 63. Two blocks of one writer with different numbers differ in every derived byte,
    // since 7 is odd and the numbers differ by less than 256, so a mix of them shows.
    for (uint32_t i = 2; i < kBlock; ++i)
        block[i] = static_cast<uint8_t>(writer * 31u + seq * 7u + i);
    return block;
}

// Rebuilds the block that the first two bytes claim and compares all of it, so no record of what
// was written is needed. A block of zeros is not whole: SignedBlock(0, 0) has 2 at byte 2. The
// block must hold at least two bytes.
bool IsWhole(const Bytes &block) { return block == SignedBlock(block[0], block[1]); }

Bytes ReadBlock(int32_t subIdx, int *rc)
{
    // Starts as zeros and is returned whatever the call answers, so a caller must look at *rc
    // before trusting the content.
    Bytes block(kBlock);
    *rc = OeminfoReadForReuse(kMain, subIdx, kBlock, block.data());
    return block;
}

// Runs body in a child process and waits for it; its result is the child's exit status.
template <typename Body> int InChild(Body body)
{
    // The child works on a copy of the test's memory: nothing it assigns comes back. It leaves
    // through _exit, which runs no destructors or exit handlers, so the fixture's directory is not
    // cleaned up by the child.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status keeps only the low 8 bits, so body should return 0 to 255. A child ended by a
    // signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Listed {
    std::vector<std::string> items;
};

void ListItem(const plsim_oeminfo_item *item, void *ctx)
{
    // One line of text per item lets a test compare a whole listing, order included, in one
    // expectation. A record of id 300 holding the single byte 7 becomes "record 300 age 1 len 1
    // first 7".
    std::string text =
        item->isSubRecord
            ? "sub " + std::to_string(item->mainIdx) + "." + std::to_string(item->subIdx)
            : "record " + std::to_string(item->id) + " age " + std::to_string(item->age);
    // An item of length 0 has no first byte to read, so 0 is printed in its place.
    text += " len " + std::to_string(item->len) + " first " +
            std::to_string(item->len ? item->data[0] : 0);
    static_cast<Listed *>(ctx)->items.push_back(text);
}

std::vector<std::string> Listing()
{
    Listed listed;
    EXPECT_EQ(plsim_oeminfo_foreach(ListItem, &listed), 0);
    return listed.items;
}

TEST_F(SimStoreTest, UnknownIdsAndBadSizesAreRefused)
{
    uint32_t value = 0;
    // One byte longer than the largest record, so that "write longer than a record" passes a
    // buffer that really has the length it states and is refused for that length alone.
    uint8_t buf[PLSIM_OEMINFO_RECORD_MAX + 1] = {0};
    // The calls run while this array is being filled, one after another in the order listed; the
    // loop below only judges the answers they left.
    struct Case {
        const char *label;
        int rc;
    } const cases[] = {
        {"age of a negative id", OeminfoGetAge(-1, 4, &value)},
        {"age past the last id", OeminfoGetAge(PLSIM_OEMINFO_RECORD_IDS, 4, &value)},
        {"age of the divided record", OeminfoGetAge(kMain, 4, &value)},
        {"age of another size", OeminfoGetAge(5, 8, &value)},
        {"age without a place", OeminfoGetAge(5, 4, nullptr)},
        {"read of an unknown id", OeminfoRead(-1, 4, buf)},
        {"read without a buffer", OeminfoRead(5, 4, nullptr)},
        {"write of an unknown id", plsim_oeminfo_write_record(PLSIM_OEMINFO_RECORD_IDS, 4, buf)},
        {"write of the divided record", plsim_oeminfo_write_record(kMain, 4, buf)},
        {"write longer than a record", plsim_oeminfo_write_record(5, sizeof buf, buf)},
        {"write without a buffer", plsim_oeminfo_write_record(5, 4, nullptr)},
        {"info of another record", OeminfoGetInfoForReuse(211, 11, &value)},
        {"info of a negative sub-record", OeminfoGetInfoForReuse(kMain, -1, &value)},
        {"info past the last sub-record", OeminfoGetInfoForReuse(kMain, 64, &value)},
        {"info without a place", OeminfoGetInfoForReuse(kMain, 11, nullptr)},
        {"block read of another size", OeminfoReadForReuse(kMain, 11, 63, buf)},
        {"block read of another record", OeminfoReadForReuse(0, 11, kBlock, buf)},
        {"block read without a buffer", OeminfoReadForReuse(kMain, 11, kBlock, nullptr)},
        {"block write of another size", OeminfoWriteForReuse(kMain, 11, 65, buf)},
        {"block write past the last sub-record", OeminfoWriteForReuse(kMain, 64, kBlock, buf)},
        {"block write without a buffer", OeminfoWriteForReuse(kMain, 11, kBlock, nullptr)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NE(c.rc, 0);
        // OEMINFO_SUB_RECORD_ABSENT answers a valid question about a sub-record not yet written. A
        // bad argument must not be mistaken for that.
        EXPECT_NE(c.rc, OEMINFO_SUB_RECORD_ABSENT);
    }
    EXPECT_TRUE(Listing().empty()) << "nothing was stored";
}

TEST_F(SimStoreTest, EmptyStoreHasNoRecordsAndAbsentSubRecords)
{
    // Both start at 7 so that the zeros expected below can only come from the calls having stored
    // them.
    uint32_t age = 7, totalByte = 7;
    uint8_t buf[4] = {0};
    // A record never written has an age, 0, and the call succeeds; reading the same record fails.
    // A caller can therefore ask for the age without knowing whether the record exists.
    EXPECT_EQ(OeminfoGetAge(5, 4, &age), 0);
    EXPECT_EQ(age, 0u);
    EXPECT_NE(OeminfoRead(5, 4, buf), 0);
    EXPECT_EQ(OeminfoGetInfoForReuse(kMain, 11, &totalByte), OEMINFO_SUB_RECORD_ABSENT);
    EXPECT_EQ(totalByte, 0u);
    int rc = 0;
    ReadBlock(11, &rc);
    EXPECT_NE(rc, 0);
}

TEST_F(SimStoreTest, RecordAgeCountsItsWritesAndReadsStopAtItsLength)
{
    const uint8_t first[] = {1, 2, 3, 4, 5, 6}, second[] = {9, 8, 7, 6};
    ASSERT_EQ(plsim_oeminfo_write_record(5, sizeof first, first), 0);
    ASSERT_EQ(plsim_oeminfo_write_record(5, sizeof second, second), 0);
    // The same bytes as the write before, yet counted: the age is the number of writes, 3 here,
    // not the number of changes.
    ASSERT_EQ(plsim_oeminfo_write_record(5, sizeof second, second), 0);
    uint32_t age = 0;
    EXPECT_EQ(OeminfoGetAge(5, 4, &age), 0);
    EXPECT_EQ(age, 3u);
    uint8_t buf[6] = {0};
    EXPECT_EQ(OeminfoRead(5, 4, buf), 0);
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes(second, second + 4));
    EXPECT_EQ(OeminfoRead(5, 0, buf), 0);
    // The first write had 6 bytes and the later ones 4. A read of 5 fails because a write replaces
    // the record with its length, leaving no tail of the longer one.
    EXPECT_NE(OeminfoRead(5, 5, buf), 0) << "longer than the last write";
    EXPECT_EQ(OeminfoGetAge(6, 4, &age), 0);
    EXPECT_EQ(age, 0u) << "another record";
}

TEST_F(SimStoreTest, WrittenBlockCreatesTheSubRecord)
{
    Bytes block = SignedBlock(1, 2);
    ASSERT_EQ(OeminfoWriteForReuse(kMain, 14, kBlock, block.data()), 0);
    uint32_t totalByte = 0;
    EXPECT_EQ(OeminfoGetInfoForReuse(kMain, 14, &totalByte), 0);
    EXPECT_EQ(totalByte, kBlock);
    // Writing sub-record 14 creates that one only; its neighbours stay absent.
    EXPECT_EQ(OeminfoGetInfoForReuse(kMain, 32, &totalByte), OEMINFO_SUB_RECORD_ABSENT);
    int rc = -1;
    EXPECT_EQ(ReadBlock(14, &rc), block);
    EXPECT_EQ(rc, 0);
}

TEST_F(SimStoreTest, StatePersistsAcrossProcesses)
{
    Bytes block = SignedBlock(3, 4);
    const uint8_t record[] = {'S', 'N', '1'};
    // The child's memory is gone once it exits, so what the parent reads afterwards can only have
    // come through the state directory.
    int child = InChild([&] {
        bool ok = OeminfoWriteForReuse(kMain, 11, kBlock, block.data()) == 0 &&
                  plsim_oeminfo_write_record(40, sizeof record, record) == 0;
        return ok ? 0 : 1;
    });
    ASSERT_EQ(child, 0);
    int rc = -1;
    EXPECT_EQ(ReadBlock(11, &rc), block);
    uint8_t buf[3] = {0};
    EXPECT_EQ(OeminfoRead(40, sizeof buf, buf), 0);
    EXPECT_EQ(Bytes(buf, buf + 3), Bytes(record, record + 3));

    ASSERT_EQ(plsim_oeminfo_write_record(40, sizeof record, record), 0);
    // One write was made by the first child and one by the parent, and a third process must count
    // 2. This shows the age is kept in the store and not in a process. The 100 marks a failed
    // call, apart from any age expected here.
    EXPECT_EQ(InChild([] {
                  uint32_t age = 0;
                  return OeminfoGetAge(40, 4, &age) == 0 ? static_cast<int>(age) : 100;
              }),
              2);
}

TEST_F(SimStoreTest, InitEmptiesTheStoreAndListingFollowsIds)
{
    const uint8_t record[] = {7};
    Bytes block = SignedBlock(5, 6);
    ASSERT_EQ(plsim_oeminfo_write_record(300, sizeof record, record), 0);
    // A length of 0 with no buffer is a valid write and is counted like any other, hence age 2 and
    // len 0 in the listing.
    ASSERT_EQ(plsim_oeminfo_write_record(2, 0, nullptr), 0);
    ASSERT_EQ(plsim_oeminfo_write_record(2, 0, nullptr), 0);
    ASSERT_EQ(OeminfoWriteForReuse(kMain, 32, kBlock, block.data()), 0);
    ASSERT_EQ(OeminfoWriteForReuse(kMain, 11, kBlock, block.data()), 0);
    // Written in the order 300, 2, 32, 11 but listed by ascending id, with the plain records
    // before the sub-records. The "first 5" is the writer byte of SignedBlock(5, 6).
    EXPECT_EQ(Listing(), (std::vector<std::string>{
                             "record 2 age 2 len 0 first 0", "record 300 age 1 len 1 first 7",
                             "sub 210.11 len 64 first 5", "sub 210.32 len 64 first 5"}));
    // What a killed writer left behind goes too.
    dir_.Write("state/oeminfo/sub-210-14.tmp", "torn");
    ASSERT_EQ(plsim_oeminfo_init(), 0);
    EXPECT_TRUE(Listing().empty());
    uint32_t age = 9;
    EXPECT_EQ(OeminfoGetAge(300, 4, &age), 0);
    EXPECT_EQ(age, 0u);
    EXPECT_NE(access((dir_ / "state/oeminfo/sub-210-14.tmp").c_str(), F_OK), 0);
}

TEST_F(SimStoreTest, ConcurrentWritersNeverTearABlockNorLoseACount)
{
    constexpr int kWriters = 4, kWrites = 40;
    // A whole block must be there before the first fork; otherwise an early read could find the
    // sub-record absent and be counted as failed.
    ASSERT_EQ(OeminfoWriteForReuse(kMain, 14, kBlock, SignedBlock(0, 0).data()), 0);
    std::vector<pid_t> writers;
    for (int w = 1; w <= kWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            const uint8_t one[] = {static_cast<uint8_t>(w)};
            for (int seq = 0; seq < kWrites; ++seq) {
                Bytes block = SignedBlock(static_cast<uint8_t>(w), static_cast<uint8_t>(seq));
                if (OeminfoWriteForReuse(kMain, 14, kBlock, block.data()) != 0 ||
                    plsim_oeminfo_write_record(9, sizeof one, one) != 0)
                    _exit(1);
            }
            // Without leaving here the child would go on in the fork loop and then into the
            // parent's checks.
            _exit(0);
        }
        writers.push_back(pid);
    }
    // Read while they write: every block seen is one that some writer wrote whole.
    int reads = 0, torn = 0, failed = 0;
    // Each turn makes one read and then reaps at most one writer. WNOHANG keeps waitpid from
    // blocking, so reading goes on until the last writer has been reaped.
    for (int alive = kWriters; alive > 0;) {
        int rc = -1;
        Bytes block = ReadBlock(14, &rc);
        ++reads;
        failed += rc != 0;
        // Only a successful read is checked for wholeness; a failed one is counted in failed and
        // its block ignored.
        torn += rc == 0 && !IsWhole(block);
        int status = 0;
        if (waitpid(-1, &status, WNOHANG) > 0) {
            --alive;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
        }
    }
    EXPECT_GT(reads, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
    uint32_t age = 0;
    EXPECT_EQ(OeminfoGetAge(9, 4, &age), 0);
    // 4 writers with 40 writes each make 160. Two writers that read the same age and both stored
    // it plus one would leave the total short.
    EXPECT_EQ(age, static_cast<uint32_t>(kWriters * kWrites)) << "every write counted once";
    int rc = -1;
    Bytes last = ReadBlock(14, &rc);
    EXPECT_TRUE(IsWhole(last));
    // Whichever write came last overall was also its own writer's last, so its number must be 39,
    // whoever wrote it.
    EXPECT_EQ(last[1], kWrites - 1) << "the last block is some writer's last";
}

TEST_F(SimStoreTest, KilledWriterLeavesTheOldBlockOrTheNew)
{
    // A fixed seed repeats the same series of pauses in each run, though where in a write a kill
    // lands still depends on timing.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> pause(0, 2000); // microseconds: a write takes a few ms
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    ASSERT_EQ(OeminfoWriteForReuse(kMain, 32, kBlock, SignedBlock(0, 0).data()), 0);
    int rounds = 0;
    for (; rounds < 300 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        pid_t pid = fork();
        if (pid == 0) {
            // Never ends by itself: seq wraps from 255 to 0 and the child writes until it is
            // killed.
            for (uint8_t seq = 0;; ++seq)
                OeminfoWriteForReuse(kMain, 32, kBlock, SignedBlock(1, seq).data());
        }
        usleep(static_cast<useconds_t>(pause(random)));
        kill(pid, SIGKILL);
        // The child must be dead before the block is read, or it could still be writing. It is
        // also reaped before the assertions, so one that fails and leaves the test leaves no
        // writer running.
        waitpid(pid, nullptr, 0);
        int rc = -1;
        Bytes block = ReadBlock(32, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(IsWhole(block));
        // The killed writer's lock is gone with it, and its leftovers do not stand in the way.
        Bytes mine = SignedBlock(2, static_cast<uint8_t>(rounds));
        // The round is cut to a byte, so round 260 writes number 4. Writer 2 is the parent, writer
        // 1 the killed child, which keeps their blocks apart.
        ASSERT_EQ(OeminfoWriteForReuse(kMain, 32, kBlock, mine.data()), 0);
        ASSERT_EQ(ReadBlock(32, &rc), mine);
    }
    // The time limit may end the loop early; fewer than six rounds would prove too little about
    // kills to count as a pass.
    EXPECT_GT(rounds, 5);
}

} // namespace
