// The sim state when a call it makes fails: laying out a new state and opening one are run
// once with each of their calls failing in turn (fault_points.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fault_points.h"
#include "libc_interpose_calls.h"
#include "safefile.h"
#include "sim_state.h"
#include "state_dir.h"
#include "test_env.h"

namespace {

// Hands two operations to EveryFaultPoint: Lay, which begins, fills and commits a new state, and a
// plain sim_state_open. For each fault point the scratch directory is emptied, the starting tree
// laid out, any extra fault armed and the operation run again. A done run is judged by IsNew and
// LeftBeside, while a refused one must leave the tree as it was laid. SIM_STATE_ENV names the
// state to work on, so the layouts set it before the operation runs.
class NewStateFaultTest : public SafeFileFaultTest {
protected:
    void TearDown() override
    {
        unsetenv(SIM_STATE_ENV);
        SafeFileFaultTest::TearDown();
    }
    std::string State() const { return dir_ / "a/b/state"; }
    // A new state holding "params", put in place.
    static Outcome Lay(bool force, const char *const *keep)
    {
        sim_new_state s;
        if (sim_new_state_begin(&s, force) != 0)
            return Refused();
        if (sf_replace_at(s.dir, "params", "v2", 2) != SF_REPLACED) {
            // The outcome is taken before the abort, whose own calls could overwrite errno and the
            // reason of the failure under test.
            Outcome got = Refused();
            sim_new_state_abort(&s);
            return got;
        }
        int rc = sim_new_state_commit(&s, keep);
        // Only a negative result is a refusal. SF_NOT_DURABLE means the new state is in place, so
        // it counts as done but carries errno and the reason along for IsNew to check.
        if (rc < 0)
            return Refused();
        return rc == SF_NOT_DURABLE ? Outcome{true, errno, sf_why()} : Done();
    }
    // Only the state stands beside the state, but for what is left of an old one that could
    // not be removed once it was exchanged: the commit is done, and says nothing of it.
    void LeftBeside(bool replaced) const
    {
        // The empty prefix matches every name, so this walks all entries of the parent directory,
        // hidden ones included.
        for (const std::string &name : Named(dir_ / "a/b", "")) {
            EXPECT_TRUE(name == "state" || (replaced && name.rfind(".state.", 0) == 0))
                << name << " left beside the state";
        }
    }
    void IsNew(const Outcome &got) const
    {
        EXPECT_EQ(testenv::ReadWhole(State() + "/params"), "v2");
        // Inode gives 0 for a path that lstat cannot reach, so a nonzero number shows that the
        // marker exists.
        EXPECT_NE(Inode(State() + "/" + SIM_STATE_MARKER), 0u);
        // A done outcome has a nonzero err only when Lay saw SF_NOT_DURABLE; the reason must then
        // warn about a crash.
        if (got.err != 0) {
            EXPECT_NE(got.why.find("may not survive a crash"), std::string::npos) << got.why;
        }
    }
};

TEST_F(NewStateFaultTest, AFirstStateIsMadeWholeOrLeavesNothing)
{
    // The layouts here never create prodline.lock, so a name to keep that does not exist must not
    // make the commit fail.
    const char *const keep[] = {"prodline.lock", nullptr};
    struct {
        const char *label;
        bool empty;    // an empty directory stands at the state's name, and its parents
        int oldKernel; // what a rename with flags answers, 0 where it is known
        int err;
        bool raced;
    } const variants[] = {
        {"first state", false, 0, EIO, false},
        {"first state, raced", false, 0, ENOENT, true},
        {"first state, raced", false, 0, EEXIST, true},
        {"first state in an empty directory", true, 0, EIO, false},
        {"first state, renames of old", false, EINVAL, EIO, false},
        {"first state, renames without flags", false, ENOSYS, EIO, false},
    };
    for (const auto &v : variants) {
        FaultCase c{
            v.label,
            [&] {
                setenv(SIM_STATE_ENV, State().c_str(), 1);
                if (v.empty) {
                    // Parents come first, as mkdir makes one level only. In the other variants
                    // even "a" is missing, and the operation has to create it.
                    for (const char *d : {"a", "a/b", "a/b/state"})
                        mkdir(At(d).c_str(), 0700);
                }
            },
            [&] {
                // Armed after the layout, so the layout's own calls cannot use the fault up. It
                // comes on top of the fault point under test, which drives the fallback for such a
                // rename through the same failures.
                if (v.oldKernel)
                    interpose_fail_call("renameat2", 1, v.oldKernel);
            },
            [&] { return Lay(false, keep); },
            [&](const Outcome &got) {
                IsNew(got);
                LeftBeside(v.empty);
            },
            {},
        };
        // The count of fault points must exceed ten, or the loop would pass while hardly any call
        // was made to fail.
        EXPECT_GT(EveryFaultPoint(c, v.err, v.raced), 10);
    }
}

TEST_F(NewStateFaultTest, ForcedStateReplacesTheOldWholeOrKeepsIt)
{
    // The list mixes a lock at the top, one in a subdirectory, a missing one and a name beyond
    // SF_PATH_MAX. The run without a fault must still end done, so neither of the last two may
    // refuse the commit.
    const std::string tooLong = std::string(SF_PATH_MAX, 'd') + "/lock";
    const char *const keep[] = {"prodline.lock", "oeminfo/.lock", "oeminfo/missing",
                                tooLong.c_str(), nullptr};
    for (int oldKernel : {0, EINVAL, ENOSYS}) {
        // Shared by the lambdas through their reference captures: each layout stores the inode of
        // the lock it has just made, and the check after that run compares with it.
        ino_t lock = 0;
        FaultCase c{
            oldKernel ? "replaced state, renames of old" : "replaced state",
            [&] {
                setenv(SIM_STATE_ENV, State().c_str(), 1);
                for (const char *d : {"a", "a/b"})
                    mkdir(At(d).c_str(), 0700);
                testsim::MarkState(State());
                dir_.Write("a/b/state/params", "v1");
                dir_.Write("a/b/state/prodline.lock", "");
                dir_.Write("a/b/state/oeminfo/.lock", "");
                dir_.Write("a/b/state/oeminfo/record-1", "x");
                // Set after the writes, so the modes do not depend on how the helpers made the
                // directories.
                for (const char *d : {"a", "a/b", "a/b/state", "a/b/state/oeminfo"})
                    chmod(At(d).c_str(), 0700);
                lock = Inode(State() + "/prodline.lock");
            },
            [&] {
                if (oldKernel)
                    interpose_fail_call("renameat2", 1, oldKernel);
            },
            [&] { return Lay(true, keep); },
            [&](const Outcome &got) {
                IsNew(got);
                ino_t kept = Inode(State() + "/prodline.lock");
                // Zero means the lock was not carried over, which is accepted. A copy under the
                // same name is not: a process holding the old file's lock would not exclude one
                // that locks the copy.
                EXPECT_TRUE(kept == 0 || kept == lock) << "a lock carried is the same file";
                EXPECT_EQ(Inode(State() + "/oeminfo/record-1"), 0u) << "the old state's";
                LeftBeside(true);
            },
            {},
        };
        EXPECT_GT(EveryFaultPoint(c, EIO), 10);
        // The raced errors run only with the plain rename, and with the looser check that lets a
        // refusal give an error of its own.
        if (oldKernel == 0) {
            for (int raced : {ENOENT, EEXIST})
                EXPECT_GT(EveryFaultPoint(c, raced, true), 10);
        }
    }
}

TEST_F(SafeFileFaultTest, ARelativeStatePathNeedsAWorkingDirectory)
{
    setenv(SIM_STATE_ENV, "rel/state", 1);
    char path[SF_PATH_MAX];
    interpose_fail_calls("getcwd", 1, 2, EACCES);
    int rc = sim_state_path(path, sizeof path);
    // Saved at once, because sim_state_open below may change errno before the checks run. The
    // fault stays armed across both calls, so the open meets the missing working directory too.
    int err = errno;
    int state = sim_state_open();
    interpose_stop_faults();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EACCES);
    EXPECT_STREQ(sf_why(),
                 "is relative to a working directory that cannot be had: Permission denied");
    EXPECT_EQ(state, -1) << "refused, not taken for a missing state";
}

TEST_F(SafeFileFaultTest, StateOpenRefusesWithTheFailedCallsReason)
{
    const std::string state = dir_ / "state";
    FaultCase c{"state",
                [&] {
                    testsim::MarkState(state);
                    dir_.Write("state/sub/file", "12345");
                    dir_.Write("state/log", "");
                    chmod(At("state/sub").c_str(), 0700);
                    setenv(SIM_STATE_ENV, state.c_str(), 1);
                },
                nullptr,
                [] {
                    int fd = sim_state_open();
                    if (fd < 0)
                        return Refused();
                    // Closed within the run, since EveryFaultPoint compares the number of open
                    // descriptors before and after.
                    close(fd);
                    return Done();
                },
                [](const Outcome &) {},
                {}};
    // EINTR may be retried to success or refused, but a refusal must report EINTR itself.
    for (int err : {EIO, EINTR})
        EXPECT_GT(EveryFaultPoint(c, err), 1);
    for (int raced : {ENOENT, EEXIST})
        EXPECT_GT(EveryFaultPoint(c, raced, true), 1);
    unsetenv(SIM_STATE_ENV);
}

} // namespace
