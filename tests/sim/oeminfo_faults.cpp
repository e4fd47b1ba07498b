// The host OEM-info store when a call it makes fails: each of its calls is run once with its
// first, second, ... libc call failing until it runs through, and every run must either do
// what it promises or fail with the failed call's error in its problem and the store as it
// was (a store being emptied keeps what it could not remove, as it was).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libc_interpose_calls.h"
#include "prodline_platform/oeminfo_store.h"
#include "sim_oeminfo.h"
#include "sim_state.h"
#include "test_env.h"
#include "tree_view.h"

namespace {

constexpr uint32_t kMain = PLSIM_OEMINFO_REUSE_RECORD;
constexpr uint32_t kBlock = PLSIM_OEMINFO_BLOCK_SIZE;
using Tree = std::map<std::string, std::string>;

class StoreFaultTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        setenv("PRODLINE_SIM_DIR", state_.c_str(), 1);
        interpose_skip_syncs(1);
    }
    void TearDown() override
    {
        interpose_skip_syncs(0);
        interpose_stop_faults();
        unsetenv("PRODLINE_SIM_DIR");
        ProdlineTest::TearDown();
    }
    // A state whose store holds record 40 (age 3) and sub-record 11.
    void Lay() const
    {
        treeview::Empty(dir_.path());
        testsim::MarkState(state_);
        dir_.Write("state/oeminfo/.lock", "");
        dir_.Write("state/oeminfo/record-40", std::string("\3\0\0\0ab", 6));
        dir_.Write("state/oeminfo/sub-210-11", std::string(kBlock, 'b'));
    }
    std::string Store(const std::string &name) const { return state_ + "/oeminfo/" + name; }

    // Runs call with each of its libc calls failing in turn: every run is done (done()
    // holds) or fails with the error in its problem, and kept(before, after) holds of the
    // tree. The fault points the call has.
    int EveryFaultPoint(const std::function<void()> &lay, const std::function<int()> &call,
                        const std::function<void()> &done,
                        const std::function<void(const Tree &, const Tree &)> &kept)
    {
        Tree before;
        int descriptors = 0, rc = 0;
        int points = interpose::ForEachFaultPoint(
            EIO,
            [&] {
                descriptors = testenv::OpenDescriptors();
                lay();
                before = treeview::Tree(dir_.path());
            },
            [&] { rc = call(); },
            [&](int n) {
                SCOPED_TRACE("call " + std::to_string(n) + " failing");
                EXPECT_EQ(testenv::OpenDescriptors(), descriptors) << "a descriptor left open";
                if (rc == 0) {
                    done();
                    return;
                }
                std::string problem = plsim_oeminfo_problem();
                EXPECT_NE(problem.find(std::strerror(EIO)), std::string::npos) << problem;
                kept(before, treeview::Tree(dir_.path()));
            });
        EXPECT_EQ(rc, 0) << "the run without a fault: " << plsim_oeminfo_problem();
        done();
        return points;
    }

    testenv::TempDir dir_{treeview::MemoryScratch()};
    const std::string state_ = dir_ / "state";
};

void Unchanged(const Tree &before, const Tree &after)
{
    EXPECT_EQ(after, before) << "a failed call changed the store";
}

// What stays stands as it stood.
void NothingButRemoved(const Tree &before, const Tree &after)
{
    for (const auto &[path, seen] : after) {
        auto was = before.find(path);
        EXPECT_TRUE(was != before.end() && was->second == seen) << path << " changed";
    }
}

TEST_F(StoreFaultTest, WritesAreWholeOrLeaveTheStoreAsItWas)
{
    const uint8_t record[] = {'x', 'y', 'z'};
    const std::string block(kBlock, 'n');
    struct {
        const char *label;
        std::function<int()> call;
        std::string file, content;
    } const cases[] = {
        {"record", [&] { return plsim_oeminfo_write_record(40, sizeof record, record); },
         "record-40", std::string("\4\0\0\0xyz", 7)},
        {"sub-record", [&] { return OeminfoWriteForReuse(kMain, 11, kBlock, block.data()); },
         "sub-210-11", block},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A write whose rename may not survive a crash fails, its new content in place.
        auto oldOrNew = [&](const Tree &before, Tree after) {
            std::string &file = after["/state/oeminfo/" + c.file];
            if (file == "33152 " + c.content) {
                EXPECT_NE(std::string(plsim_oeminfo_problem()).find("may not survive a crash"),
                          std::string::npos)
                    << plsim_oeminfo_problem();
                file = before.at("/state/oeminfo/" + c.file);
            }
            Unchanged(before, after);
        };
        int points = EveryFaultPoint(
            [&] { Lay(); }, c.call,
            [&] { EXPECT_EQ(testenv::ReadWhole(Store(c.file)), c.content); }, oldOrNew);
        EXPECT_GT(points, 10);
        // The directory's fsync, after the file's own, failing: a write not to report done.
        Lay();
        interpose_fail_call("fsync", 2, EIO);
        int rc = c.call();
        interpose_stop_faults();
        EXPECT_EQ(rc, -1);
        EXPECT_NE(std::string(plsim_oeminfo_problem()).find("may not survive a crash"),
                  std::string::npos)
            << plsim_oeminfo_problem();
    }
}

TEST_F(StoreFaultTest, ReadsFailWithTheFailedCallsProblem)
{
    uint32_t age = 0, total = 0;
    uint8_t buf[kBlock];
    const std::function<int()> calls[] = {
        [&] { return OeminfoGetAge(40, 4, &age) == 0 && age == 3 ? 0 : -1; },
        [&] { return OeminfoRead(40, 2, buf) == 0 && std::memcmp(buf, "ab", 2) == 0 ? 0 : -1; },
        [&] { return OeminfoGetInfoForReuse(kMain, 11, &total) == 0 && total == kBlock ? 0 : -1; },
    };
    for (const auto &call : calls)
        EXPECT_GT(EveryFaultPoint([&] { Lay(); }, call, [] {}, Unchanged), 2);
}

TEST_F(StoreFaultTest, EmptyingKeepsWhatItCannotRemoveAsItWas)
{
    auto lay = [&] {
        Lay();
        dir_.Write("state/oeminfo/record-1", std::string("\1\0\0\0a", 5));
        dir_.Write("state/oeminfo/record-40.tmp-0123456789abcdef", "a dead writer's");
    };
    int points = EveryFaultPoint(
        lay, [] { return plsim_oeminfo_init(); },
        [&] {
            for (const char *name : {"record-1", "record-40", "sub-210-11"})
                EXPECT_EQ(access(Store(name).c_str(), F_OK), -1) << name;
            EXPECT_EQ(access(Store(".lock").c_str(), F_OK), 0);
        },
        NothingButRemoved);
    EXPECT_GT(points, 10);
}

TEST_F(StoreFaultTest, AnEmptyingThatMayNotSurviveACrashFails)
{
    Lay();
    interpose_fail_call("fsync", 1, EIO);
    int rc = plsim_oeminfo_init();
    interpose_stop_faults();
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(plsim_oeminfo_problem(), "oeminfo cannot be made durable: Input/output error");
}

TEST_F(StoreFaultTest, LayingOutTheStoreFailsWithItsProblem)
{
    auto lay = [&] {
        treeview::Empty(dir_.path());
        testsim::MarkState(state_);
    };
    int state = -1;
    // A store laid out in a new state is thrown away with it when it fails: only the
    // problem and the descriptors are held to account here.
    auto anything = [](const Tree &, const Tree &) {};
    int points = EveryFaultPoint(
        [&] {
            lay();
            state = open(state_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        },
        [&] {
            int rc = plsim_oeminfo_lay_out(state);
            close(state);
            return rc;
        },
        [&] { EXPECT_EQ(access(Store(".lock").c_str(), F_OK), 0); }, anything);
    EXPECT_GT(points, 2);
}

} // namespace
