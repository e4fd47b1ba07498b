// The host log service on its own: where PRODLINE_SIM_LOG sends a line (stderr, nowhere, a
// file), that no destination that is not a regular file blocks or receives it, the line's
// form, and the dictionary-coded records with their rendering.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <regex>
#include <string>

#include "hostile_state.h"
#include "libc_interpose_calls.h"
#include "log_record.h"
#include "prodline_platform/log_service.h"
#include "safefile.h"
#include "test_env.h"

namespace {

// Sends calls through HiLogPrintDictNew and reads back what reached stderr, the log file or the
// records file, then tests the record writer and the renderer directly on small buffers.
// PRODLINE_SIM_LOG and PRODLINE_SIM_LOG_RECORDS choose the destinations, so each SimLogTest sets
// them before its calls and TearDown clears them. The two LogRecordTest cases use no environment:
// one turns arguments into tab-separated values, the other turns such values back into text by the
// same kind of format.
constexpr uint32_t kDomain = 0x0D004803;

// Runs each test inside a temporary directory, so a destination wrongly taken for a relative file
// name shows up there and not in the source or build tree.
class SimLogTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        // getcwd returns the buffer it was given on success and null on failure, so this
        // comparison also catches a path too long for cwd_.
        ASSERT_EQ(getcwd(cwd_, sizeof cwd_), cwd_);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0); // where a stray file would appear
    }
    void TearDown() override
    {
        unsetenv("PRODLINE_SIM_LOG");
        unsetenv("PRODLINE_SIM_LOG_RECORDS");
        // Leaves the temporary directory before dir_ is destroyed, so the process does not stay in
        // a removed directory.
        ASSERT_EQ(chdir(cwd_), 0);
        ProdlineTest::TearDown();
    }
    // What one call writes to stderr.
    std::string Stderr(const char *fmt, int value) const
    {
        const std::string captured = dir_ / "stderr";
        // Descriptor 2 itself is swapped, not the stdio stream, so output is caught however the
        // service writes to it. The duplicate is what brings the real stderr back afterwards.
        int saved = dup(2);
        int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
        Log(fmt, value);
        dup2(saved, 2);
        close(saved);
        std::string text = testenv::ReadWhole(captured);
        unlink(captured.c_str());
        return text;
    }
    static int Log(const char *fmt, int value)
    {
        // The call runs on another thread with a ten-second limit; one that blocks ends the whole
        // test process instead of hanging it.
        return hostile::WithinBound("a log call", [&] {
            return HiLogPrintDictNew(3, 6, kDomain, "ProdLineKit", 0x1234abcd, 42, fmt, value);
        });
    }

    char cwd_[4096] = "";
    testenv::TempDir dir_;
};

TEST_F(SimLogTest, LineGoesToStderrUnlessSentElsewhere)
{
    // regex_match needs the whole text to fit, so exactly one line with one newline may come out,
    // even though the format ends in a newline of its own. Level 6 shows as E and the domain as
    // eight hex digits.
    const std::regex line(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d +\d+ +\d+ E 0D004803/ProdLineKit: )"
                          R"(Step: rc = 7\n)");
    for (const char *value : {static_cast<const char *>(nullptr), "", "-"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        value ? setenv("PRODLINE_SIM_LOG", value, 1) : unsetenv("PRODLINE_SIM_LOG");
        const std::string text = Stderr("Step: rc = %{public}d\n", 7);
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
    for (const char *off : {"off", "OFF", "Off", "oFf"}) {
        SCOPED_TRACE(off);
        setenv("PRODLINE_SIM_LOG", off, 1);
        EXPECT_EQ(Stderr("Step: rc = %{public}d\n", 7), "");
        // The working directory is the temporary one, so a value taken for a file name would have
        // created the file here.
        EXPECT_NE(access(off, F_OK), 0) << "no file of that name";
    }
}

TEST_F(SimLogTest, FileReceivesEachLineAppended)
{
    const std::string path = dir_ / "log";
    dir_.Write("log", "before\n");
    setenv("PRODLINE_SIM_LOG", path.c_str(), 1);
    EXPECT_EQ(Log("one %{public}d", 1), 0);
    EXPECT_EQ(Log("two %{public}d\n\n", 2), 0);
    const std::string text = testenv::ReadWhole(path);
    EXPECT_EQ(text.rfind("before\n", 0), 0u);
    EXPECT_NE(text.find("ProdLineKit: one 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ProdLineKit: two 2\n"), std::string::npos) << "newlines trimmed to one";
    // One newline from the text already there and one from each of the two calls.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    // With the file gone, the next call has to create it again, which shows the mode a new log
    // gets.
    unlink(path.c_str());
    EXPECT_EQ(Log("three", 0), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new log file is the user's alone";
}

TEST_F(SimLogTest, DestinationThatIsNotARegularFileGetsNothingAndNeverBlocks)
{
    testenv::TempDir elsewhere;
    const std::string target = elsewhere.Write("victim", "untouched");
    const std::string path = dir_ / "log";
    for (const char *variable : {"PRODLINE_SIM_LOG", "PRODLINE_SIM_LOG_RECORDS"}) {
        SCOPED_TRACE(variable);
        // Order matters: for PRODLINE_SIM_LOG the next line replaces "off" with the path, while
        // for the records variable the line stays off and only the records destination is tried.
        setenv("PRODLINE_SIM_LOG", "off", 1);
        setenv(variable, path.c_str(), 1);
        for (const hostile::Planted &planted : hostile::EveryPlanted()) {
            SCOPED_TRACE(planted.label);
            planted.plant(path);
            Log("lost %{public}d", 1);
            hostile::Clear(path);
        }
        // A FIFO with a reader, which an append would fill.
        hostile::Fifo(path);
        // O_NONBLOCK lets the open succeed with no writer present and keeps the read below from
        // waiting.
        int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        Log("lost %{public}d", 2);
        char byte;
        // The read gives 0 when no writer has the FIFO open and -1 when one does but has written
        // nothing; only a byte received would give 1.
        EXPECT_LE(read(reader, &byte, 1), 0) << "nothing went into the FIFO";
        close(reader);
        hostile::Clear(path);
        // A link to a file of its own.
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        Log("lost %{public}d", 3);
        EXPECT_EQ(testenv::ReadWhole(target), "untouched");
        hostile::Clear(path);
        unsetenv(variable);
    }
}

TEST_F(SimLogTest, LineKeepsItsFormWhateverTheCall)
{
    setenv("PRODLINE_SIM_LOG", (dir_ / "log").c_str(), 1);
    const std::string longFormat(3000, 'f');
    // A null tag prints as an empty one, and level 4 as I. Levels outside the known range, here
    // 99, 8 and -1, print as a question mark and still succeed.
    EXPECT_EQ(HiLogPrintDictNew(3, 4, kDomain, nullptr, 0, 0, "info %{public}s", "text"), 0);
    EXPECT_EQ(HiLogPrintDictNew(3, 99, kDomain, "T", 0, 0, "%s", "odd level"), 0);
    EXPECT_EQ(HiLogPrintDictNew(3, 8, kDomain, "T", 0, 0, "%s", "one past fatal"), 0);
    EXPECT_EQ(HiLogPrintDictNew(3, 6, kDomain, "T", 0, 0, "{public} %{public}d{public}", 5), 0);
    EXPECT_EQ(HiLogPrintDictNew(3, -1, kDomain, "T", 0, 0, "%s", "negative level"), 0);
    // The overlong format still yields a line, with a fixed note in place of the message. The null
    // format in the next call is the only one refused.
    EXPECT_EQ(HiLogPrintDictNew(3, 6, kDomain, "T", 0, 0, longFormat.c_str()), 0);
    EXPECT_EQ(HiLogPrintDictNew(3, 6, kDomain, "T", 0, 0, nullptr), -1);
    EXPECT_EQ(HiLogPrintDictNew(3, 6, kDomain, "empty", 0, 0, ""), 0);
    EXPECT_EQ(HiLogPrintDictNew(3, 6, kDomain, "newline", 0, 0, "\n"), 0);
    const std::string longTag(3000, 't');
    EXPECT_EQ(HiLogPrintDictNew(3, 6, kDomain, longTag.c_str(), 0, 0, "cut"), 0);
    const std::string text = testenv::ReadWhole(dir_ / "log");
    EXPECT_NE(text.find(" I 0D004803/: info text\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ? 0D004803/T: odd level\n"), std::string::npos);
    EXPECT_NE(text.find(" ? 0D004803/T: one past fatal\n"), std::string::npos);
    EXPECT_NE(text.find(" E 0D004803/T: {public} 5{public}\n"), std::string::npos)
        << "only a conversion's flag is dropped";
    EXPECT_NE(text.find(" ? 0D004803/T: negative level\n"), std::string::npos);
    EXPECT_NE(text.find(" E 0D004803/T: (format too long)\n"), std::string::npos);
    EXPECT_NE(text.find(" E 0D004803/empty: \n"), std::string::npos);
    EXPECT_NE(text.find(" E 0D004803/newline: \n"), std::string::npos);
    // The tag may be cut, but at least 2000 of its 3000 characters must survive.
    EXPECT_NE(text.find("/" + std::string(2000, 't')), std::string::npos);
    // Ten calls less the one with a null format leave nine lines, so neither the cut tag nor the
    // empty messages may lose or add a newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << "a cut line ends as a line";
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(SimLogTest, RecordsFileReceivesTheCodedCall)
{
    const std::string path = dir_ / "records";
    setenv("PRODLINE_SIM_LOG", "off", 1);
    setenv("PRODLINE_SIM_LOG_RECORDS", path.c_str(), 1);
    // The record holds the id in hex, the number 42 and the three values, each after a tab. The
    // format's own text, its tab included, is left out, and a tab, backslash or newline inside a
    // value is escaped so that it cannot pass for a separator.
    HiLogPrintDictNew(3, 6, kDomain, "T", 0x1234abcd, 42, "%{public}s: %{public}d\t%{public}u",
                      "a\tb\\c\nd", -5, 7u);
    HiLogPrintDictNew(3, 6, kDomain, "T", 1, 2, "bad %q");
    setenv("PRODLINE_SIM_LOG_RECORDS", "", 1);
    HiLogPrintDictNew(3, 6, kDomain, "T", 1, 3, "none at all");
    EXPECT_EQ(testenv::ReadWhole(path), "1234abcd\t42\ta\\tb\\\\c\\nd\t-5\t7\n")
        << "the call of an unknown conversion has no record";
}

// plsim_log_write_record over its own variadic arguments.
std::string Record(size_t size, const char *fmt, ...)
{
    // Callers may pass a size of up to 256; a smaller one makes the writer believe the buffer ends
    // sooner.
    char out[256];
    va_list ap;
    va_start(ap, fmt);
    int n = plsim_log_write_record(out, size, 0xabc, 9, fmt, ap);
    va_end(ap);
    // The result is the length written, so the string is built from it and not from a terminator.
    return n < 0 ? "(refused)" : std::string(out, size_t(n));
}

TEST(LogRecordTest, ValuesAreTakenAsTheirConversionsSay)
{
    EXPECT_EQ(Record(256, "none"), "00000abc\t9");
    EXPECT_EQ(Record(256, "%{public}s %%", "x"), "00000abc\t9\tx");
    EXPECT_EQ(Record(256, "%s", static_cast<const char *>(nullptr)), "00000abc\t9\t(null)");
    // Values narrow to the length given: 0x1ff is 511 and leaves 255 in a char, 0x1ffff leaves
    // 65535 in a short. Conversions that touch in the format still get a tab each.
    EXPECT_EQ(Record(256, "%c%hhu%hu", 'q', 0x1ff, 0x1ffff), "00000abc\t9\tq\t255\t65535");
    EXPECT_EQ(
        Record(256, "%ld %lld %zd %jd %td", -1L, -2LL, ssize_t(-3), intmax_t(-4), ptrdiff_t(-5)),
        "00000abc\t9\t-1\t-2\t-3\t-4\t-5");
    // Integers are recorded in plain decimal whatever the base, width or precision; those are left
    // to the rendering, so 255 under %x stays 255.
    EXPECT_EQ(Record(256, "%lu %llu %zu %x %5.2X %o", 1UL, 2ULL, size_t(3), 255u, 255u, 8u),
              "00000abc\t9\t1\t2\t3\t255\t255\t8");
    EXPECT_EQ(Record(256, "%i %ju %tu", -7, uintmax_t(8), size_t(9)), "00000abc\t9\t-7\t8\t9");
    EXPECT_EQ(Record(256, "%lllu", 1ULL), "(refused)") << "no such length";
    EXPECT_EQ(Record(256, "%f", 1.0), "(refused)") << "no such conversion";
    EXPECT_EQ(Record(256, "%", 1), "(refused)");
    EXPECT_EQ(Record(256, "%s", std::string(300, 'v').c_str()), "(refused)") << "does not fit";
    EXPECT_EQ(Record(10, "x"), "(refused)") << "no room for the head";
    // The head is eight hex digits, a tab and one digit, ten characters in all, and needs one byte
    // beyond them. Eleven is thus the smallest size that works, and even an empty value needs a
    // twelfth for its tab.
    EXPECT_EQ(Record(11, "x"), "00000abc\t9");
    EXPECT_EQ(Record(11, "%s", ""), "(refused)") << "no room for the value's tab";
}

std::string Render(const char *fmt, std::vector<const char *> values, size_t size = 256)
{
    // The buffer has exactly the size passed on, so the small sizes below test the renderer's real
    // limit.
    std::string out(size, '\0');
    int n = plsim_log_render(out.data(), size, fmt, values.data(), values.size());
    return n < 0 ? "(refused)" : out.substr(0, size_t(n));
}

TEST(LogRecordTest, RenderingTypesEachValueByItsConversion)
{
    const std::string big(2000, 'v');
    // Values arrive as text and are formatted by their conversion: "255" gives ff under %x and "8"
    // gives 10 under %o. Unlike the record writer, rendering does not narrow, so "300" under %hhu
    // stays 300. Too few values, an unknown conversion or a text larger than the buffer is
    // refused.
    struct {
        const char *fmt;
        std::vector<const char *> values;
        std::string text;
    } const cases[] = {
        {"%{public}s: rc = %{public}d", {"Step", "-3"}, "Step: rc = -3"},
        {"%5s|%-4d|%04u|%x|%X|%o|%c|%%",
         {"ab", "7", "9", "255", "255", "8", "z"},
         "   ab|7   |0009|ff|FF|10|z|%"},
        {"%lld %zu %hhu", {"-9", "18446744073709551615", "300"}, "-9 18446744073709551615 300"},
        {"%s", {}, "(refused)"},
        {"%s %s", {"one"}, "(refused)"},
        {"%q", {"x"}, "(refused)"},
        {"tail only", {}, "tail only"},
        {"%s", {big.c_str()}, "(refused)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_EQ(Render(c.fmt, c.values), c.text);
    }
    EXPECT_EQ(Render("abcdef", {}, 4), "(refused)") << "no room for the text";
    EXPECT_EQ(Render("%s", {"abcdef"}, 4), "(refused)");
    // The text comes to three characters, "ab" and one percent sign, which fill the buffer and
    // leave no byte over.
    EXPECT_EQ(Render("ab%%", {}, 3), "(refused)");
    EXPECT_EQ(Render("abcdef%s", {"x"}, 4), "(refused)") << "no room for the text before";
    // Precision pads 7 to 007 and the width of five then adds two spaces.
    EXPECT_EQ(Render("%i|%5.3i", {"-12", "7"}), "-12|  007");
    EXPECT_EQ(Render("x", {}, 0), "(refused)");
    // The width alone has 70 digits, which makes a conversion of 72 characters.
    const std::string wide = "%" + std::string(70, '1') + "d";
    EXPECT_EQ(Render(wide.c_str(), {"1"}), "(refused)") << "a spec longer than any format has";
}

} // namespace

namespace {

TEST_F(SimLogTest, RelativeDestinationIsUnderTheWorkingDirectoryAndALostLineIsSaid)
{
    // Short enough by itself, but over SF_PATH_MAX once the working directory and a slash stand
    // before it.
    const std::string tooLong(SF_PATH_MAX - 2, 'x');
    struct {
        const char *label;
        std::string log, records;
        const char *failing; // a libc call that fails, or nullptr
        // The result speaks for the line alone: a record that cannot be written still gives 0, as
        // the last case shows.
        int rc;
        bool lineKept, recordKept;
    } const cases[] = {
        {"relative", "rel.log", "rel.records", nullptr, 0, true, true},
        {"no working directory", "rel.log", "", "getcwd", -1, false, false},
        {"too long under it", tooLong, "", nullptr, -1, false, false},
        {"the line not written", "rel.log", "", "write", -1, false, false},
        {"the record's file missing", "rel.log", "missing/rel.records", nullptr, 0, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        setenv("PRODLINE_SIM_LOG", c.log.c_str(), 1);
        setenv("PRODLINE_SIM_LOG_RECORDS", c.records.c_str(), 1);
        if (c.failing != nullptr)
            interpose_fail_calls(c.failing, 1, 2, EIO);
        int rc = HiLogPrintDictNew(3, 6, kDomain, "ProdLineKit", 0x1234abcd, 42, "rc = %d", 7);
        // Faults end before the checks, whose own file reads could otherwise run into them.
        interpose_stop_faults();
        EXPECT_EQ(rc, c.rc);
        const std::string line = testenv::ReadWhole(dir_ / "rel.log");
        EXPECT_EQ(line.find("ProdLineKit: rc = 7\n") != std::string::npos, c.lineKept) << line;
        EXPECT_EQ(access((dir_ / "rel.records").c_str(), F_OK) == 0, c.recordKept);
        // Both files go after each case, or a line kept by one would be found by the next, which
        // expects none.
        unlink((dir_ / "rel.log").c_str());
        unlink((dir_ / "rel.records").c_str());
    }
}

} // namespace
