// Device-node reads and writes: one transfer per call, against regular files and interposed
// short or interrupted transfers.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "prodline.h"
#include "test_env.h"

namespace {

using Lines = std::vector<std::string>;

// Runs ReadPort and WritePort on files in a temporary directory and checks the result, the bytes
// moved and the lines logged. Arguments are refused before the path is opened; after that a call
// makes a single transfer, which the tests confirm by counting calls while faults are set for the
// path. The two differ on a short transfer: ReadPort reports success, WritePort a failure.
class PortTest : public ProdlineTest {
protected:
    testenv::TempDir dir_;
};

TEST_F(PortTest, RefusedArgumentsTouchNothing)
{
    const std::string missing = dir_ / "missing";
    uint8_t dst[4] = {7, 7, 7, 7};
    struct Case {
        const char *label;
        // A plain function pointer, so the lambdas can capture nothing and receive the path and
        // the buffer as arguments.
        int32_t (*call)(const std::string &missing, uint8_t *dst);
        std::string line;
    };
    const Case cases[] = {
        {"read, no path", [](const std::string &, uint8_t *d) { return ReadPort(nullptr, d, 4); },
         "ReadPort: path is NULL.\n"},
        {"read, no dst",
         [](const std::string &m, uint8_t *) { return ReadPort(m.c_str(), nullptr, 4); },
         "ReadPort: dst is NULL.\n"},
        {"read, len 0", [](const std::string &m, uint8_t *d) { return ReadPort(m.c_str(), d, 0); },
         "ReadPort: len is invalid.\n"},
        {"write, no path", [](const std::string &, uint8_t *) { return WritePort(nullptr, "1"); },
         "WritePort: path is NULL.\n"},
        {"write, no src",
         [](const std::string &m, uint8_t *) { return WritePort(m.c_str(), nullptr); },
         "WritePort: src is NULL.\n"},
        {"write, empty src",
         [](const std::string &m, uint8_t *) { return WritePort(m.c_str(), ""); },
         "WritePort: src len is invalid.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ClearLogs();
        // The path is missing: had it been opened, an open line would follow.
        EXPECT_EQ(c.call(missing, dst), -1);
        EXPECT_EQ(fakes::LogTexts(), Lines{c.line});
        EXPECT_EQ(fakes::Logs()[0].level, 6);
        // The sevens put in dst at the start must survive the refused calls too.
        EXPECT_EQ(std::string(dst, dst + 4), std::string(4, 7));
        EXPECT_NE(access(missing.c_str(), F_OK), 0) << "nothing is created";
    }
}

TEST_F(PortTest, PathIsNullFormatsAreTwoEntries)
{
    uint8_t dst[1];
    ReadPort(nullptr, dst, 1);
    WritePort(nullptr, "1");
    ASSERT_EQ(fakes::Logs().size(), 2u);
    // The function's name is not part of the format, so both texts are equal; each call must still
    // have its own offset, by which a record tells the two apart.
    EXPECT_STREQ(fakes::Logs()[0].fmt, fakes::Logs()[1].fmt);
    EXPECT_NE(fakes::Logs()[0].offset, fakes::Logs()[1].offset);
}

TEST_F(PortTest, ReadOfAShortFileLeavesTheRestOfDst)
{
    std::string path = dir_.Write("node", "abc");
    uint8_t dst[8];
    std::memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(ReadPort(path.c_str(), dst, sizeof dst), 0);
    // Neither the result nor the buffer tells how many bytes arrived: the fourth byte keeps its
    // 0xEE, so no terminator is added either.
    EXPECT_EQ(std::string(dst, dst + 8), "abc" + std::string(5, '\xEE'));
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(PortTest, ReadMakesExactlyOneCall)
{
    std::string path = dir_.Write("node", "abcdefgh");
    struct Case {
        const char *label;
        interpose::IoFault fault;
        int32_t result;
        std::string dst;
        const char *error; // of the read line; nullptr: no line
    };
    // As the cases show, a fault gives the number of interrupted calls, the most bytes a transfer
    // may move and an errno to fail with; SIZE_MAX sets no limit on the bytes.
    const Case cases[] = {
        {"short read is success", {0, 2, 0}, 0, "ab......", nullptr},
        {"interrupted, no retry", {1, SIZE_MAX, 0}, -1, "........", "Interrupted system call"},
        {"failed read", {0, SIZE_MAX, EIO}, -1, "........", "Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        interpose::SetReadFault(path, c.fault);
        uint8_t dst[8];
        std::memset(dst, '.', sizeof dst);
        EXPECT_EQ(ReadPort(path.c_str(), dst, sizeof dst), c.result);
        EXPECT_EQ(std::string(dst, dst + 8), c.dst);
        // Only one interruption is set, so a retry would succeed, fill the buffer and raise this
        // count to 2.
        EXPECT_EQ(interpose::Reads(path), 1);
        EXPECT_EQ(fakes::LogTexts(),
                  c.error ? Lines{"ReadPort: read " + path + " fail, " + c.error + ".\n"}
                          : Lines{});
    }
}

TEST_F(PortTest, ReadFailuresNameThePathAndTheError)
{
    std::string missing = dir_ / "missing";
    std::string directory = dir_.path();
    uint8_t dst[4] = {};
    EXPECT_EQ(ReadPort(missing.c_str(), dst, sizeof dst), -1);
    // Linux lets a directory be opened for reading and fails the read itself, which reaches the
    // read line without an interposed fault.
    EXPECT_EQ(ReadPort(directory.c_str(), dst, sizeof dst), -1);
    EXPECT_EQ(fakes::LogTexts(),
              (Lines{"ReadPort: open " + missing + " fail, No such file or directory.\n",
                     "ReadPort: read " + directory + " fail, Is a directory.\n"}));
}

TEST_F(PortTest, WriteOverwritesFromTheStartWithoutTruncating)
{
    std::string path = dir_.Write("node", "abc");
    EXPECT_EQ(WritePort(path.c_str(), "1"), 0);
    // Truncating on open would leave "1" and appending would leave "abc1"; the old tail "bc" shows
    // that neither happens.
    EXPECT_EQ(testenv::ReadWhole(path), "1bc");
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(PortTest, WriteToAMissingPathCreatesNothing)
{
    std::string missing = dir_ / "missing";
    EXPECT_EQ(WritePort(missing.c_str(), "1"), -1);
    EXPECT_EQ(fakes::LogTexts(),
              Lines{"WritePort: open " + missing + " fail, No such file or directory.\n"});
    // The open must fail on a missing path and not create a regular file where a node was
    // expected.
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST_F(PortTest, WriteMakesExactlyOneCall)
{
    std::string path = dir_.Write("node", "xyz!");
    struct Case {
        const char *label;
        interpose::IoFault fault;
        std::string file;
        std::string line; // after "WritePort: write PATH fail, "
    };
    // In the first case one byte of three is taken: the 'a' stays in the file as "ayz!", the call
    // still fails, and the line gives the requested length 3, with no error text because the
    // system call itself succeeded.
    const Case cases[] = {
        {"node takes fewer bytes: the full length is logged", {0, 1, 0}, "ayz!", "len = 3."},
        {"interrupted write is not retried", {1, SIZE_MAX, 0}, "xyz!", "Interrupted system call."},
        {"failed write", {0, SIZE_MAX, ENOSPC}, "xyz!", "No space left on device."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        // An earlier case may have changed the file, so its contents are put back, and this is
        // done before the fault is set on the same path.
        dir_.Write("node", "xyz!");
        interpose::SetWriteFault(path, c.fault);
        EXPECT_EQ(WritePort(path.c_str(), "abc"), -1);
        // As with reads, a second attempt after the interruption would have gone through, changed
        // the file and counted 2.
        EXPECT_EQ(interpose::Writes(path), 1);
        EXPECT_EQ(testenv::ReadWhole(path), c.file);
        EXPECT_EQ(fakes::LogTexts(), Lines{"WritePort: write " + path + " fail, " + c.line + "\n"});
    }
}

} // namespace
