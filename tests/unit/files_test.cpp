// Directories and whole files: modes under a restrictive umask, links, refusals, and the
// transfers cut short or misreported through the interposed calls.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc_fault.h"
#include "prodline.h"
#include "test_env.h"

namespace {

using Lines = std::vector<std::string>;

// Uses stat, so a link reports its target's mode, and the mask drops the file-type bits: a
// directory gives 0750, not 040750. A failed stat yields mode_t(-1), which no masked value can
// equal, so a missing path never passes as a real mode.
mode_t ModeOf(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Runs the test under a umask of its own and restores the process's.
class ScopedUmask {
public:
    // umask() installs the new mask and returns the previous one, so this one call both saves and
    // sets. The mask belongs to the whole process, so files the test itself makes in this scope
    // are affected too.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

private:
    mode_t old_;
};

// GoogleTest builds a new fixture for each test, so every test has its own dir_ and may reuse
// names such as "file" or "five".
class FilesTest : public ProdlineTest {
protected:
    testenv::TempDir dir_;
};

TEST_F(FilesTest, IsDirExistFollowsLinksAndNeverLogsAFailedStat)
{
    dir_.Write("sub/placeholder", "");
    std::string file = dir_.Write("file", "x");
    ASSERT_EQ(symlink((dir_ / "sub").c_str(), (dir_ / "to-dir").c_str()), 0);
    ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);
    // to-dir must count as a directory and dangling must not, which only a link-following stat
    // gives. /dev/null exists without being a directory, and file/below makes stat fail because a
    // parent is a regular file.
    const struct {
        std::string path;
        int32_t expected;
    } cases[] = {
        {dir_ / "sub", 1},    {dir_ / "to-dir", 1},   {file, 0},
        {"/dev/null", 0},     {dir_ / "dangling", 0}, {dir_ / "missing", 0},
        {file + "/below", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsDirExist(c.path.c_str()), c.expected);
    }
    // Checked before the null call, which does log; the failed stats above must have left nothing.
    EXPECT_TRUE(fakes::Logs().empty());
    EXPECT_EQ(IsDirExist(nullptr), 0);
    EXPECT_EQ(fakes::LogTexts(), Lines{"IsDirExist: path is NULL\n"});
}

TEST_F(FilesTest, CreateDirMakesExactly0750WhateverTheUmask)
{
    // A plain mkdir with 0750 would yield 0750 & ~077 = 0700 here, so finding 0750 proves that the
    // mask was overcome.
    ScopedUmask mask(077);
    std::string made = dir_ / "made";
    EXPECT_EQ(CreateDir(made.c_str()), 0);
    EXPECT_EQ(ModeOf(made), mode_t(0750));
    EXPECT_EQ(fakes::LogTexts(), Lines{"create dir (" + made + ") ok\n"});
    EXPECT_EQ(fakes::Logs()[0].level, 6);
}

TEST_F(FilesTest, CreateDirLeavesAnExistingDirectoryAsItIs)
{
    std::string existing = dir_ / "existing";
    // 0700 differs from the 0750 given to new directories, so any mode change by CreateDir would
    // show in the check after the loop.
    ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
    ASSERT_EQ(symlink(existing.c_str(), (dir_ / "link").c_str()), 0);
    for (const std::string &path : {existing, dir_ / "link"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CreateDir(path.c_str()), 0);
    }
    EXPECT_EQ(ModeOf(existing), mode_t(0700));
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(FilesTest, CreateDirFailuresCarryTheSystemsText)
{
    std::string file = dir_.Write("file", "x");
    ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);
    // mkdir does not follow a dangling link in the last place of the path, so it answers "File
    // exists" even though the target is absent.
    const struct {
        const char *label;
        std::string path;
        const char *error;
    } cases[] = {
        {"missing parent", dir_ / "missing/child", "No such file or directory"},
        {"a regular file", file, "File exists"},
        {"a dangling link", dir_ / "dangling", "File exists"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ClearLogs();
        EXPECT_EQ(CreateDir(c.path.c_str()), -1);
        EXPECT_EQ(fakes::LogTexts(),
                  Lines{"CreateDir: create " + c.path + " failed! errorinfo: " + c.error + "\n"});
    }
    // The refusals must also leave the disk alone: the file keeps its byte, and nothing was
    // created through the dangling link.
    EXPECT_EQ(testenv::ReadWhole(file), "x");
    EXPECT_NE(access((dir_ / "nowhere").c_str(), F_OK), 0);
    fakes::ClearLogs();
    EXPECT_EQ(CreateDir(nullptr), -1);
    EXPECT_EQ(fakes::LogTexts(), Lines{"CreateDir: dir is null\n"});
}

TEST_F(FilesTest, ReadFileHandsBackTheBytesAndAZero)
{
    // The explicit length keeps the embedded zero; built from a plain literal, the string would
    // end after "ab".
    std::string path = dir_.Write("five", std::string("ab\0de", 5));
    allocfault::FailAt(0);
    uint32_t len = 0;
    uint8_t *buf = ReadFile(path.c_str(), &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 5u);
    // Six bytes are compared although len is 5: the last is the zero that ReadFile appends and
    // does not count.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 6), std::string("ab\0de\0", 6));
    if (allocfault::Available()) {
        EXPECT_EQ(allocfault::LargestRequest(), 6u);
    }
    // The caller owns the block and releases it with free.
    std::free(buf);
    EXPECT_TRUE(fakes::Logs().empty());
}

// Each row fails: the length is left as it was and no block stays allocated.
TEST_F(FilesTest, ReadFileRefusals)
{
    // The rows below hold c_str() pointers into these three strings, so the strings must outlive
    // the table and stay unmodified.
    const std::string five = dir_.Write("five", "abcde");
    const std::string empty = dir_.Write("empty", "");
    const std::string missing = dir_ / "missing";
    struct Case {
        const char *label;
        const char *path;
        bool withLen;
        void (*arrange)(const std::string &path);
        bool failMalloc;
        std::string line;
        // Tells whether ReadFile gets as far as asking for memory; it is true for "no memory" as
        // well, since the refused request still counts.
        bool allocates;
    };
    const Case cases[] = {
        {"no path", nullptr, true, nullptr, false, "ReadFile: invalid parameter\n", false},
        {"no len", five.c_str(), false, nullptr, false, "ReadFile: invalid parameter\n", false},
        {"missing", missing.c_str(), true, nullptr, false, "ReadFile: open fail errno 2\n", false},
        {"empty", empty.c_str(), true, nullptr, false, "ReadFile: bad file size value 0\n", false},
        {"negative size", five.c_str(), true,
         [](const std::string &p) { interpose::SetReportedSize(p, -1); }, false,
         "ReadFile: bad file size value -1\n", false},
        {"4 GiB does not fit the length", five.c_str(), true,
         [](const std::string &p) { interpose::SetReportedSize(p, int64_t(1) << 32); }, false,
         "ReadFile: bad file size value 4294967296\n", false},
        {"short read", five.c_str(), true,
         [](const std::string &p) {
             // Two of the five bytes arrive. ReadFile takes a short count as failure and does not
             // read on for the rest.
             interpose::SetReadFault(p, {0, 2, 0});
         },
         false, "ReadFile: read " + five + " fail, ret = 2, size = 5\n", true},
        {"interrupted read", five.c_str(), true,
         [](const std::string &p) {
             // One interruption is enough to fail the call, as the read is not repeated.
             interpose::SetReadFault(p, {1, SIZE_MAX, 0});
         },
         false, "ReadFile: read " + five + " fail, ret = -1, size = 5\n", true},
        {"no memory", five.c_str(), true, nullptr, true, "ReadFile: buffer malloc fail\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.failMalloc && !allocfault::Available())
            continue;
        // Reset comes before this row's faults are arranged. Otherwise the size faked for the 4
        // GiB row would still apply to the short read, which expects size = 5.
        fakes::ResetAll();
        allocfault::FailAt(c.failMalloc ? 1 : 0);
        if (c.arrange)
            c.arrange(c.path);
        // 77 is neither 0 nor a size used in the table, so any write to the length shows.
        uint32_t len = 77;
        EXPECT_EQ(ReadFile(c.path, c.withLen ? &len : nullptr), nullptr);
        EXPECT_EQ(len, 77u);
        EXPECT_EQ(fakes::LogTexts(), Lines{c.line});
        if (allocfault::Available()) {
            EXPECT_EQ(allocfault::Allocations() > 0, c.allocates);
            // Matters most for the two failed reads, which already hold a buffer and must free it
            // before returning null.
            EXPECT_EQ(allocfault::Outstanding(), 0);
        }
    }
}

TEST_F(FilesTest, ReadFileSizesTheBlockWideForTheLargestLength)
{
    if (!allocfault::Available())
        GTEST_SKIP() << "needs allocation accounting";
    std::string path = dir_.Write("five", "abcde");
    // This is the largest size accepted, one below the refused 4 GiB. Adding 1 for the closing
    // zero gives 4294967296, which needs 64-bit arithmetic.
    interpose::SetReportedSize(path, UINT32_MAX);
    // Failing the first allocation spares the test from really taking 4 GiB, while the requested
    // size is still recorded.
    allocfault::FailAt(1);
    uint32_t len = 77;
    EXPECT_EQ(ReadFile(path.c_str(), &len), nullptr);
    EXPECT_EQ(allocfault::LargestRequest(), size_t(1) << 32) << "size + 1 must not wrap to 0";
    EXPECT_EQ(fakes::LogTexts(), Lines{"ReadFile: buffer malloc fail\n"});
}

TEST_F(FilesTest, WriteFileCreatesWith0600UnderTheUmask)
{
    // Unlike CreateDir, WriteFile lets the umask apply: 0600 & ~0277 = 0400. The write still
    // succeeds there, because the mode of a newly created file does not limit the descriptor that
    // created it.
    const struct {
        mode_t mask;
        mode_t expected;
    } cases[] = {{022, 0600}, {077, 0600}, {0277, 0400}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        ScopedUmask mask(c.mask);
        // Each row needs a new file, since the creation mode has no effect on an existing one. The
        // mask is printed in decimal, so 022 gives "new-18".
        std::string path = dir_ / ("new-" + std::to_string(c.mask));
        EXPECT_EQ(WriteFile(path.c_str(), reinterpret_cast<const uint8_t *>("abc"), 3), 0);
        EXPECT_EQ(ModeOf(path), c.expected);
        EXPECT_EQ(testenv::ReadWhole(path), "abc");
    }
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(FilesTest, WriteFileReplacesTheContentAndKeepsTheMode)
{
    std::string path = dir_.Write("old", std::string(100, 'x'));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    interpose::SetWriteFault(path, {});
    EXPECT_EQ(WriteFile(path.c_str(), reinterpret_cast<const uint8_t *>("abc"), 3), 0);
    EXPECT_EQ(interpose::Syncs(path), 1) << "the content made durable before the close";
    EXPECT_EQ(testenv::ReadWhole(path), "abc");
    EXPECT_EQ(ModeOf(path), mode_t(0644));
}

TEST_F(FilesTest, WriteFileRefusalsAndFailures)
{
    const std::string path = dir_ / "target";
    const std::string orphan = dir_ / "missing/target";
    const char *target = path.c_str();
    const char *orphaned = orphan.c_str();
    const uint8_t data[] = {'a', 'b', 'c'};
    struct Case {
        const char *label;
        const char *path;
        const uint8_t *data;
        uint32_t len;
        interpose::IoFault fault;
        std::string line;       // after "WriteFile: "
        const char *afterwards; // the file's content; nullptr: it does not exist
    };
    const Case cases[] = {
        {"len 0", target, data, 0, {}, "invalid params, len 0", "old"},
        {"no data", target, nullptr, 3, {}, "invalid params, len 3", "old"},
        {"no path", nullptr, data, 3, {}, "invalid params, len 3", "old"},
        {"missing parent", orphaned, data, 3, {}, "open " + orphan + " fail, errno 2", nullptr},
        {"short write", target, data, 3, {0, 1, 0}, "write fail, nByte 1, len 3", "a"},
        {"failed write", target, data, 3, {0, SIZE_MAX, EIO}, "write fail, nByte -1", ""},
        {"interrupted, no retry", target, data, 3, {1, SIZE_MAX, 0}, "write fail, nByte -1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        dir_.Write("target", "old");
        if (c.path != nullptr)
            interpose::SetWriteFault(c.path, c.fault);
        EXPECT_EQ(WriteFile(c.path, c.data, c.len), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{"WriteFile: " + c.line + "\n"});
        const std::string written = c.path ? c.path : path;
        if (c.afterwards) {
            EXPECT_EQ(testenv::ReadWhole(written), c.afterwards);
        } else {
            EXPECT_NE(access(written.c_str(), F_OK), 0);
        }
        EXPECT_LE(interpose::Writes(written), 1);
        // Once the file is open (a write tried), it is synced before its close, whatever the
        // write did.
        EXPECT_EQ(interpose::Syncs(written), c.afterwards && interpose::Writes(written) ? 1 : 0);
    }
}

} // namespace
