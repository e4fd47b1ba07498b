// The stand-ins' common code on its own: state files read only when regular and within their
// cap, files replaced through temporaries that no one else holds, the state directory and
// its checks, and the numbers taken from the environment.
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
#include "sim_dir.h"
#include "state_file.h"
#include "test_env.h"

namespace {

using hostile::WithinBound;

std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

struct Read {
    ssize_t n;
    int err;
    std::string bytes;
};

Read ReadRegular(const std::string &path, size_t cap)
{
    std::string buf(cap, '\0');
    // errno is the calling thread's own.
    auto [n, err] = WithinBound(path.c_str(), [&] {
        ssize_t got = plsim_read_regular(path.c_str(), buf.data(), cap, nullptr);
        return std::make_pair(got, got < 0 ? errno : 0);
    });
    return {n, err, n >= 0 ? buf.substr(0, size_t(n)) : ""};
}

class StateFileTest : public ProdlineTest {
protected:
    testenv::TempDir dir_;
};

TEST_F(StateFileTest, ReadTakesARegularFileWithinItsCap)
{
    dir_.Write("five", "12345");
    dir_.Write("empty", "");
    struct {
        const char *name;
        size_t cap;
        ssize_t n;
        int err;
    } const cases[] = {
        {"five", 5, 5, 0},          {"five", 64, 5, 0}, {"five", 4, -1, EFBIG},
        {"empty", 0, 0, 0},         {"empty", 8, 0, 0}, {"missing", 8, -1, ENOENT},
        {"five/x", 8, -1, ENOTDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(c.cap));
        Read got = ReadRegular(dir_ / c.name, c.cap);
        EXPECT_EQ(got.n, c.n);
        EXPECT_EQ(got.err, c.err);
        if (c.n > 0) {
            EXPECT_EQ(got.bytes, "12345");
        }
    }
}

TEST_F(StateFileTest, ReadRefusesWhatIsNotARegularFileWithoutWaiting)
{
    const std::string path = dir_ / "state-file";
    for (const hostile::Planted &planted : hostile::EveryPlanted()) {
        SCOPED_TRACE(planted.label);
        planted.plant(path);
        Read got = ReadRegular(path, 4096);
        EXPECT_EQ(got.n, -1);
        EXPECT_TRUE(got.err == ELOOP || got.err == EINVAL) << std::strerror(got.err);
        struct stat st;
        int fd = WithinBound("open", [&] { return plsim_open_regular(path.c_str(), &st); });
        EXPECT_EQ(fd, -1);
        hostile::Clear(path);
    }
    // Devices by their own names, where no link stands in between.
    for (const char *device : {"/dev/zero", "/dev/null", "/dev/urandom"}) {
        SCOPED_TRACE(device);
        Read got = ReadRegular(device, 4096);
        EXPECT_EQ(got.n, -1);
        EXPECT_EQ(got.err, EINVAL);
    }
}

TEST_F(StateFileTest, FileLargerThanItsStatusSaysIsRefused)
{
    // A procfs file says it holds nothing, and holds more than a few bytes.
    Read got = ReadRegular("/proc/self/status", 16);
    EXPECT_EQ(got.n, -1);
    EXPECT_EQ(got.err, EFBIG);
    EXPECT_GT(ReadRegular("/proc/self/status", 65536).n, 16);
}

TEST_F(StateFileTest, ReplaceWritesTheWholeFileAndLeavesNoTemporary)
{
    ASSERT_EQ(plsim_replace_file(dir_.path().c_str(), "params", "a=1\n", 4), 0);
    EXPECT_EQ(testenv::ReadWhole(dir_ / "params"), "a=1\n");
    ASSERT_EQ(plsim_replace_file(dir_.path().c_str(), "params", "b", 1), 0);
    EXPECT_EQ(testenv::ReadWhole(dir_ / "params"), "b");
    ASSERT_EQ(plsim_replace_file(dir_.path().c_str(), "params", "", 0), 0);
    EXPECT_EQ(testenv::ReadWhole(dir_ / "params"), "");
    struct stat st;
    ASSERT_EQ(stat((dir_ / "params").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"params"});
}

TEST_F(StateFileTest, ReplaceNeverWritesThroughAPlantedLink)
{
    testenv::TempDir elsewhere;
    const std::string target = elsewhere.Write("victim", "untouched");
    // Links at the names a careless writer would use, and a link in place of the file.
    for (const char *name : {"params.tmp", "params.new", "params~", ".params.tmp"})
        ASSERT_EQ(symlink(target.c_str(), (dir_ / name).c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (dir_ / "hun").c_str()), 0);
    ASSERT_EQ(plsim_replace_file(dir_.path().c_str(), "params", "a=1\n", 4), 0);
    ASSERT_EQ(plsim_replace_file(dir_.path().c_str(), "hun", "0102\n", 5), 0);
    EXPECT_EQ(testenv::ReadWhole(target), "untouched");
    EXPECT_EQ(testenv::ReadWhole(dir_ / "params"), "a=1\n");
    struct stat st;
    ASSERT_EQ(lstat((dir_ / "hun").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced";
}

TEST_F(StateFileTest, ReplaceRefusesABadDirectoryOrName)
{
    testenv::TempDir elsewhere;
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir_ / "link").c_str()), 0);
    dir_.Write("file", "x");
    const std::string longName(250, 'n');
    struct {
        std::string dir;
        const char *name;
        int err;
    } const cases[] = {
        {dir_ / "link", "params", ENOTDIR},   {dir_ / "file", "params", ENOTDIR},
        {dir_ / "missing", "params", ENOENT}, {dir_.path(), "", EINVAL},
        {dir_.path(), "sub/params", EINVAL},  {dir_.path(), longName.c_str(), ENAMETOOLONG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir + " " + c.name);
        errno = 0;
        EXPECT_EQ(plsim_replace_file(c.dir.c_str(), c.name, "x", 1), -1);
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_TRUE(Entries(elsewhere.path()).empty());
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"file", "link"}));
}

TEST_F(StateFileTest, ReplaceOnAFullDiskFailsAndKeepsTheOldFile)
{
    hostile::SmallFileSystem disk(dir_ / "disk");
    if (!disk.mounted())
        GTEST_SKIP() << "a small tmpfs needs root; not running as root here";
    const std::string dir = dir_ / "disk";
    ASSERT_EQ(plsim_replace_file(dir.c_str(), "params", "a=1\n", 4), 0);
    disk.Fill();
    const std::string big(16384, 'v');
    errno = 0;
    EXPECT_EQ(plsim_replace_file(dir.c_str(), "params", big.data(), big.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(testenv::ReadWhole(dir + "/params"), "a=1\n");
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"filler", "params"})) << "no temporary left";
}

TEST_F(StateFileTest, ParallelReplacesNeverTearTheFile)
{
    constexpr int kWriters = 6, kWrites = 60;
    // Writer w writes texts of its own length, all of the letter 'a' + w.
    auto text = [](int w) { return std::string(size_t(100 + 500 * w), char('a' + w)); };
    ASSERT_EQ(plsim_replace_file(dir_.path().c_str(), "params", "a", 1), 0);
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            const std::string mine = text(w);
            for (int i = 0; i < kWrites; ++i)
                failed += plsim_replace_file(dir_.path().c_str(), "params", mine.data(),
                                             mine.size()) != 0;
        });
    int torn = 0;
    for (int i = 0; i < 300; ++i) {
        std::string seen = testenv::ReadWhole(dir_ / "params");
        bool whole = seen == "a";
        for (int w = 0; w < kWriters; ++w)
            whole = whole || seen == text(w);
        torn += !whole;
    }
    for (std::thread &t : writers)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"params"});
}

class StateDirTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        Use(dir_ / "state");
    }
    void TearDown() override
    {
        unsetenv("PRODLINE_SIM_DIR");
        ProdlineTest::TearDown();
    }
    static void Use(const std::string &path) { setenv("PRODLINE_SIM_DIR", path.c_str(), 1); }
    static std::pair<int, std::string> Check()
    {
        char reason[PLSIM_REASON_MAX] = "";
        int rc = plsim_state_dir_check(reason, sizeof reason);
        return {rc, reason};
    }
    std::string State() const { return dir_ / "state"; }

    testenv::TempDir dir_;
};

TEST_F(StateDirTest, OnlyTheUsersOwnClosedDirectoryIsTaken)
{
    const std::string state = State();
    EXPECT_EQ(Check(), std::make_pair(int(PLSIM_DIR_MISSING),
                                      "the state directory " + state + " does not exist"));
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    EXPECT_EQ(Check(), std::make_pair(0, std::string()));
    ASSERT_EQ(chmod(state.c_str(), 0755), 0);
    EXPECT_EQ(Check().first, 0) << "others may read and search it";
    for (mode_t mode : {0770, 0702, 0777, 01777}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(state.c_str(), mode), 0);
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", unsigned(mode));
        EXPECT_EQ(Check(),
                  std::make_pair(int(PLSIM_DIR_REFUSED),
                                 "the state directory " + state +
                                     " is writable by group or others (mode " + octal + ")"));
    }
    ASSERT_EQ(rmdir(state.c_str()), 0);
    dir_.Write("state", "not a directory");
    EXPECT_EQ(Check(), std::make_pair(int(PLSIM_DIR_REFUSED),
                                      "the state directory " + state + " is not a directory"));
    ASSERT_EQ(unlink(state.c_str()), 0);
    ASSERT_EQ(symlink(dir_.path().c_str(), state.c_str()), 0);
    EXPECT_EQ(Check(), std::make_pair(int(PLSIM_DIR_REFUSED),
                                      "the state directory " + state + " is a symbolic link"));
    Use(dir_ / "file/state");
    dir_.Write("file", "");
    EXPECT_EQ(Check(),
              std::make_pair(int(PLSIM_DIR_REFUSED), "cannot look at the state directory " +
                                                         dir_ / "file/state: Not a directory"));
    Use(std::string(PLSIM_PATH_MAX, 'p'));
    EXPECT_EQ(Check(), std::make_pair(int(PLSIM_DIR_REFUSED),
                                      std::string("the state directory's path is longer than "
                                                  "4095 bytes")));
    char tiny[8];
    EXPECT_EQ(plsim_state_dir_check(tiny, sizeof tiny), PLSIM_DIR_REFUSED);
    EXPECT_STREQ(tiny, "the sta") << "cut to the room given";
    EXPECT_EQ(plsim_state_dir_check(nullptr, 0), PLSIM_DIR_REFUSED);
    EXPECT_EQ(plsim_state_dir_check(tiny, 0), PLSIM_DIR_REFUSED) << "no room: no reason";
}

TEST_F(StateDirTest, AnotherUsersDirectoryIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a directory of another user needs root; not running as root";
    const std::string state = State();
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(chown(state.c_str(), hostile::kNobody, hostile::kNobody), 0);
    EXPECT_EQ(Check(),
              std::make_pair(int(PLSIM_DIR_REFUSED), "the state directory " + state +
                                                         " is owned by another user (uid 65534)"));
    char reason[PLSIM_REASON_MAX];
    EXPECT_EQ(plsim_state_dir_create(reason, sizeof reason), PLSIM_DIR_REFUSED)
        << "creating takes it no more than checking";
}

TEST_F(StateDirTest, CreateMakesTheDirectoryAndItsParents)
{
    const std::string state = dir_ / "a/b/state";
    Use(state + "/");
    char reason[PLSIM_REASON_MAX] = "";
    ASSERT_EQ(plsim_state_dir_create(reason, sizeof reason), 0) << reason;
    for (const std::string &made : {dir_ / "a", dir_ / "a/b", state}) {
        struct stat st;
        ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    EXPECT_EQ(plsim_state_dir_create(reason, sizeof reason), 0) << "already there";

    ASSERT_EQ(chmod(state.c_str(), 0775), 0);
    EXPECT_EQ(plsim_state_dir_create(reason, sizeof reason), PLSIM_DIR_REFUSED);
    EXPECT_NE(std::strstr(reason, "writable by group or others"), nullptr) << reason;

    dir_.Write("file", "");
    Use(dir_ / "file/sub/state");
    EXPECT_EQ(plsim_state_dir_create(reason, sizeof reason), PLSIM_DIR_REFUSED);
    EXPECT_EQ(std::string(reason),
              "cannot create the directory " + dir_ / "file/sub: Not a directory");
    Use(dir_ / "file/state");
    EXPECT_EQ(plsim_state_dir_create(reason, sizeof reason), PLSIM_DIR_REFUSED);
    EXPECT_EQ(std::string(reason),
              "cannot create the state directory " + dir_ / "file/state: Not a directory");
    Use(std::string(PLSIM_PATH_MAX, 'p'));
    EXPECT_EQ(plsim_state_dir_create(reason, sizeof reason), PLSIM_DIR_REFUSED);
}

TEST_F(StateDirTest, DefaultDirectoryFollowsTheEnvironment)
{
    const char *names[] = {"PRODLINE_SIM_DIR", "XDG_STATE_HOME", "HOME"};
    std::vector<std::pair<std::string, bool>> saved;
    for (const char *name : names) {
        const char *value = std::getenv(name);
        saved.emplace_back(value ? value : "", value != nullptr);
    }
    struct {
        const char *simDir, *stateHome, *home;
        std::string dir;
    } const cases[] = {
        {"/s", "/x", "/h", "/s"},
        {"", "/x", "/h", "/x/prodline-sim"},
        {nullptr, "relative", "/h", "/h/.local/state/prodline-sim"},
        {nullptr, nullptr, "relative", "/tmp/prodline-sim-" + std::to_string(getuid())},
        {nullptr, nullptr, nullptr, "/tmp/prodline-sim-" + std::to_string(getuid())},
    };
    for (const auto &c : cases) {
        const char *values[] = {c.simDir, c.stateHome, c.home};
        for (int i = 0; i < 3; ++i)
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        char dir[PLSIM_PATH_MAX];
        ASSERT_EQ(plsim_state_dir(dir, sizeof dir), 0);
        EXPECT_EQ(dir, c.dir);
        char path[PLSIM_PATH_MAX];
        ASSERT_EQ(plsim_state_path(path, sizeof path, "params"), 0);
        EXPECT_EQ(path, c.dir + "/params");
        EXPECT_EQ(plsim_state_path(path, c.dir.size() + 7, "params"), -1) << "no room for NUL";
        EXPECT_EQ(plsim_state_dir(dir, c.dir.size()), -1);
    }
    for (int i = 0; i < 3; ++i)
        saved[i].second ? setenv(names[i], saved[i].first.c_str(), 1) : unsetenv(names[i]);
}

// A cache over a file of the test's own, as a stand-in keeps one.
class FileCacheTest : public StateDirTest {
protected:
    void SetUp() override
    {
        StateDirTest::SetUp();
        ASSERT_EQ(mkdir(State().c_str(), 0700), 0);
        ASSERT_EQ(pthread_mutex_init(&cache_.lock, nullptr), 0);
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
    // What the cache holds for path now, "(none)", "(too large)" or "(broken)" when nothing.
    std::string Held(const std::string &path)
    {
        enum plsim_content state = plsim_file_cache_lock(&cache_, path.c_str());
        std::string held = state == PLSIM_CONTENT_WHOLE       ? std::string(bytes_, cache_.size)
                           : state == PLSIM_CONTENT_NONE      ? "(none)"
                           : state == PLSIM_CONTENT_TOO_LARGE ? "(too large)"
                                                              : "(broken)";
        plsim_file_cache_unlock(&cache_);
        return held;
    }
    // Rewrites path in place, the same file and size, with the modification time given.
    static void Rewrite(const std::string &path, const std::string &text, time_t mtime)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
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
    EXPECT_EQ(Held(path), "aaaa");
    Rewrite(path, "bbbb", 1000000);
    SleepPastInterval();
    EXPECT_EQ(Held(path), "aaaa") << "device, inode, size and time all the same: kept";
    Rewrite(path, "cccc", 1000001);
    SleepPastInterval();
    EXPECT_EQ(Held(path), "cccc");
}

TEST_F(FileCacheTest, WhatCannotBeKeptIsToldApart)
{
    const std::string path = State() + "/file";
    dir_.Write("state/file", std::string(16, 'x'));
    EXPECT_EQ(Held(path), std::string(16, 'x')) << "exactly the buffer";
    dir_.Write("state/file", std::string(17, 'x'));
    SleepPastInterval();
    EXPECT_EQ(Held(path), "(too large)") << "larger than the buffer, within the cap";
    dir_.Write("state/file", std::string(65, 'x'));
    SleepPastInterval();
    EXPECT_EQ(Held(path), "(broken)") << "larger than the cap";
    EXPECT_EQ(Held(State() + "/" + std::string(PLSIM_PATH_MAX, 'n')), "(none)")
        << "a path longer than any that opens";
    // A loop of links on the way to the file: not missing, and not to be read.
    ASSERT_EQ(symlink("loop", (State() + "/loop").c_str()), 0);
    EXPECT_EQ(Held(State() + "/loop/file"), "(broken)");
    ASSERT_EQ(chmod(State().c_str(), 0770), 0);
    EXPECT_EQ(Held(State() + "/other"), "(broken)") << "a refused state directory";
    ASSERT_EQ(chmod(State().c_str(), 0700), 0);
    unsetenv("PRODLINE_SIM_DIR");
    setenv("PRODLINE_SIM_DIR", (dir_ / "missing").c_str(), 1);
    EXPECT_EQ(Held(dir_ / "missing/file"), "(none)") << "no state directory yet";
}

TEST(EnvNumberTest, MillisecondsAreDigitsOnly)
{
    struct {
        const char *text;
        long long ms;
    } const cases[] = {
        {nullptr, 77},      {"", 77},   {"0", 0},   {"250", 250}, {"999999999", 999999999},
        {"1000000000", 77}, {"-5", 77}, {"+5", 77}, {"5ms", 77},  {" 5", 77},
        {"0x10", 77},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        c.text ? setenv("PLSIM_TEST_MS", c.text, 1) : unsetenv("PLSIM_TEST_MS");
        EXPECT_EQ(plsim_env_ms("PLSIM_TEST_MS", 77), c.ms);
    }
    unsetenv("PLSIM_TEST_MS");
}

} // namespace
