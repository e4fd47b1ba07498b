// The stand-ins' common code on its own: the files they keep between calls, and the numbers
// taken from the environment.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "env_number.h"
#include "file_cache.h"
#include "hostile_state.h"
#include "safefile.h"
#include "state_dir.h"
#include "sim_state.h"
#include "test_env.h"

namespace {

using hostile::WithinBound;

class StateDirTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        setenv("PRODLINE_SIM_DIR", State().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("PRODLINE_SIM_DIR");
        ProdlineTest::TearDown();
    }
    std::string State() const { return dir_ / "state"; }

    testenv::TempDir dir_;
};

// A cache over a file of the test's own, as a stand-in keeps one.
class FileCacheTest : public StateDirTest {
protected:
    void SetUp() override
    {
        StateDirTest::SetUp();
        testsim::MarkState(State());
        ASSERT_EQ(pthread_mutex_init(&cache_.lock, nullptr), 0);
        // Two limits are set apart so that each can be crossed alone: 16 bytes still fit the
        // buffer, 17 pass it but not the cap, and 65 pass both.
        cache_.capacity = sizeof bytes_;
        cache_.cap = 64;
        cache_.content = bytes_;
        setenv("PRODLINE_SIM_RECHECK_MS", "20", 1);
    }
    void TearDown() override
    {
        pthread_mutex_destroy(&cache_.lock);
        unsetenv("PRODLINE_SIM_RECHECK_MS");
        StateDirTest::TearDown();
    }
    // What the cache holds for the state's file name now, "(none)", "(too large)" or
    // "(broken)" when nothing.
    std::string Held(const std::string &name)
    {
        enum plsim_content state = plsim_file_cache_lock(&cache_, name.c_str());
        // The buffer has no terminator, so the length comes from the cache. The bytes are copied
        // out before the unlock, because a later load may overwrite them.
        std::string held = state == PLSIM_CONTENT_WHOLE       ? std::string(bytes_, cache_.size)
                           : state == PLSIM_CONTENT_NONE      ? "(none)"
                           : state == PLSIM_CONTENT_TOO_LARGE ? "(too large)"
                                                              : "(broken)";
        // The unlock follows every outcome, not only a whole file; a lock left held would stop the
        // next call.
        plsim_file_cache_unlock(&cache_);
        return held;
    }
    // Rewrites path in place, the same file and size, with the modification time given.
    static void Rewrite(const std::string &path, const std::string &text, time_t mtime)
    {
        // Without O_CREAT, O_TRUNC or a rename the inode stays the same, and the size does too as
        // long as the new text is as long as the old.
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
        // Set after the write, which would itself stamp the file with the current time. The first
        // entry is the access time, the second the modification time.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
    }
    static void SleepPastInterval() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

    char bytes_[16];
    plsim_file_cache cache_{};
};

TEST_F(FileCacheTest, ChangeInPlaceIsToldByItsModificationTime)
{
    const std::string path = State() + "/file";
    dir_.Write("state/file", "aaaa");
    Rewrite(path, "aaaa", 1000000);
    EXPECT_EQ(Held("file"), "aaaa");
    Rewrite(path, "bbbb", 1000000);
    SleepPastInterval();
    EXPECT_EQ(Held("file"), "aaaa") << "device, inode, size and time all the same: kept";
    Rewrite(path, "cccc", 1000001);
    SleepPastInterval();
    EXPECT_EQ(Held("file"), "cccc");
    // Another file of the same size and time renamed over it: told by its inode.
    dir_.Write("state/new", "dddd");
    Rewrite(State() + "/new", "dddd", 1000001);
    ASSERT_EQ(rename((State() + "/new").c_str(), path.c_str()), 0);
    SleepPastInterval();
    EXPECT_EQ(Held("file"), "dddd");
}

TEST_F(FileCacheTest, WhatCannotBeKeptIsToldApart)
{
    dir_.Write("state/file", std::string(16, 'x'));
    EXPECT_EQ(Held("file"), std::string(16, 'x')) << "exactly the buffer";
    dir_.Write("state/file", std::string(17, 'x'));
    SleepPastInterval();
    EXPECT_EQ(Held("file"), "(too large)") << "larger than the buffer, within the cap";
    dir_.Write("state/file", std::string(65, 'x'));
    SleepPastInterval();
    EXPECT_EQ(Held("file"), "(broken)") << "larger than the cap";
    EXPECT_EQ(Held(std::string(SF_PATH_MAX, 'n')), "(broken)") << "a name that is no file's";
    // A link on the way to the file: not missing, and not to be read.
    ASSERT_EQ(symlink("loop", (State() + "/loop").c_str()), 0);
    EXPECT_EQ(Held("loop/file"), "(broken)");
    ASSERT_EQ(chmod(State().c_str(), 0770), 0);
    EXPECT_EQ(Held("other"), "(broken)") << "a refused state directory";
    ASSERT_EQ(chmod(State().c_str(), 0700), 0);
    ASSERT_EQ(unlink((State() + "/" + SIM_STATE_MARKER).c_str()), 0);
    EXPECT_EQ(Held("file"), "(none)") << "a directory that holds no state";
    setenv("PRODLINE_SIM_DIR", (dir_ / "missing").c_str(), 1);
    EXPECT_EQ(Held("file"), "(none)") << "no state directory yet";
}

TEST(EnvNumberTest, MillisecondsAreDigitsOnly)
{
    struct {
        const char *text;
        // Unset and empty both give the fallback of 77, while "0" is a value in its own right.
        // Nine digits are the most accepted, and a sign, a space, a unit or a hex prefix gives -1.
        long long ms;
    } const cases[] = {
        {nullptr, 77},      {"", 77},   {"0", 0},   {"250", 250}, {"999999999", 999999999},
        {"1000000000", -1}, {"-5", -1}, {"+5", -1}, {"5ms", -1},  {" 5", -1},
        {"0x10", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        c.text ? setenv("PLSIM_TEST_MS", c.text, 1) : unsetenv("PLSIM_TEST_MS");
        EXPECT_EQ(plsim_env_ms("PLSIM_TEST_MS", 77), c.ms);
    }
    unsetenv("PLSIM_TEST_MS");
}

} // namespace
