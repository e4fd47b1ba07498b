// The host OEM-info store under load, over all its sub-records at once: writer processes
// and reader processes for a bounded time, after which every block is whole and the last one
// its writer wrote; and writers killed at random instants in the middle of their writes,
// after which every block is the one last acknowledged or the one in flight.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "prodline_platform/oeminfo_store.h"
#include "sim_oeminfo.h"
#include "sim_state.h"
#include "test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kMain = PLSIM_OEMINFO_REUSE_RECORD;
constexpr uint32_t kBlock = PLSIM_OEMINFO_BLOCK_SIZE;
constexpr int32_t kSubs = PLSIM_OEMINFO_SUB_RECORDS;
constexpr int kWriters = 4;

// Writer w owns the sub-records whose index leaves w modulo kWriters, so that the last block
// of each is known exactly.
int Owner(int32_t sub) { return sub % kWriters; }

// A block that tells its writer, its sub-record and its write's number, and whether it is
// whole: every byte after the first six is derived from those.
Bytes SignedBlock(uint8_t writer, int32_t sub, uint32_t seq)
{
    Bytes block(kBlock);
    block[0] = writer;
    block[1] = uint8_t(sub);
    for (int i = 0; i < 4; ++i)
        block[2 + i] = uint8_t(seq >> (8 * i));
    for (uint32_t i = 6; i < kBlock; ++i)
        block[i] = uint8_t(writer * 131u + uint32_t(sub) * 17u + seq * 7u + i);
    return block;
}

uint32_t SeqOf(const Bytes &block)
{
    return uint32_t(block[2]) | uint32_t(block[3]) << 8 | uint32_t(block[4]) << 16 |
           uint32_t(block[5]) << 24;
}

// Whole, and written for this sub-record by its owner.
bool IsWholeFor(const Bytes &block, int32_t sub)
{
    return block[0] == Owner(sub) && block[1] == sub &&
           block == SignedBlock(block[0], sub, SeqOf(block));
}

// The number of the write whose block the store holds for sub, or nothing when the read
// fails or the block is not whole.
std::optional<uint32_t> StoredSeq(int32_t sub)
{
    Bytes block(kBlock);
    if (OeminfoReadForReuse(kMain, sub, kBlock, block.data()) != 0 || !IsWholeFor(block, sub))
        return std::nullopt;
    return SeqOf(block);
}

// What the writers tell the test, in memory shared across fork: per sub-record the number of
// the write in flight and of the last write the store acknowledged.
struct Progress {
    std::atomic<uint32_t> inFlight[kSubs];
    std::atomic<uint32_t> acknowledged[kSubs];
};

class StoreLoadTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        setenv("PRODLINE_SIM_DIR", (dir_ / "state").c_str(), 1);
        testsim::MarkState(dir_ / "state");
        void *shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        progress_ = new (shared) Progress();
        for (int32_t sub = 0; sub < kSubs; ++sub)
            ASSERT_EQ(OeminfoWriteForReuse(kMain, sub, kBlock,
                                           SignedBlock(uint8_t(Owner(sub)), sub, 0).data()),
                      0);
    }
    void TearDown() override
    {
        munmap(progress_, sizeof(Progress));
        unsetenv("PRODLINE_SIM_DIR");
        ProdlineTest::TearDown();
    }

    // Writes the owned sub-records round after round, numbering each write after the last
    // one known; with a deadline it stops then and exits 0 when every write succeeded,
    // without one it goes on until killed.
    [[noreturn]] void Writer(int writer, const Clock::time_point *deadline)
    {
        for (;;) {
            for (int32_t sub = writer; sub < kSubs; sub += kWriters) {
                if (deadline != nullptr && Clock::now() >= *deadline)
                    _exit(0);
                uint32_t seq = progress_->inFlight[sub].load() + 1;
                progress_->inFlight[sub].store(seq);
                if (OeminfoWriteForReuse(kMain, sub, kBlock,
                                         SignedBlock(uint8_t(writer), sub, seq).data()) != 0)
                    _exit(1);
                progress_->acknowledged[sub].store(seq);
            }
        }
    }

    // Reads every sub-record until the deadline: each block whole, and never older than one
    // seen before. Exits 0 when all were, 2 after a failed, torn or stale read.
    [[noreturn]] static void Reader(const Clock::time_point &deadline)
    {
        uint32_t seen[kSubs] = {0};
        while (Clock::now() < deadline) {
            for (int32_t sub = 0; sub < kSubs; ++sub) {
                std::optional<uint32_t> seq = StoredSeq(sub);
                if (!seq || *seq < seen[sub])
                    _exit(2);
                seen[sub] = *seq;
            }
        }
        _exit(0);
    }

    template <typename Body> pid_t Spawn(Body body)
    {
        pid_t pid = fork();
        if (pid == 0)
            body();
        return pid;
    }

    testenv::TempDir dir_;
    Progress *progress_ = nullptr;
};

TEST_F(StoreLoadTest, WritersAndReadersOfEveryBlockAtOnce)
{
    constexpr int kReaders = 2;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(1500);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w)
        children.push_back(Spawn([&] { Writer(w, &deadline); }));
    for (int r = 0; r < kReaders; ++r)
        children.push_back(Spawn([&] { Reader(deadline); }));
    for (pid_t pid : children) {
        ASSERT_GT(pid, 0);
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child " << pid << " ended with status " << status;
    }
    uint32_t writes = 0;
    for (int32_t sub = 0; sub < kSubs; ++sub) {
        SCOPED_TRACE("sub-record " + std::to_string(sub));
        std::optional<uint32_t> seq = StoredSeq(sub);
        ASSERT_TRUE(seq.has_value()) << "read, and whole";
        EXPECT_EQ(*seq, progress_->acknowledged[sub].load()) << "the last write stands";
        writes += *seq;
    }
    EXPECT_GT(writes, uint32_t(kSubs)) << "every writer got round more than once";
}

TEST_F(StoreLoadTest, WritersKilledMidWriteLeaveEachBlockOldOrNew)
{
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> pause(0, 3000); // microseconds: a write takes a few ms
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(1500);
    int rounds = 0;
    for (; rounds < 200 && Clock::now() < deadline; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        pid_t writers[kWriters];
        for (int w = 0; w < kWriters; ++w)
            writers[w] = Spawn([&] { Writer(w, nullptr); });
        usleep(useconds_t(pause(random)));
        for (pid_t pid : writers) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int32_t sub = 0; sub < kSubs; ++sub) {
            SCOPED_TRACE("sub-record " + std::to_string(sub));
            std::optional<uint32_t> seq = StoredSeq(sub);
            ASSERT_TRUE(seq.has_value()) << "read, and whole";
            ASSERT_TRUE(*seq == progress_->acknowledged[sub].load() ||
                        *seq == progress_->inFlight[sub].load())
                << "block " << *seq << ", acknowledged " << progress_->acknowledged[sub].load()
                << ", in flight " << progress_->inFlight[sub].load();
            // The next writers number their writes after what the store holds.
            progress_->inFlight[sub].store(*seq);
            progress_->acknowledged[sub].store(*seq);
        }
    }
    EXPECT_GT(rounds, 5);
}

} // namespace
