// What the station reads and names besides the key: batch lines split at every blank, a line
// too long refused whole, a read that fails or is cancelled ends the lines; a batch checked
// (--check) that cannot be read or whose report cannot be written is refused with the reason
// and writes nothing more; a station file is taken up to its bound and refused a byte over
// it, also when it grows past it while it is read; a key is named in records by a reference
// that holds no PIN and no relative path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "text_file.h"
#include "tool_notes.h"
#include "station/batch_check.h"
#include "station/sign_batch_input.h"
#include "station/sign_record.h"
#include "station/station_files.h"

namespace station {
namespace {

// What the code under test writes to standard error while it runs.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        Text();
        close(saved_);
        std::fclose(file_);
    }
    std::string Text()
    {
        std::fflush(stderr);
        if (saved_ >= 0)
            dup2(saved_, STDERR_FILENO);
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text.push_back(char(c));
        return text;
    }

private:
    std::FILE *file_;
    int saved_;
};

TEST(BatchReader, SplitsAtEveryBlankAndRefusesALineTooLongWhole)
{
    const std::string tooLong(kMaxBatchLineBytes + 70000, 'a'); // longer than a read's buffer
    // A line of the bound's length, and one a character longer.
    const std::string atBound = "a1b2" + std::string(kMaxBatchLineBytes - 6, ' ') + "01";
    const std::string overBound = "a1b2" + std::string(kMaxBatchLineBytes - 5, ' ') + "01";
    int in = TextFile(" a1b2\t0102\r\n\va1b2\f0304 # two\n   # none\n" + tooLong + " 01\n" +
                      atBound + "\n" + overBound + "\na1b2 05");
    BatchReader reader(in);
    DeviceLine line;
    struct Want {
        unsigned long number;
        Bytes decode;
        std::string problem;
    } wants[] = {
        {1, {0x01, 0x02}, ""},
        {2, {0x03, 0x04}, ""},
        {4, {}, "longer than 1024 characters"},
        {5, {0x01}, ""},
        {6, {}, "longer than 1024 characters"},
        {7, {0x05}, ""},
    };
    for (const Want &want : wants) {
        SCOPED_TRACE(want.number);
        ASSERT_TRUE(reader.Next(&line));
        EXPECT_EQ(line.number, want.number);
        EXPECT_EQ(line.decode, want.decode);
        EXPECT_EQ(line.problem, want.problem);
    }
    EXPECT_FALSE(reader.Next(&line));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.ReadError(), 0);
    EXPECT_EQ(reader.Sha256().size(), 64u);
    close(in);
}

TEST(BatchReader, EndsAtAReadErrorAndWhenCancelled)
{
    int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    BatchReader unreadable(dir);
    DeviceLine line;
    EXPECT_FALSE(unreadable.Next(&line));
    EXPECT_EQ(unreadable.ReadError(), EISDIR);
    EXPECT_FALSE(unreadable.AtEnd());
    close(dir);

    // A pipe that holds one line and stays open, and a cancel that comes while the reader
    // waits for more.
    int in[2], cancel[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(cancel), 0);
    ASSERT_EQ(write(in[1], "a1b2 01\n", 8), 8);
    BatchReader reader(in[0], cancel[0]);
    ASSERT_TRUE(reader.Next(&line));
    EXPECT_EQ(line.decode, Bytes{0x01});
    ASSERT_EQ(write(cancel[1], "x", 1), 1);
    EXPECT_FALSE(reader.Next(&line));
    EXPECT_TRUE(reader.Cancelled());
    EXPECT_FALSE(reader.AtEnd());
    for (int fd : {in[0], in[1], cancel[0], cancel[1]})
        close(fd);
}

TEST(BatchCheck, RefusesAnUnreadableBatchAndALostReport)
{
    struct Case {
        const char *what;
        bool json;
        const char *in;  // a batch text, or nullptr for a directory, which cannot be read
        const char *out; // where the report goes
        const char *message;
    } cases[] = {
        {"a directory as the batch", false, nullptr, "/dev/null",
         "prodline: sign pss: cannot read the batch after line 0: Is a directory\n"},
        {"the counts to a full device", false, "a1b2 0102\n", "/dev/full",
         "prodline: sign pss: cannot write the report: No space left on device\n"},
        {"a refusal in JSON to a full device", true, "a1b2 0102\na1b2 zz\na1b2 0304\n", "/dev/full",
         "prodline: sign pss: line 2: DECODE_HEX 'zz' has 'z' at position 1, not a hex digit\n"
         "prodline: sign pss: cannot write the report: No space left on device\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int in = c.in != nullptr ? TextFile(c.in) : open("/tmp", O_RDONLY | O_DIRECTORY);
        int out = open(c.out, O_WRONLY);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        StderrCapture err;
        bool done = CheckBatch(c.json, in, out, ToolNotes(stderr, "sign pss"));
        std::string said = err.Text();
        EXPECT_FALSE(done);
        EXPECT_EQ(said, c.message);
        close(in);
        close(out);
    }
}

TEST(StationFiles, TakesAFileOfItsBoundAndRefusesOneByteMore)
{
    // Within one read and over several.
    for (size_t bound : {size_t(256), size_t(5000)}) {
        SCOPED_TRACE(bound);
        for (size_t size : {bound, bound + 1}) {
            const std::string text(size, 'k');
            char path[] = "/tmp/prodline-station-file-XXXXXX";
            int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, text.data(), size), ssize_t(size));
            close(fd);
            std::string content;
            EXPECT_EQ(ReadStationFile(path, bound, &content),
                      size == bound ? "" : "larger than " + std::to_string(bound) + " bytes");
            if (size == bound) {
                EXPECT_TRUE(content == text) << content.size() << " bytes";
            }
            unlink(path);
        }
    }
}

TEST(StationFiles, RefusesAFileThatGrowsPastItsBound)
{
    // A file of the kernel's own reports its size as 0 and yet reads as more: this process's
    // command line, which holds still, is taken at its length and refused one byte short.
    std::string line;
    {
        std::FILE *file = std::fopen("/proc/self/cmdline", "r");
        ASSERT_NE(file, nullptr);
        for (int c; (c = std::fgetc(file)) != EOF;)
            line.push_back(char(c));
        std::fclose(file);
    }
    std::string content;
    EXPECT_EQ(ReadStationFile("/proc/self/cmdline", line.size(), &content), "");
    EXPECT_EQ(content, line);
    EXPECT_EQ(ReadStationFile("/proc/self/cmdline", line.size() - 1, &content),
              "larger than " + std::to_string(line.size() - 1) + " bytes");
    EXPECT_EQ(ReadStationFile("/proc/self/status", 16, &content), "larger than 16 bytes");
}

TEST(KeyReference, KeepsNoPinAndNoRelativePath)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct Case {
        std::string key, reference;
    } cases[] = {
        {"pkcs11:token=t;object=k", "pkcs11:token=t;object=k"},
        {"pkcs11:object=k?pin-source=file:/p", "pkcs11:object=k"},
        {"pkcs11:object=k?pin-value=1234", "pkcs11:object=k"},
        {"pkcs11:object=k?module-path=/m.so&pin-source=file:/p&pin-value=1",
         "pkcs11:object=k?module-path=/m.so"},
        {"pkcs11:object=k?pin-source=file:/p&module-path=/m.so&x=1",
         "pkcs11:object=k?module-path=/m.so&x=1"},
        {"/keys/station.pem", "/keys/station.pem"},
        {"station.pem", std::string(cwd) + "/station.pem"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeyReference(c.key), c.reference) << c.key;
}

} // namespace
} // namespace station
