// The safe-file library on its own: paths walked from "/" without following a link or
// trusting another user's directory, entries of a directory held open taken only when they
// are this user's regular files, whole-file replacement that tells what it did, and bounded
// locks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostile_state.h"
#include "libc_interpose_calls.h"
#include "safefile.h"
#include "test_env.h"
#include "tree_view.h"

namespace {

using hostile::WithinBound;
using treeview::Entries;

// An open directory, closed when it goes.
struct Dir {
    // O_DIRECTORY makes the open fail on anything but a directory. The check is EXPECT_GE and not
    // ASSERT_GE because a constructor cannot use the returning form; after a failure the test goes
    // on with a descriptor of -1.
    explicit Dir(const std::string &path) : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY))
    {
        EXPECT_GE(fd, 0) << path;
    }
    ~Dir() { close(fd); }
    int fd;
};

// One finished read: err and why are filled only when n is negative, bytes only when it is not. A
// reader of bytes alone therefore cannot tell a failed read from an empty file and needs n or why
// as well.
struct Read {
    ssize_t n;
    int err;
    std::string why, bytes;
};

// The buffer has exactly cap bytes, with no room for a NUL, so the content is cut out by the
// returned count. A cap of 0 passes an empty buffer, which the case of the empty file uses. A read
// that would wait for ever is caught by the bound around the call.
Read ReadAt(int dfd, const std::string &rel, size_t cap)
{
    std::string buf(cap, '\0');
    // errno and the reason are the calling thread's own.
    return WithinBound(rel.c_str(), [&] {
        ssize_t n = sf_read_at(dfd, rel.c_str(), buf.data(), cap, nullptr);
        // The values within the braces are evaluated from left to right, so errno is saved before
        // sf_why() and the making of the strings have a chance to change it.
        return Read{n, n < 0 ? errno : 0, n < 0 ? sf_why() : "",
                    n >= 0 ? buf.substr(0, size_t(n)) : ""};
    });
}

class SafeFileTest : public ProdlineTest {
protected:
    testenv::TempDir dir_;
};

TEST_F(SafeFileTest, ReadTakesAnOwnRegularFileWithinItsCap)
{
    dir_.Write("five", "12345");
    dir_.Write("empty", "");
    dir_.Write("sub/in", "12345");
    dir_.Write("sub/deep/in", "12345");
    // A cap equal to the size is enough, and a cap one byte short refuses the file instead of
    // cutting it: "five" holds 5 bytes, so 5 returns 5 and 4 returns EFBIG. The path "sub/../five"
    // would end at a file inside the directory and is refused all the same, as the rule goes by
    // how the name is spelt and not by where it leads.
    struct {
        const char *rel;
        size_t cap;
        ssize_t n;
        int err;
        const char *why;
    } const cases[] = {
        {"five", 5, 5, 0, ""},
        {"five", 4, -1, EFBIG, "is larger than 4 bytes"},
        {"empty", 0, 0, 0, ""},
        {"sub/in", 8, 5, 0, ""},
        {"sub/deep/in", 8, 5, 0, ""},
        {".", 8, -1, EINVAL, "is not a name inside the directory"},
        {"missing", 8, -1, ENOENT, "does not exist"},
        {"five/x", 8, -1, ENOTDIR, "lies under five, which is a regular file, not a directory"},
        {"sub/../five", 8, -1, EINVAL, "is not a name inside the directory"},
        {"/etc/passwd", 8, -1, EINVAL, "is not a name inside the directory"},
        {"", 8, -1, EINVAL, "is not a name inside the directory"},
    };
    Dir dir(dir_.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.rel) + " cap " + std::to_string(c.cap));
        Read got = ReadAt(dir.fd, c.rel, c.cap);
        EXPECT_EQ(got.n, c.n);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.why, c.why);
        // The files of the table that have content all hold "12345", so one comparison serves
        // them. The empty file and the refusals are told fully by n, err and why.
        if (c.n > 0) {
            EXPECT_EQ(got.bytes, "12345");
        }
    }
}

TEST_F(SafeFileTest, AWayTooLongToNameIsRefusedWhereItWouldFillTheReason)
{
    // 17 directories of 240 characters, each in the one before, and a file in the last: the
    // way to the file, as a reason names it, is 4095 characters and its NUL one more than the
    // reason holds. Made and removed through descriptors, as its path is longer than PATH_MAX.
    const std::string name(240, 'd');
    // The first entry is the temporary directory and entry i is the directory at depth i, so
    // dirs[i - 1] is always the parent of dirs[i]. Every step names only one component, which
    // keeps each call far below the limit on a path.
    std::vector<int> dirs = {open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::string rel;
    for (int depth = 0; depth < 17; ++depth) {
        ASSERT_EQ(mkdirat(dirs.back(), name.c_str(), 0700), 0);
        dirs.push_back(openat(dirs.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(dirs.back(), 0);
        rel += name + "/";
    }
    int file = openat(dirs.back(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    close(file);
    Read got = ReadAt(dirs.front(), rel + "f", 64);
    EXPECT_EQ(got.n, -1);
    EXPECT_EQ(got.err, ENAMETOOLONG);
    EXPECT_EQ(got.why, "is too long a name");
    unlinkat(dirs.back(), "f", 0);
    // The deepest goes first, because a directory can be removed only when it is empty. The loop
    // ends at index 1: entry 0 is the temporary directory itself, which is only closed here and is
    // removed by its owner.
    for (size_t i = dirs.size() - 1; i > 0; --i) {
        close(dirs[i]);
        EXPECT_EQ(unlinkat(dirs[i - 1], name.c_str(), AT_REMOVEDIR), 0);
    }
    close(dirs.front());
}

TEST_F(SafeFileTest, WhatIsNotAnOwnRegularFileIsRefusedWithoutWaiting)
{
    Dir dir(dir_.path());
    const std::string path = dir_ / "state-file";
    for (const hostile::Planted &planted : hostile::EveryPlanted()) {
        SCOPED_TRACE(planted.label);
        planted.plant(path);
        Read got = ReadAt(dir.fd, "state-file", 4096);
        EXPECT_EQ(got.n, -1);
        // The kinds planted differ, so either of two errno values will do. The reason below must
        // say in every case that the thing is not a regular file, which rules out a refusal on
        // some other ground.
        EXPECT_TRUE(got.err == ELOOP || got.err == EINVAL) << std::strerror(got.err);
        EXPECT_NE(got.why.find(", not a regular file"), std::string::npos) << got.why;
        hostile::Clear(path);
    }
    // Opening a FIFO to read it normally waits until someone opens it to write, and nobody does
    // here. An answer within the bound shows that the library did not get stuck on that open.
    mkfifo(path.c_str(), 0600);
    EXPECT_EQ(ReadAt(dir.fd, "state-file", 64).why, "is a FIFO, not a regular file");
    hostile::Clear(path);
    // Open to others: a file, or a directory on the way with a file planted in it.
    dir_.Write("open", "x");
    dir_.Write("oeminfo/sub-210-32", "planted");
    // Builds the end of the reason with the mode in four octal digits, so 0620 gives "(mode
    // 0620)". The callers put "is " or "lies under ..., which is " before it, depending on whether
    // the file or its directory is at fault.
    auto writable = [](mode_t mode) {
        char why[64];
        std::snprintf(why, sizeof why, "writable by group or others (mode %04o)", unsigned(mode));
        return std::string(why);
    };
    // Writable by the group is as bad as by others.
    for (mode_t mode : {0666, 0620, 0602}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod((dir_ / "open").c_str(), mode), 0);
        EXPECT_EQ(ReadAt(dir.fd, "open", 64).why, "is " + writable(mode));
        // The search bits are added so that the directory can be entered and only its write bits
        // speak against it. The mode expected in the reason changes with them: 0620 becomes 0731
        // and 0602 becomes 0713. The file inside keeps its own mode, so the refusal has to come
        // from the directory.
        ASSERT_EQ(chmod((dir_ / "oeminfo").c_str(), mode | 0111), 0);
        EXPECT_EQ(ReadAt(dir.fd, "oeminfo/sub-210-32", 64).why,
                  "lies under oeminfo, which is " + writable(mode | 0111));
    }
    // Only root can give a file away, so this part runs for root alone and the rest of the test
    // runs for everyone.
    if (geteuid() == 0) {
        dir_.Write("theirs", "x");
        ASSERT_EQ(chown((dir_ / "theirs").c_str(), hostile::kNobody, hostile::kNobody), 0);
        EXPECT_EQ(ReadAt(dir.fd, "theirs", 64).why, "is owned by another user (uid 65534)");
    }
}

TEST_F(SafeFileTest, ATemporaryThatCannotBeMadeFailsTheReplaceAtOnce)
{
    // The fourth openat, the temporary's, after the directory's own, the cleaner's and the
    // guard's: failing each time, it is the failure, not a name taken.
    Dir dir(dir_.path());
    interpose_fail_calls("openat", 4, 20, EIO);
    int rc = sf_replace_at(dir.fd, "params", "a=1\n", 4);
    // The faults end before any check runs, so that the test framework's own calls cannot meet
    // them. As errno is read after this call, interpose_stop_faults has to leave errno as it found
    // it.
    interpose_stop_faults();
    EXPECT_EQ(rc, SF_UNCHANGED);
    EXPECT_EQ(errno, EIO);
    EXPECT_STREQ(sf_why(), "cannot be written: Input/output error");
}

TEST_F(SafeFileTest, AnInterruptedReadOrWriteIsTriedAgain)
{
    Dir dir(dir_.path());
    // Only the first write is interrupted, so a single retry is enough to succeed. The content is
    // compared after the second half of the test, which shows that the retry neither lost nor
    // doubled any bytes.
    interpose_fail_call("write", 1, EINTR);
    EXPECT_EQ(sf_replace_at(dir.fd, "params", "a=1\n", 4), SF_REPLACED) << sf_why();
    interpose_stop_faults();
    interpose_fail_call("read", 1, EINTR);
    Read got = ReadAt(dir.fd, "params", 64);
    interpose_stop_faults();
    EXPECT_EQ(got.bytes, "a=1\n") << got.why;
}

TEST_F(SafeFileTest, FileLargerThanItsStatusSaysIsRefused)
{
    // A procfs file says it holds nothing, and holds more than a few bytes.
    Dir proc("/proc/self");
    // With a stated size of 0 the file passes any comparison of its size with the cap, so only
    // reading past the 16 bytes can reveal that it is larger. The second read, with ample room,
    // shows that the file is readable and that the cap alone caused the refusal.
    Read got = ReadAt(proc.fd, "status", 16);
    EXPECT_EQ(got.err, EFBIG);
    EXPECT_GT(ReadAt(proc.fd, "status", 65536).n, 16);
}

TEST_F(SafeFileTest, ReplaceWritesTheWholeFileOwnModeWhateverTheUmask)
{
    Dir dir(dir_.path());
    // Under this umask a file created with mode 0600 comes out with mode 0000, so the 0600 checked
    // below can only come from setting the mode after creation. The replace is checked with
    // EXPECT_EQ, as an ASSERT would leave the test before the old umask is back.
    mode_t old = umask(0777);
    EXPECT_EQ(sf_replace_at(dir.fd, "params", "a=1\n", 4), SF_REPLACED);
    umask(old);
    EXPECT_EQ(testenv::ReadWhole(dir_ / "params"), "a=1\n");
    // Empty content is a valid replacement, not a request to do nothing. The file was 4 bytes long
    // before, so reading back nothing shows that no old bytes remain.
    ASSERT_EQ(sf_replace_at(dir.fd, "params", "", 0), SF_REPLACED);
    EXPECT_EQ(testenv::ReadWhole(dir_ / "params"), "");
    struct stat st;
    ASSERT_EQ(stat((dir_ / "params").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"params"});
}

TEST_F(SafeFileTest, ReplaceNeverWritesThroughAPlantedLinkNorOverADirectory)
{
    testenv::TempDir elsewhere;
    const std::string target = elsewhere.Write("victim", "untouched");
    // These are the names a writer with a fixed temporary name would be likely to use. Opening one
    // of them for writing would follow the link and change the victim, whose content is checked
    // further down.
    for (const char *name : {"params.tmp", "params.new", "params~", ".params.tmp"})
        ASSERT_EQ(symlink(target.c_str(), (dir_ / name).c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (dir_ / "hun").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir_ / "linked").c_str()), 0);
    Dir dir(dir_.path());
    ASSERT_EQ(sf_replace_at(dir.fd, "params", "a=1\n", 4), SF_REPLACED);
    ASSERT_EQ(sf_replace_at(dir.fd, "hun", "0102\n", 5), SF_REPLACED);
    EXPECT_EQ(sf_replace_at(dir.fd, "linked/victim", "x", 1), SF_UNCHANGED);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(testenv::ReadWhole(target), "untouched");
    struct stat st;
    // lstat looks at the name itself. With stat, a link still in place would be followed to the
    // victim, which is a regular file too, and the check would pass wrongly.
    ASSERT_EQ(lstat((dir_ / "hun").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced";
    // A FIFO at the name is replaced without being opened; a directory is never removed.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing would wait for a reader that never comes, hence the bound. The
    // replacement is expected to succeed, since taking over a name does not need the old object to
    // be opened.
    EXPECT_EQ(WithinBound("fifo", [&] { return sf_replace_at(dir.fd, "fifo", "x", 1); }),
              SF_REPLACED);
    ASSERT_EQ(mkdir((dir_ / "oeminfo").c_str(), 0700), 0);
    EXPECT_EQ(sf_replace_at(dir.fd, "oeminfo", "x", 1), SF_UNCHANGED);
    EXPECT_STREQ(sf_why(), "is a directory, not a regular file");
    EXPECT_EQ(Entries(elsewhere.path()), std::set<std::string>{"victim"});
}

TEST_F(SafeFileTest, ReplaceRemovesOnlyTheTemporariesOfDeadWriters)
{
    testenv::TempDir elsewhere;
    const std::string target = elsewhere.Write("key", "private");
    // Both names have the shape of a temporary of "params", the suffix being 16 hex digits. What
    // tells them apart is the lock: nobody holds one on the first, while the test holds one on the
    // second during the replace.
    const std::string dead = "params.tmp-0123456789abcdef", live = "params.tmp-fedcba9876543210";
    dir_.Write(dead, "half a write");
    dir_.Write(live, "a write going on");
    // A user's files whose names begin as a temporary's do: more than its 16 hex digits.
    const std::set<std::string> users = {"params.tmp-0123", "params.tmp-0123456789abcdef.keep",
                                         "params.tmp-0123456789abcdef0"};
    for (const std::string &name : users)
        dir_.Write(name, "not a temporary's name");
    dir_.Write("hun.tmp-0123456789abcdef", "another file's");
    ASSERT_EQ(symlink(target.c_str(), (dir_ / "params.tmp-00000000000000aa").c_str()), 0);
    int writer = open((dir_ / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // A flock lock belongs to the open file, not to the process. The library opens the temporary
    // for itself, so it meets this lock as it would meet that of another process, and one process
    // is enough for the test.
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    Dir dir(dir_.path());
    ASSERT_EQ(sf_replace_at(dir.fd, "params", "a=1\n", 4), SF_REPLACED);
    close(writer);
    std::set<std::string> kept = users;
    // The set leaves out the dead temporary and the planted link, both of which must be gone. The
    // temporary of "hun" stays although nobody locks it, because a replace of "params" cleans up
    // only after its own name.
    kept.insert({"params", live, "hun.tmp-0123456789abcdef"});
    EXPECT_EQ(Entries(dir_.path()), kept);
    EXPECT_EQ(testenv::ReadWhole(target), "private") << "a link is removed, not followed";
}

TEST_F(SafeFileTest, ReplaceSaysWhenTheNewContentIsInPlaceButNotDurable)
{
    Dir dir(dir_.path());
    ASSERT_EQ(sf_replace_at(dir.fd, "params", "old", 3), SF_REPLACED);
    // The second fsync, the directory's, after the file's own.
    interpose_fail_call("fsync", 2, EIO);
    // The caller needs this third result because the rename has already happened: SF_UNCHANGED
    // would claim that the old content is still there, and SF_REPLACED would promise that the new
    // one survives a crash.
    int rc = sf_replace_at(dir.fd, "params", "new", 3);
    interpose_stop_faults();
    EXPECT_EQ(rc, SF_NOT_DURABLE);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(testenv::ReadWhole(dir_ / "params"), "new") << "not 'nothing changed'";
}

TEST_F(SafeFileTest, ReplaceOnAFullDiskFailsAndKeepsTheOldFile)
{
    hostile::SmallFileSystem disk(dir_ / "disk");
    if (!disk.mounted())
        GTEST_SKIP() << "a small tmpfs needs root; not running as root here";
    Dir dir(dir_ / "disk");
    // The old file is written while there is still room, so that there is something to lose. Once
    // the disk is full the new content cannot be stored, and the failure has to come before the
    // name is touched.
    ASSERT_EQ(sf_replace_at(dir.fd, "params", "a=1\n", 4), SF_REPLACED);
    disk.Fill();
    const std::string big(16384, 'v');
    EXPECT_EQ(sf_replace_at(dir.fd, "params", big.data(), big.size()), SF_UNCHANGED);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_STREQ(sf_why(), "cannot be written: No space left on device");
    EXPECT_EQ(testenv::ReadWhole(dir_ / "disk/params"), "a=1\n");
    // Only the file that fills the disk and the old "params" may remain. A temporary left behind
    // would keep holding space on a disk that has none to spare.
    EXPECT_EQ(Entries(dir_ / "disk"), (std::set<std::string>{"filler", "params"}));
}

TEST_F(SafeFileTest, ParallelReplacesNeverTearTheFile)
{
    constexpr int kWriters = 6, kWrites = 60;
    // Writer w writes texts of its own length, all of the letter 'a' + w.
    auto text = [](int w) { return std::string(size_t(100 + 500 * w), char('a' + w)); };
    Dir dir(dir_.path());
    ASSERT_EQ(sf_replace_at(dir.fd, "params", "a", 1), SF_REPLACED);
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            const std::string mine = text(w);
            for (int i = 0; i < kWrites; ++i) {
                bool ok = sf_replace_at(dir.fd, "params", mine.data(), mine.size()) == 0;
                // The reason belongs to the calling thread, so it has to be reported here in the
                // writer; the main thread would not see it after the join.
                if (!ok)
                    ADD_FAILURE() << sf_why();
                failed += !ok;
            }
        });
    int torn = 0;
    // These reads run while the writers are at work. Nothing in the loop may leave the test early,
    // since destroying a thread that has not been joined ends the whole program. Torn reads are
    // therefore counted and judged after the joins.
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

// sf_open_dir's descriptor and reason, the descriptor closed.
std::pair<bool, std::string> Walk(const std::string &path)
{
    // The 0 asks for no directory to be made, so a missing component is an error here. The reason
    // is copied into a string before anything else can replace it.
    int fd = sf_open_dir(path.c_str(), 0, nullptr);
    std::string why = fd < 0 ? sf_why() : "";
    if (fd >= 0)
        close(fd);
    return {fd >= 0, why};
}

TEST_F(SafeFileTest, WalkFollowsNoLinkAnywhereAndTakesNoDotDot)
{
    ASSERT_EQ(mkdir((dir_ / "x").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "x/state").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir_ / "x").c_str(), (dir_ / "link").c_str()), 0);
    // A trailing "/" or "/." normally makes the system follow a link, so "link/" and "link/." must
    // give the same answer as "link". A ".." is refused even where, as in "x/../x/state", it would
    // lead to a directory that exists and is acceptable.
    struct {
        std::string path;
        bool opened;
        std::string why;
    } const cases[] = {
        {dir_ / "x/state", true, ""},
        {dir_ / "x/state/", true, ""},
        {dir_ / "x/state/.", true, ""},
        {dir_ / "x//./state", true, ""},
        {dir_ / "link", false, "is a symbolic link, not a directory"},
        {dir_ / "link/", false, "is a symbolic link, not a directory"},
        {dir_ / "link/.", false, "is a symbolic link, not a directory"},
        {dir_ / "link/state", false,
         "lies under " + dir_ / "link" + ", which is a symbolic link, not a directory"},
        {dir_ / "x/../x/state", false, "holds '..'"},
        {dir_ / "x/state/..", false, "holds '..'"},
        {dir_ / "x/missing", false, "does not exist"},
        {"relative/state", false, "is not an absolute path"},
        {"/" + std::string(SF_PATH_MAX, 'p'), false, "is longer than 4095 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 200));
        EXPECT_EQ(Walk(c.path), std::make_pair(c.opened, c.why));
    }
}

TEST_F(SafeFileTest, WalkTrustsOnlyRootsAndTheUsersDirectoriesClosedToOthers)
{
    // Writable by the group or by others, the one as bad as the other; a sticky directory, as
    // /tmp, lets no one else move what is the user's.
    const struct {
        mode_t mode;
        bool opened;
    } ways[] = {{0777, false}, {0770, false}, {0707, false}, {0720, false},
                {01770, true}, {01777, true}, {0755, true}};
    for (const auto &w : ways) {
        char mode[8], what[64];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(w.mode));
        std::snprintf(what, sizeof what, "writable by group or others (mode %s)", mode);
        const std::string way = dir_ / (std::string("way-") + mode);
        SCOPED_TRACE(way);
        ASSERT_EQ(mkdir(way.c_str(), 0700), 0);
        // The mode is set by chmod and not by mkdir, because the umask would take write bits away
        // from the latter and the way would look closed.
        ASSERT_EQ(chmod(way.c_str(), w.mode), 0);
        ASSERT_EQ(mkdir((way + "/state").c_str(), 0700), 0);
        EXPECT_EQ(Walk(way + "/state"),
                  std::make_pair(w.opened, w.opened ? std::string()
                                                    : "lies under " + way + ", which is " + what));
        // The directory asked for is held to the rule of its way.
        EXPECT_EQ(Walk(way),
                  std::make_pair(w.opened, w.opened ? std::string() : "is " + std::string(what)));
    }
    // "/" itself, were it open to the group.
    struct stat root;
    ASSERT_EQ(stat("/", &root), 0);
    // The real root directory is not changed: the library is only shown a wider mode for it. With
    // a real mode of 0755 the reason has to name 0775. The widening ends before the result is
    // checked, so it affects this single walk.
    interpose_widen_mode(&root, S_IWGRP);
    const auto walked = Walk(dir_ / "way-0755/state");
    interpose_widen_mode(nullptr, 0);
    char rootWhy[96];
    std::snprintf(rootWhy, sizeof rootWhy,
                  "lies under /, which is writable by group or others (mode %04o)",
                  unsigned((root.st_mode | S_IWGRP) & 07777));
    EXPECT_EQ(walked, std::make_pair(false, std::string(rootWhy)));
    ASSERT_EQ(mkdir((dir_ / "sticky").c_str(), 0700), 0);
    // The parent has to be acceptable, which the sticky bit makes it. The refusal below can then
    // only be due to the owner of "theirs", although the directory asked for, "state", is still
    // root's own.
    ASSERT_EQ(chmod((dir_ / "sticky").c_str(), 01777), 0);
    if (geteuid() != 0)
        return; // another user's directory needs root to make
    ASSERT_EQ(mkdir((dir_ / "sticky/theirs").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "sticky/theirs/state").c_str(), 0700), 0);
    ASSERT_EQ(chown((dir_ / "sticky/theirs").c_str(), hostile::kNobody, hostile::kNobody), 0);
    EXPECT_EQ(Walk(dir_ / "sticky/theirs/state"),
              std::make_pair(false, "lies under " + dir_ / "sticky/theirs" +
                                        ", which is owned by another user (uid 65534)"));
}

TEST_F(SafeFileTest, ADirectoryAnotherMadeMeanwhileIsNotTheWalksToRemove)
{
    // Another process makes the directory first (mkdirat answers EEXIST); a later step fails.
    struct {
        const char *label;
        std::function<int()> make;
        const char *failing;
    } const cases[] = {
        {"walk", [&] { return sf_open_dir((dir_ / "theirs/mine").c_str(), 1, nullptr); },
         "mkdirat"},
        {"in a directory",
         [&] {
             Dir dir(dir_.path());
             return sf_open_dir_at(dir.fd, "theirs", 1);
         },
         "fstat"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // This fault lets the call do its work and then reports EEXIST, just as if another process
        // had been faster. The directory really exists afterwards, and the walk has to go on
        // through it without counting it as its own.
        interpose_fail_call_after("mkdirat", 1, EEXIST);
        interpose_fail_call(c.failing, 1, EIO);
        int fd = c.make();
        interpose_stop_faults();
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{"theirs"}) << "theirs, kept";
        // Clears the ground for the next case. That rmdir succeeds also shows that nothing was
        // left inside the directory.
        ASSERT_EQ(rmdir((dir_ / "theirs").c_str()), 0);
    }
    // Made by the walk, then made by another inside it: the other's is not the walk's either.
    interpose_fail_call_after("mkdirat", 2, EEXIST);
    // The two faults count separately, and the call that answers EEXIST is not counted by this
    // one. Making "mine" is its first call and making "deeper" its second, so the walk fails just
    // below "theirs". "mine" stays although the walk made it, as it is no longer empty.
    interpose_fail_call("mkdirat", 2, EIO);
    EXPECT_EQ(sf_open_dir((dir_ / "mine/theirs/deeper").c_str(), 1, nullptr), -1);
    interpose_stop_faults();
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Entries(dir_ / "mine"), std::set<std::string>{"theirs"}) << "theirs, kept";
}

TEST_F(SafeFileTest, ADirectoryMadeInADirectoryIsDurableOrUndone)
{
    Dir dir(dir_.path());
    // The new directory's entry lives in its parent, so the parent has to be synced before success
    // may be reported. When that fails, the directory is removed again, and the caller finds
    // things as they were.
    interpose_fail_call("fsync", 1, EIO);
    int fd = sf_open_dir_at(dir.fd, "oeminfo", 1);
    interpose_stop_faults();
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(fd, -1) << "its parent's fsync failed";
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
}

TEST_F(SafeFileTest, OpenPathTakesOnlyAnOwnFileOfAnOrdinaryFileSystem)
{
    ASSERT_EQ(mkdir((dir_ / "x").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir_ / "x").c_str(), (dir_ / "link").c_str()), 0);
    mode_t old = umask(0777);
    int fd = sf_open_path((dir_ / "x/log").c_str(), O_WRONLY | O_CREAT | O_APPEND);
    umask(old);
    ASSERT_GE(fd, 0) << sf_why();
    close(fd);
    struct stat st;
    ASSERT_EQ(stat((dir_ / "x/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(sf_open_path((dir_ / "link/log").c_str(), O_WRONLY | O_APPEND), -1);
    EXPECT_EQ(std::string(sf_why()),
              "lies under " + dir_ / "link" + ", which is a symbolic link, not a directory");
    // A kernel knob is a "regular file" of procfs: never opened to be written.
    char before[256] = "", after[256] = "";
    gethostname(before, sizeof before);
    fd = sf_open_path("/proc/sys/kernel/hostname", O_WRONLY | O_APPEND);
    // Should the open wrongly succeed, one byte is written so that the comparison of the host
    // names shows the damage too. The reason is checked for root only, because for other users the
    // file is someone else's, which may be told first.
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "x", 1), 1);
        close(fd);
    }
    gethostname(after, sizeof after);
    EXPECT_EQ(fd, -1);
    EXPECT_STREQ(before, after);
    if (geteuid() == 0) {
        EXPECT_STREQ(sf_why(), "is a file of a pseudo file system (procfs, sysfs or the like)");
        // A lock file that another user made in a directory open to all, as /run/lock is.
        ASSERT_EQ(chmod((dir_ / "x").c_str(), 01777), 0);
        dir_.Write("x/prodline.lock", "");
        ASSERT_EQ(chown((dir_ / "x/prodline.lock").c_str(), hostile::kNobody, hostile::kNobody), 0);
        EXPECT_EQ(sf_open_path((dir_ / "x/prodline.lock").c_str(), O_RDWR | O_CREAT), -1);
        EXPECT_STREQ(sf_why(), "is owned by another user (uid 65534)");
    }
}

TEST_F(SafeFileTest, PathsThatNameNoFileAreRefusedAndMakeNothing)
{
    const std::string tooLong(300, 'n');
    dir_.Write(".x/.y", "dot names are names");
    struct {
        std::string path;
        int err;
        std::string why;
    } const files[] = {
        {"relative/file", EINVAL, "is not an absolute path"},
        {"/", EISDIR, "is a directory, not a regular file"},
        {dir_ / tooLong, ENAMETOOLONG, "has a name longer than 255 bytes"},
        {"/prodline-no-such-file", ENOENT, "does not exist"},
        {dir_ / ".x/.y", 0, ""},
    };
    for (const auto &c : files) {
        SCOPED_TRACE(c.path.substr(0, 80));
        int fd = sf_open_path(c.path.c_str(), O_RDONLY);
        EXPECT_EQ(fd < 0 ? errno : 0, c.err);
        EXPECT_EQ(fd < 0 ? sf_why() : "", c.why);
        if (fd >= 0)
            close(fd);
    }
    // A walk that meets a name too long, after making what it had to, leaves nothing made.
    int made = -1;
    EXPECT_EQ(sf_open_dir((dir_ / "m/n/" + tooLong + "/x").c_str(), 1, &made), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(sf_why(), "has a component longer than 255 bytes");
    EXPECT_EQ(made, 0);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{".x"});
}

TEST_F(SafeFileTest, UnmakingRemovesOnlyTheEmptyDirectoriesNamed)
{
    dir_.Write("a/b/keep", "x");
    ASSERT_EQ(mkdir((dir_ / "e").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ / "e/f").c_str(), 0700), 0);
    // The number says how many components, counted from the end of the path, may be removed: 2 for
    // "e/f" covers "f" and then "e". The cases share one tree and run in order, so the only one
    // that removes something comes last.
    struct {
        std::string path;
        int made;
        std::set<std::string> left;
    } const cases[] = {
        {"relative/e/f", 2, {"a", "e"}},
        {dir_ / "a/b", 2, {"a", "e"}}, // holds a file: stays, and so does its parent
        {dir_ / "missing/e/f", 1, {"a", "e"}},
        {dir_ / std::string(300, 'n'), 1, {"a", "e"}},
        {"/", 1, {"a", "e"}},
        {dir_ / "e/f", 2, {"a"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        sf_unmake_dirs(c.path.c_str(), c.made);
        EXPECT_EQ(Entries(dir_.path()), c.left);
    }
    EXPECT_EQ(testenv::ReadWhole(dir_ / "a/b/keep"), "x");
}

TEST_F(SafeFileTest, HeldLockTimesOutAndALockThatCannotBeHadFailsAtOnce)
{
    dir_.Write("lock", "");
    // The file is opened twice on purpose. Two separate opens compete for a flock lock even within
    // one process, whereas a duplicate of one descriptor would share the lock and never have to
    // wait.
    int holder = open((dir_ / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    int waiter = open((dir_ / "lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(sf_lock(waiter, 0, 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_STREQ(sf_why(), "was held by another process for all of 50 ms");
    close(holder);
    EXPECT_EQ(sf_lock(waiter, 1, 50), 0);
    interpose_fail_call("flock", 1, ENOLCK);
    const auto start = std::chrono::steady_clock::now();
    // The lock is free for this descriptor, so only the planted fault can make the call fail. The
    // limit is 60 seconds and the check allows 30: treating ENOLCK as a busy lock and retrying to
    // the end would overrun it.
    int rc = sf_lock(waiter, 1, 60000);
    interpose_stop_faults();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOLCK);
    EXPECT_STREQ(sf_why(), "cannot be locked on its file system: No locks available");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "not waited for as a busy lock";
    close(waiter);
}

} // namespace
