// The safe-file library when a call it makes fails: each operation is run once with its
// first, second, ... call failing until it runs through, and every run must end either done
// (what the operation promises is in place) or refused with the call's errno and reason,
// nothing changed and no descriptor left open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libc_interpose_calls.h"
#include "safefile.h"
#include "sim_state.h"
#include "test_env.h"
#include "tree_view.h"

namespace {

namespace fs = std::filesystem;

using treeview::Empty;
using treeview::Tree;

ino_t Inode(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What an operation ended with.
struct Outcome {
    bool done;
    int err = 0;
    std::string why;
};

Outcome Done() { return {true, 0, ""}; }
Outcome Refused() { return {false, errno, sf_why()}; }

// One operation and the world it runs in.
struct FaultCase {
    const char *label;
    std::function<void()> lay;                   // the tree it starts from, laid out afresh
    std::function<void()> arm;                   // faults of its own, armed before each run
    std::function<Outcome()> run;                // the operation
    std::function<void(const Outcome &)> isDone; // checks what a run that was done left
    std::vector<std::string> mayGo;              // entries a refused run may have removed
};

class SafeFileFaultTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        interpose_skip_syncs(1);
    }
    void TearDown() override
    {
        interpose_skip_syncs(0);
        interpose_stop_faults();
        unsetenv(SF_STATE_ENV);
        ProdlineTest::TearDown();
    }

    // Runs c with each of its calls failing in turn with err: the fault points it has. A
    // raced error (ENOENT, EEXIST: another made or removed something meanwhile) may be
    // refused with an error of its own, the reason fresh all the same.
    int EveryFaultPoint(const FaultCase &c, int err, bool raced = false)
    {
        std::map<std::string, std::string> before;
        int descriptors = 0;
        Outcome got{false, 0, ""};
        auto withoutGone = [&](std::map<std::string, std::string> tree) {
            for (const std::string &gone : c.mayGo)
                tree.erase("/" + gone);
            return tree;
        };
        int points = interpose::ForEachFaultPoint(
            err,
            [&] {
                Empty(dir_.path());
                c.lay();
                before = withoutGone(Tree(dir_.path()));
                descriptors = testenv::OpenDescriptors();
                // A reason left from an earlier failure, which a refusal must not give.
                EXPECT_EQ(sf_open_dir("stale", 0, nullptr), -1);
                if (c.arm)
                    c.arm();
            },
            [&] { got = c.run(); },
            [&](int n) {
                SCOPED_TRACE(std::string(c.label) + ": call " + std::to_string(n) +
                             " failing with " + std::strerror(err));
                EXPECT_EQ(testenv::OpenDescriptors(), descriptors) << "a descriptor left open";
                if (got.done) {
                    c.isDone(got);
                    return;
                }
                if (raced) {
                    EXPECT_NE(got.why, "is not an absolute path") << "a reason left from before";
                } else {
                    EXPECT_EQ(got.err, err) << got.why;
                    EXPECT_NE(got.why.find(std::strerror(err)), std::string::npos) << got.why;
                }
                EXPECT_EQ(withoutGone(Tree(dir_.path())), before) << "a refusal changed the tree";
            });
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(got.done) << "the run without a fault: " << got.why;
        c.isDone(got);
        return points;
    }

    std::string At(const std::string &rel) const { return dir_ / rel; }

    testenv::TempDir dir_{treeview::MemoryScratch()};
};

// The entries of dir whose names begin with prefix.
std::vector<std::string> Named(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(dir, ignored)) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
            names.push_back(name);
    }
    return names;
}

TEST_F(SafeFileFaultTest, ReplaceIsWholeOrNothingWhateverCallFails)
{
    const std::string dead = "params.tmp-0123456789abcdef";
    const std::string theirs = "sub/params.tmp-00000000000000ff";
    auto lay = [&] {
        dir_.Write("params", "old");
        dir_.Write("sub/params", "old");
        dir_.Write(dead, "half a write");
        dir_.Write("sub/" + dead, "half a write");
        dir_.Write("params.tmp-0123456789abcdeg", "not a temporary's name");
        // Another user's file is no writer's of this user: left by no live writer.
        if (geteuid() == 0) {
            dir_.Write(theirs, "planted");
            ASSERT_EQ(chown(At(theirs).c_str(), 65534, 65534), 0);
        }
    };
    for (const char *rel : {"params", "sub/params"}) {
        const std::string path = At(rel), holder = fs::path(path).parent_path().string();
        int dir = -1;
        FaultCase c{
            rel,
            lay,
            [&] { dir = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
            [&] {
                int rc = sf_replace_at(dir, rel, "new", 3);
                Outcome got = rc == SF_UNCHANGED ? Refused() : Done();
                if (rc == SF_NOT_DURABLE) {
                    got.err = errno;
                    got.why = sf_why();
                }
                close(dir);
                return got;
            },
            [&](const Outcome &got) {
                EXPECT_EQ(testenv::ReadWhole(path), "new");
                // A cleaner that failed leaves the dead writer's temporary to the next one.
                for (const std::string &left : Named(holder, "params.tmp-"))
                    EXPECT_TRUE(left == dead || left == "params.tmp-0123456789abcdeg" ||
                                "sub/" + left == theirs)
                        << left << " left behind";
                if (!got.err)
                    return;
                EXPECT_NE(got.why.find("may not survive a crash"), std::string::npos) << got.why;
            },
            {dead, "sub/" + dead, theirs},
        };
        for (int err : {EIO, EINTR})
            EXPECT_GT(EveryFaultPoint(c, err), 10);
    }
}

TEST_F(SafeFileFaultTest, ReplaceRefusesANameThatIsNoFileInTheDirectory)
{
    dir_.Write("params", "old");
    int dir = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const std::string longDir = std::string(SF_PATH_MAX, 'd') + "/params";
    struct {
        std::string rel;
        int err;
        const char *why;
    } const cases[] = {
        {"sub/", EINVAL, "is not a name inside the directory"},
        {"..", EINVAL, "is not a name inside the directory"},
        {std::string(256, 'n'), EINVAL, "is not a name inside the directory"},
        {longDir, ENAMETOOLONG, "is too long a name"},
        {"missing/params", ENOENT, "does not exist"},
    };
    const auto before = Tree(dir_.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rel.substr(0, 40));
        EXPECT_EQ(sf_replace_at(dir, c.rel.c_str(), "x", 1), SF_UNCHANGED);
        EXPECT_EQ(errno, c.err);
        EXPECT_STREQ(sf_why(), c.why);
    }
    close(dir);
    EXPECT_EQ(Tree(dir_.path()), before);
}

class NewStateFaultTest : public SafeFileFaultTest {
protected:
    std::string State() const { return dir_ / "a/b/state"; }
    // A new state holding "params", put in place.
    static Outcome Lay(bool force, const char *const *keep)
    {
        sf_new_state s;
        if (sf_new_state_begin(&s, force) != 0)
            return Refused();
        if (sf_replace_at(s.dir, "params", "v2", 2) != SF_REPLACED) {
            Outcome got = Refused();
            sf_new_state_abort(&s);
            return got;
        }
        int rc = sf_new_state_commit(&s, keep);
        if (rc < 0)
            return Refused();
        return rc == SF_NOT_DURABLE ? Outcome{true, errno, sf_why()} : Done();
    }
    // Only the state stands beside the state, but for what is left of an old one that could
    // not be removed once it was exchanged: the commit is done, and says nothing of it.
    void LeftBeside(bool replaced) const
    {
        for (const std::string &name : Named(dir_ / "a/b", "")) {
            EXPECT_TRUE(name == "state" || (replaced && name.rfind(".state.", 0) == 0))
                << name << " left beside the state";
        }
    }
    void IsNew(const Outcome &got) const
    {
        EXPECT_EQ(testenv::ReadWhole(State() + "/params"), "v2");
        EXPECT_NE(Inode(State() + "/" + SF_STATE_MARKER), 0u);
        if (got.err != 0) {
            EXPECT_NE(got.why.find("may not survive a crash"), std::string::npos) << got.why;
        }
    }
};

TEST_F(NewStateFaultTest, AFirstStateIsMadeWholeOrLeavesNothing)
{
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
                setenv(SF_STATE_ENV, State().c_str(), 1);
                if (v.empty) {
                    for (const char *d : {"a", "a/b", "a/b/state"})
                        mkdir(At(d).c_str(), 0700);
                }
            },
            [&] {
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
        EXPECT_GT(EveryFaultPoint(c, v.err, v.raced), 10);
    }
}

TEST_F(NewStateFaultTest, ForcedStateReplacesTheOldWholeOrKeepsIt)
{
    const std::string tooLong = std::string(SF_PATH_MAX, 'd') + "/lock";
    const char *const keep[] = {"prodline.lock", "oeminfo/.lock", "oeminfo/missing",
                                tooLong.c_str(), nullptr};
    for (int oldKernel : {0, EINVAL, ENOSYS}) {
        ino_t lock = 0;
        FaultCase c{
            oldKernel ? "replaced state, renames of old" : "replaced state",
            [&] {
                setenv(SF_STATE_ENV, State().c_str(), 1);
                for (const char *d : {"a", "a/b"})
                    mkdir(At(d).c_str(), 0700);
                testsim::MarkState(State());
                dir_.Write("a/b/state/params", "v1");
                dir_.Write("a/b/state/prodline.lock", "");
                dir_.Write("a/b/state/oeminfo/.lock", "");
                dir_.Write("a/b/state/oeminfo/record-1", "x");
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
                EXPECT_TRUE(kept == 0 || kept == lock) << "a lock carried is the same file";
                EXPECT_EQ(Inode(State() + "/oeminfo/record-1"), 0u) << "the old state's";
                LeftBeside(true);
            },
            {},
        };
        EXPECT_GT(EveryFaultPoint(c, EIO), 10);
        if (oldKernel == 0) {
            for (int raced : {ENOENT, EEXIST})
                EXPECT_GT(EveryFaultPoint(c, raced, true), 10);
        }
    }
}

TEST_F(SafeFileFaultTest, WalksAndOpensRefuseWithTheFailedCallsReason)
{
    const std::string state = dir_ / "state";
    auto layState = [&] {
        testsim::MarkState(state);
        dir_.Write("state/sub/file", "12345");
        dir_.Write("state/log", "");
        chmod(At("state/sub").c_str(), 0700);
        setenv(SF_STATE_ENV, state.c_str(), 1);
    };
    auto opened = [](int fd) {
        if (fd < 0)
            return Refused();
        close(fd);
        return Done();
    };
    int stateDir = -1;
    auto openState = [&] { stateDir = open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
    auto inState = [&](const std::function<Outcome(int)> &use) {
        Outcome got = use(stateDir);
        close(stateDir);
        return got;
    };
    auto nothing = [](const Outcome &) {};
    const FaultCase cases[] = {
        {"walk making x/y/z",
         [] {},
         nullptr,
         [&] { return opened(sf_open_dir(At("x/y/z").c_str(), 1, nullptr)); },
         [&](const Outcome &) { EXPECT_NE(Inode(At("x/y/z")), 0u); },
         {}},
        {"walk of the root itself",
         [] {},
         nullptr,
         [&] { return opened(sf_open_dir("/", 0, nullptr)); },
         nothing,
         {}},
        {"open path making a file",
         layState,
         nullptr,
         [&] { return opened(sf_open_path(At("state/new").c_str(), O_WRONLY | O_CREAT)); },
         [&](const Outcome &) { EXPECT_NE(Inode(At("state/new")), 0u); },
         {}},
        {"open path",
         layState,
         nullptr,
         [&] { return opened(sf_open_path(At("state/log").c_str(), O_WRONLY | O_APPEND)); },
         nothing,
         {}},
        {"state", layState, nullptr, [&] { return opened(sf_state_open()); }, nothing, {}},
        {"read in a directory",
         layState,
         openState,
         [&] {
             return inState([](int dir) {
                 char buf[8];
                 ssize_t n = sf_read_at(dir, "sub/file", buf, sizeof buf, nullptr);
                 return n == 5 ? Done() : Refused();
             });
         },
         nothing,
         {}},
        {"directory made in a directory",
         layState,
         openState,
         [&] {
             return inState([&](int dir) { return opened(sf_open_dir_at(dir, "sub/new", 1)); });
         },
         [&](const Outcome &) { EXPECT_NE(Inode(At("state/sub/new")), 0u); },
         {}},
        {"file made in a directory",
         layState,
         openState,
         [&] {
             return inState([&](int dir) {
                 return opened(sf_open_at(dir, "sub/made", O_RDWR | O_CREAT, nullptr));
             });
         },
         [&](const Outcome &) { EXPECT_NE(Inode(At("state/sub/made")), 0u); },
         {}},
    };
    for (const FaultCase &c : cases) {
        for (int err : {EIO, EINTR})
            EXPECT_GT(EveryFaultPoint(c, err), 1) << c.label;
        for (int raced : {ENOENT, EEXIST})
            EXPECT_GT(EveryFaultPoint(c, raced, true), 1) << c.label;
    }
}

} // namespace

namespace {

TEST_F(SafeFileFaultTest, ARelativeStatePathNeedsAWorkingDirectory)
{
    setenv(SF_STATE_ENV, "rel/state", 1);
    char path[SF_PATH_MAX];
    interpose_fail_calls("getcwd", 1, 2, EACCES);
    int rc = sf_state_path(path, sizeof path);
    int err = errno;
    int state = sf_state_open();
    interpose_stop_faults();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EACCES);
    EXPECT_STREQ(sf_why(),
                 "is relative to a working directory that cannot be had: Permission denied");
    EXPECT_EQ(state, -1) << "refused, not taken for a missing state";
}

TEST_F(SafeFileFaultTest, WhatIsNoRegularFileIsNamedForWhatItIs)
{
    struct {
        const char *name;
        mode_t type;
        dev_t device;
        const char *why;
    } const cases[] = {
        {"socket", S_IFSOCK, 0, "is a socket, not a regular file"},
        {"char", S_IFCHR, makedev(1, 3), "is a character device, not a regular file"},
        {"block", S_IFBLK, makedev(7, 0), "is a block device, not a regular file"},
    };
    int dir = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (mknod(At(c.name).c_str(), c.type | 0600, c.device) != 0) {
            EXPECT_NE(c.type, S_IFSOCK) << "a socket needs no privilege";
            continue; // a device needs root
        }
        char buf[8];
        EXPECT_EQ(sf_read_at(dir, c.name, buf, sizeof buf, nullptr), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_STREQ(sf_why(), c.why);
    }
    close(dir);
}

} // namespace
