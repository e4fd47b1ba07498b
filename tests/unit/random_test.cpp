// Random bytes: the device mapped to a file of known bytes, reads cut short or interrupted,
// and the failures that must not count as success.
#include <cerrno>
#include <cstring>

#include "prodline.h"
#include "test_env.h"

namespace {

using Lines = std::vector<std::string>;

// Checks FacGetRandom, which returns 1 when it has read the full length asked for and 0 otherwise.
// The fixture redirects the root to a temporary directory, where a test writes dev/random with
// known bytes, or leaves it out to make the open fail. Read faults are set by the device path, and
// reads are counted by the same path, so a test can check both the bytes and the number of
// attempts.
const std::string kDevice = "/dev/random";
// All 19 characters differ and outnumber the longest request of 16, so a skipped, repeated or
// misplaced byte shows.
const std::string kBytes = "0123456789abcdefXYZ";

class RandomTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        interpose::SetRoot(root_.path());
    }

    testenv::TempDir root_;
};

TEST_F(RandomTest, FillsAllBytesThroughShortAndInterruptedReads)
{
    root_.Write("dev/random", kBytes);
    // The fault's fields are interruptions first, then the most bytes per read, then a final
    // errno. With 3 bytes a read, 16 bytes take five full reads and one of a single byte, so 6;
    // two interruptions and one good read make 3.
    const struct {
        const char *label;
        interpose::IoFault fault;
        uint32_t len;
        int reads;
    } cases[] = {
        {"one read", {}, 16, 1},
        {"one byte", {}, 1, 1},
        {"reads of 3 bytes", {0, 3, 0}, 16, 6},
        {"reads of 1 byte", {0, 1, 0}, 5, 5},
        {"interrupted twice", {2, SIZE_MAX, 0}, 16, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        interpose::SetRoot(root_.path());
        interpose::SetReadFault(kDevice, c.fault);
        // One byte more than the longest request, so a write past the end shows even at length 16.
        uint8_t buf[17];
        std::memset(buf, '.', sizeof buf);
        EXPECT_EQ(FacGetRandom(buf, c.len), 1);
        EXPECT_EQ(std::string(buf, buf + 17),
                  kBytes.substr(0, c.len) + std::string(17 - c.len, '.'));
        EXPECT_EQ(interpose::Reads(kDevice), c.reads);
        EXPECT_TRUE(fakes::Logs().empty());
    }
}

TEST_F(RandomTest, BytesNotReadAreAFailure)
{
    // The end of the device must end the loop as a failure, even after some bytes arrived: 5 of 16
    // is not success. Retrying after an interruption must not hide the EIO that follows.
    const struct {
        const char *label;
        std::string device;
        interpose::IoFault fault;
    } cases[] = {
        {"device ends after 5 bytes", "01234", {}},
        {"device ends after a short read", "01234", {0, 3, 0}},
        {"device is empty", "", {}},
        {"read fails", kBytes, {0, SIZE_MAX, EIO}},
        {"interrupted, then fails", kBytes, {1, SIZE_MAX, EIO}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        interpose::SetRoot(root_.path());
        root_.Write("dev/random", c.device);
        interpose::SetReadFault(kDevice, c.fault);
        uint8_t buf[16] = {};
        EXPECT_EQ(FacGetRandom(buf, sizeof buf), 0);
        EXPECT_EQ(fakes::LogTexts(), Lines{"FacGetRandom:read random fail \n"});
    }
}

TEST_F(RandomTest, NoDeviceIsAFailure)
{
    uint8_t buf[4] = {};
    EXPECT_EQ(FacGetRandom(buf, sizeof buf), 0);
    EXPECT_EQ(fakes::LogTexts(), Lines{"FacGetRandom:open /dev/random fail(-1)!\n"});
}

TEST_F(RandomTest, RefusedLengthsTouchNothing)
{
    root_.Write("dev/random", kBytes);
    interpose::SetReadFault(kDevice, {});
    // Larger than the refused length 17, so if those bytes were read they would land inside the
    // buffer and replace the dots.
    uint8_t buf[20];
    std::memset(buf, '.', sizeof buf);
    const struct {
        uint8_t *buf;
        uint32_t len;
    } cases[] = {{buf, 0}, {buf, 17}, {buf, UINT32_MAX}, {nullptr, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        fakes::ClearLogs();
        EXPECT_EQ(FacGetRandom(c.buf, c.len), 0);
        EXPECT_EQ(fakes::LogTexts(), Lines{"FacGetRandom:parameter invalid, len is " +
                                           std::to_string(c.len) + " !\n"});
    }
    EXPECT_EQ(std::string(buf, buf + 20), std::string(20, '.'));
    EXPECT_EQ(interpose::Reads(kDevice), 0);
}

TEST_F(RandomTest, TheRealDeviceGivesFreshBytes)
{
    interpose::SetRoot("");
    uint8_t first[16] = {}, second[16] = {};
    EXPECT_EQ(FacGetRandom(first, sizeof first), 1);
    EXPECT_EQ(FacGetRandom(second, sizeof second), 1);
    // Two independent 16-byte results agree by chance once in 2^128, so equality means the bytes
    // are not fresh.
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}

} // namespace
