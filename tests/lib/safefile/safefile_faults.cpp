// The safe-file library when a call it makes fails: each operation is run once with its
// first, second, ... call failing until it runs through (fault_points.h).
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
#include "test_env.h"
#include "fault_points.h"
#include "tree_view.h"

namespace {

namespace fs = std::filesystem;

using treeview::Empty;
using treeview::Tree;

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

TEST_F(SafeFileFaultTest, WalksAndOpensRefuseWithTheFailedCallsReason)
{
    const std::string state = dir_ / "state";
    auto layState = [&] {
        mkdir(state.c_str(), 0700);
        dir_.Write("state/sub/file", "12345");
        dir_.Write("state/log", "");
        chmod(At("state/sub").c_str(), 0700);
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
