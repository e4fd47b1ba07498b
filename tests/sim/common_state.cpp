// The sim state directory: only a marked directory of this user's, closed to others, is a
// state; its path follows the environment; a new state is laid out beside the old one and put
// in place whole, carrying the locks others may hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libc_interpose_calls.h"
#include "safefile.h"
#include "sim_state.h"
#include "state_dir.h"
#include "test_env.h"
#include "tree_view.h"

namespace {

using treeview::Entries;

// Each test gets its own temporary directory and finds the state through the environment, as the
// code under test does. The path lies two directories deep, and neither these nor the state exist
// until a test makes them.
class StateTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        Use(State());
    }
    void TearDown() override
    {
        unsetenv(SIM_STATE_ENV);
        ProdlineTest::TearDown();
    }
    static void Use(const std::string &path) { setenv(SIM_STATE_ENV, path.c_str(), 1); }
    std::string State() const { return dir_ / "a/b/state"; }

    testenv::TempDir dir_;
    // sim_state_open's result (the descriptor closed: 0) and reason.
    static std::pair<int, std::string> Open()
    {
        // Success becomes 0, so that results can be compared without knowing the descriptor's
        // number. Failures keep their value, as SIM_NO_STATE and -1 mean different things to the
        // tests. The reason is copied before the descriptor is closed.
        int fd = sim_state_open();
        std::string why = fd < 0 ? sf_why() : "";
        if (fd >= 0)
            close(fd);
        return {fd >= 0 ? 0 : fd, why};
    }
    // A new state with the file "params" holding text, put in place: the commit's result.
    static int Lay(bool force, const std::string &text, const char *const *keep = nullptr)
    {
        sim_new_state s;
        // The results are kept apart so that a test sees which step failed. A begin that fails
        // gives -100 less errno, for example -117 for EEXIST (17), and needs no abort. A failed
        // write gives -200, after the abort that removes the unfinished state. Anything else comes
        // from the commit.
        if (sim_new_state_begin(&s, force) != 0)
            return -100 - errno;
        if (sf_replace_at(s.dir, "params", text.data(), text.size()) != SF_REPLACED) {
            sim_new_state_abort(&s);
            return -200;
        }
        return sim_new_state_commit(&s, keep);
    }
};

TEST_F(StateTest, OnlyAMarkedOwnClosedDirectoryIsAState)
{
    EXPECT_EQ(Open(), std::make_pair(int(SIM_NO_STATE),
                                     "lies under " + dir_ / "a" + ", which does not exist"));
    ASSERT_EQ(mkdir((dir_ / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "a/b").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(State().c_str(), 0700), 0);
    // A missing directory and one without a marker both count as "no state". The refusals further
    // down give -1 instead, because something is there that must not be used.
    EXPECT_EQ(Open(), std::make_pair(int(SIM_NO_STATE),
                                     std::string("holds no state (no .prodline-sim-state file)")));
    testsim::MarkState(State());
    EXPECT_EQ(Open(), std::make_pair(0, std::string()));
    ASSERT_EQ(chmod(State().c_str(), 0755), 0);
    EXPECT_EQ(Open().first, 0) << "others may read and search it";
    ASSERT_EQ(chmod(State().c_str(), 01777), 0);
    EXPECT_EQ(Open(), std::make_pair(-1, std::string("is writable by group or others (mode 1777)")))
        << "sticky or not, the state is the user's alone";
    // The directory is closed again first, so that the marker's mode is the only thing left to
    // object to.
    ASSERT_EQ(chmod(State().c_str(), 0700), 0);
    ASSERT_EQ(chmod((State() + "/" + SIM_STATE_MARKER).c_str(), 0666), 0);
    EXPECT_EQ(Open().first, -1) << "a marker others may write";
    ASSERT_EQ(symlink(State().c_str(), (dir_ / "a/b/link").c_str()), 0);
    Use(dir_ / "a/b/link/");
    EXPECT_EQ(Open(), std::make_pair(-1, std::string("is a symbolic link, not a directory")));
    Use(std::string(SF_PATH_MAX, 'p'));
    EXPECT_EQ(Open().first, -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(StateTest, DefaultPathFollowsTheEnvironment)
{
    const char *names[] = {SIM_STATE_ENV, "XDG_STATE_HOME", "HOME"};
    std::vector<std::pair<std::string, bool>> saved;
    for (const char *name : names) {
        const char *value = std::getenv(name);
        // The flag keeps a variable that was unset apart from one that was set to an empty string;
        // both are stored as "". Without it the restore at the end would set variables that did
        // not exist before.
        saved.emplace_back(value ? value : "", value != nullptr);
    }
    char cwd[SF_PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The first usable variable wins. An empty one counts as not set. A relative SIM_STATE_ENV is
    // completed with the current directory, while a relative XDG_STATE_HOME or HOME is passed over
    // for the next choice. With none usable, the path falls back to /tmp with the user's id in the
    // name.
    struct {
        const char *simDir, *stateHome, *home;
        std::string dir;
    } const cases[] = {
        {"/s", "/x", "/h", "/s"},
        {"rel/s", "/x", "/h", std::string(cwd) + "/rel/s"},
        {"", "/x", "/h", "/x/prodline-sim"},
        {nullptr, "relative", "/h", "/h/.local/state/prodline-sim"},
        {nullptr, nullptr, "relative", "/tmp/prodline-sim-" + std::to_string(getuid())},
        {nullptr, nullptr, nullptr, "/tmp/prodline-sim-" + std::to_string(getuid())},
    };
    for (const auto &c : cases) {
        const char *values[] = {c.simDir, c.stateHome, c.home};
        for (int i = 0; i < 3; ++i)
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        char dir[SF_PATH_MAX];
        ASSERT_EQ(sim_state_path(dir, sizeof dir), 0);
        EXPECT_EQ(dir, c.dir);
        // The size passed is the length without the NUL: "/s" needs 3 bytes and is given 2. A cut
        // path would name some other directory, so it has to be an error.
        EXPECT_EQ(sim_state_path(dir, c.dir.size()), -1) << "no room for the NUL: refused, not cut";
    }
    for (int i = 0; i < 3; ++i)
        saved[i].second ? setenv(names[i], saved[i].first.c_str(), 1) : unsetenv(names[i]);
}

TEST_F(StateTest, FirstStateMakesItsParentsClosedAndAFailedOneLeavesNothing)
{
    mode_t old = umask(0777);
    ASSERT_EQ(Lay(false, "v1"), 0) << sf_why();
    umask(old);
    for (const std::string &made : {dir_ / "a", dir_ / "a/b", State()}) {
        struct stat st;
        ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    EXPECT_EQ(Open().first, 0);
    EXPECT_EQ(Entries(dir_ / "a/b"), std::set<std::string>{"state"});

    Use(dir_ / "c/d/state");
    sim_new_state s;
    // At this point the begin has already made "c" and "c/d" to hold the unfinished state. The
    // abort has to take them away again, but not "a", which an earlier state uses.
    ASSERT_EQ(sim_new_state_begin(&s, 0), 0);
    sim_new_state_abort(&s);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"a"}) << "the parents made go too";
    // A directory made at the state's name meanwhile, even an empty one, is another's.
    ASSERT_EQ(sim_new_state_begin(&s, 0), 0);
    ASSERT_EQ(mkdir((dir_ / "c/d/state").c_str(), 0700), 0);
    // The place was free at the begin, so the commit must not replace what has appeared there
    // since, even if it is empty. Compare the last line of this test, where an empty directory
    // that was there before the begin is accepted.
    EXPECT_EQ(sim_new_state_commit(&s, nullptr), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Entries(dir_ / "c/d/state"), std::set<std::string>{});
    ASSERT_EQ(rmdir((dir_ / "c/d/state").c_str()), 0);
    // A first state whose putting in place fails leaves nothing that blocks its retry.
    ASSERT_EQ(sim_new_state_begin(&s, 0), 0);
    ASSERT_EQ(mkdir((dir_ / "c/d/state").c_str(), 0700), 0);
    dir_.Write("c/d/state/other", "x");
    EXPECT_EQ(sim_new_state_commit(&s, nullptr), -1);
    // The failed commit has removed its own unfinished state and left the other's directory alone.
    // No abort follows a commit in these tests, whether it succeeds or fails.
    EXPECT_EQ(Entries(dir_ / "c/d"), std::set<std::string>{"state"});
    ASSERT_EQ(unlink((dir_ / "c/d/state/other").c_str()), 0);
    EXPECT_EQ(Lay(false, "v1"), 0) << "an empty directory is taken";
}

TEST_F(StateTest, ANewStateNeedsAPathThatCanHoldOne)
{
    struct {
        std::string path;
        int err;
        const char *why;
    } const cases[] = {
        {"/", EINVAL, "is the root directory"},
        {dir_ / std::string(300, 'n'), ENAMETOOLONG, "has a name longer than 255 bytes"},
        {dir_ / "a/../state", EINVAL, "holds '..'"},
        {dir_ / "link", ELOOP, "is a symbolic link, not a directory"},
        {dir_ / "file", ENOTDIR, "is a regular file, not a directory"},
    };
    ASSERT_EQ(symlink(dir_.path().c_str(), (dir_ / "link").c_str()), 0);
    dir_.Write("file", "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        Use(c.path);
        sim_new_state s;
        // Force is set in every case, to show that it permits replacing a state but does not lift
        // the rules about the path. The listing after the loop shows that the refusals neither
        // made anything nor removed the link or the file.
        EXPECT_EQ(sim_new_state_begin(&s, 1), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_STREQ(sf_why(), c.why);
    }
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"file", "link"}));
}

TEST_F(StateTest, ADirectoryThatHoldsNoStateIsNeverTaken)
{
    for (const char *held : {"passwd", ".profile"}) {
        dir_.Write(std::string("a/b/state/") + held, "root:x:0:0");
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(held) + (force ? ", forced" : ""));
            // Force replaces a state, and a directory without a marker is none, so both rounds end
            // alike with -139, ENOTEMPTY being 39. The name ".profile" makes sure that dot files
            // count as content too.
            EXPECT_EQ(Lay(force, "v1"), -100 - ENOTEMPTY);
            EXPECT_EQ(Entries(State()), std::set<std::string>{held});
            EXPECT_EQ(Entries(dir_ / "a/b"), std::set<std::string>{"state"}) << "no new state left";
        }
        ASSERT_EQ(unlink((State() + "/" + held).c_str()), 0);
    }
}

TEST_F(StateTest, ANewStateWhosePlaceMayNotSurviveACrashSaysSo)
{
    // The parent's fsync, the last of the commit: after the marker's file and directory and
    // the new state's own directory.
    sim_new_state s;
    ASSERT_EQ(sim_new_state_begin(&s, 0), 0);
    // The fault is set after the begin, so the syncs done there are not counted and the number 4
    // refers to the commit alone. It has to be changed whenever the commit gains or loses an fsync
    // before the parent's.
    interpose_fail_call("fsync", 4, EIO);
    int rc = sim_new_state_commit(&s, nullptr);
    interpose_stop_faults();
    EXPECT_EQ(rc, SF_NOT_DURABLE);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Open().first, 0) << "the new state is in place all the same";
}

TEST_F(StateTest, ForceReplacesTheStateWholeAndCarriesItsLocks)
{
    ASSERT_EQ(Lay(false, "v1"), 0);
    EXPECT_EQ(Lay(false, "v2"), -100 - EEXIST);
    dir_.Write("a/b/state/prodline.lock", "");
    dir_.Write("a/b/state/old-only", "x");
    struct stat lock;
    ASSERT_EQ(stat((State() + "/prodline.lock").c_str(), &lock), 0);
    // The old store a link to another directory: replaced, nothing removed through it.
    testenv::TempDir elsewhere;
    elsewhere.Write("record-1", "theirs");
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (State() + "/oeminfo").c_str()), 0);
    // The list ends with a null pointer. Names not in it are left behind with the old state, as
    // "old-only" and the "oeminfo" link are.
    const char *const keep[] = {"prodline.lock", nullptr};
    ASSERT_EQ(Lay(true, "v2", keep), 0) << sf_why();
    EXPECT_EQ(testenv::ReadWhole(State() + "/params"), "v2");
    EXPECT_EQ(Entries(State()),
              (std::set<std::string>{".prodline-sim-state", "params", "prodline.lock"}));
    struct stat kept;
    ASSERT_EQ(stat((State() + "/prodline.lock").c_str(), &kept), 0);
    // A flock lock is tied to the file itself and not to its name. A copy would be a new file with
    // a lock of its own, so a process still holding the old one and a newcomer could both believe
    // they are alone.
    EXPECT_EQ(kept.st_ino, lock.st_ino) << "the same lock file, which others may hold";
    EXPECT_EQ(Entries(elsewhere.path()), std::set<std::string>{"record-1"});
    EXPECT_EQ(Entries(dir_ / "a/b"), std::set<std::string>{"state"}) << "the old state is gone";
}

// What a maker killed mid-way left beside the state (a copy of the private key among it) goes at
// the next begin, forced or not; a live maker's new state, and what only looks like a
// leftover, stay.
TEST_F(StateTest, TheNextBeginRemovesWhatDeadMakersLeftBesideTheState)
{
    ASSERT_EQ(Lay(false, "v1"), 0);
    const std::string dead = ".state.new-0123456789abcdef", aside = ".state.old-0123456789abcdef";
    dir_.Write("a/b/" + dead + "/security/station_key.pem", "private");
    dir_.Write("a/b/" + aside + "/params", "old");
    // One made under a umask that closed it to its own maker.
    ASSERT_EQ(mkdir((dir_ / "a/b/.state.new-fedcba9876543210").c_str(), 0), 0);
    // Each name misses the pattern in one respect: the suffix is too short, the state's name is
    // another, or the middle part is neither "new" nor "old".
    const std::set<std::string> lookalikes = {".state.new-short", ".other.new-0123456789abcdef",
                                              ".state.tmp-0123456789abcdef"};
    for (const std::string &name : lookalikes)
        ASSERT_EQ(mkdir((dir_ / ("a/b/" + name)).c_str(), 0700), 0);
    sim_new_state live;
    ASSERT_EQ(sim_new_state_begin(&live, 1), 0) << sf_why();
    std::set<std::string> expected = lookalikes;
    expected.insert({"state", live.tmp});
    EXPECT_EQ(Entries(dir_ / "a/b"), expected);

    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        // The leftover is planted anew in each round. The unforced round fails with EEXIST and
        // must still have removed it, so the cleaning cannot depend on whether the begin succeeds.
        dir_.Write("a/b/" + dead + "/params", "dead");
        EXPECT_EQ(Lay(force, "v2"), force ? 0 : -100 - EEXIST);
        EXPECT_EQ(Entries(dir_ / "a/b"), expected) << "the live maker's new state is held";
    }
    // The name is taken out of the set before the abort, so that the test does not rely on what
    // the abort leaves in the structure.
    expected.erase(live.tmp);
    sim_new_state_abort(&live);
    EXPECT_EQ(Entries(dir_ / "a/b"), expected);
    EXPECT_EQ(testenv::ReadWhole(State() + "/params"), "v2");
}

// A marker that is no file of this user's is told as a file the state holds; force replaces
// such a state whole, and only force.
TEST_F(StateTest, ABrokenMarkerIsToldAsTheStatesAndForceReplacesIt)
{
    const std::string marker = State() + "/" + SIM_STATE_MARKER;
    struct {
        const char *kind;
        std::function<void()> plant;
        const char *why;
    } const cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0); },
         "is a FIFO, not a regular file"},
        {"directory", [&] { ASSERT_EQ(mkdir(marker.c_str(), 0700), 0); },
         "is a directory, not a regular file"},
        {"link", [&] { ASSERT_EQ(symlink("/etc/passwd", marker.c_str()), 0); },
         "is a symbolic link, not a regular file"},
        {"open to others",
         [&] {
             testsim::MarkState(State());
             ASSERT_EQ(chmod(marker.c_str(), 0666), 0);
         },
         "is writable by group or others (mode 0666)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // Each round starts from a fresh, complete state holding "v1", whatever the round before
        // left. The marker is then removed and the broken one planted, while "params" stays as the
        // sign of whether the state was touched.
        ASSERT_EQ(Lay(true, "v1"), 0) << sf_why();
        ASSERT_EQ(std::system(("rm -rf '" + marker + "'").c_str()), 0);
        c.plant();
        const std::string why = std::string("holds ") + SIM_STATE_MARKER + ", which " + c.why;
        EXPECT_EQ(Open(), std::make_pair(-1, why));
        EXPECT_EQ(Lay(false, "v2"), -100 - errno);
        EXPECT_EQ(sf_why(), why);
        // The unforced attempt has failed and must have left the old content alone. The forced one
        // after it puts a new state with a proper marker in place, which is why Open succeeds
        // again.
        EXPECT_EQ(testenv::ReadWhole(State() + "/params"), "v1");
        EXPECT_EQ(Lay(true, "v2"), 0) << sf_why();
        EXPECT_EQ(Open(), std::make_pair(0, std::string()));
        EXPECT_EQ(testenv::ReadWhole(State() + "/params"), "v2");
        EXPECT_EQ(Entries(dir_ / "a/b"), std::set<std::string>{"state"});
    }
}

} // namespace
