// GPIO reads through the three shell commands, run against a sysfs tree in a temporary root.
#include "prodline.h"
#include "test_env.h"

namespace {

using Commands = std::vector<std::pair<std::string, std::string>>;

// The complete sequence for pin 17, in order. The early-return test compares against a prefix of
// it, so the order of the entries matters there too.
const Commands kAllCommands = {{"system", "echo 17 > /sys/class/gpio/export"},
                               {"popen", "cat /sys/class/gpio/gpio17/value"},
                               {"system", "echo 17 > /sys/class/gpio/unexport"}};

Commands Ran()
{
    Commands ran;
    for (const interpose::Command &c : interpose::Commands())
        ran.emplace_back(c.via, c.text);
    return ran;
}

// A sysfs GPIO directory whose export and unexport files record what the shell echoed.
class GpioTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        // Creating the two files also creates the directory the shell redirects into, and lets an
        // untouched file read as empty.
        root_.Write("sys/class/gpio/export", "");
        root_.Write("sys/class/gpio/unexport", "");
        interpose::SetRoot(root_.path());
    }

    std::string Exported() const { return testenv::ReadWhole(root_ / "sys/class/gpio/export"); }
    std::string Unexported() const { return testenv::ReadWhole(root_ / "sys/class/gpio/unexport"); }

    testenv::TempDir root_;
};

TEST_F(GpioTest, ExportsReadsAndUnexportsInOrder)
{
    // The value file has to be supplied by the test: echoing to a plain export file does not make
    // a gpio17 directory appear as the kernel would.
    root_.Write("sys/class/gpio/gpio17/value", "1\n");
    EXPECT_EQ(GetPinValFunc(17), 1);
    EXPECT_EQ(Ran(), kAllCommands);
    EXPECT_EQ(Exported(), "17\n");
    EXPECT_EQ(Unexported(), "17\n");
    // The stream from popen must have been closed by the time the value is returned.
    EXPECT_EQ(interpose::OpenPipes(), 0);
    EXPECT_TRUE(fakes::Logs().empty());
}

TEST_F(GpioTest, ValueIsTheFirstLineOrZero)
{
    struct Case {
        const char *label;
        const char *value; // nullptr: no value file
        int32_t expected;
    };
    // "0\n1\n" gives 0, where taking the last line would give 1. An empty or absent file makes cat
    // print nothing, which reads as 0.
    const Case cases[] = {
        {"low", "0\n", 0},
        {"high", "1\n", 1},
        {"no newline", "1", 1},
        {"empty file", "", 0},
        {"second line unread", "0\n1\n", 0},
        {"no value file", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Commands add up otherwise, and the second row would see six instead of three. The root
        // is then set again for this row.
        fakes::ResetAll();
        interpose::SetRoot(root_.path());
        // Removes the previous row's value so that the last row really has none. The result is
        // ignored because at first there is nothing to remove.
        std::remove((root_ / "sys/class/gpio/gpio17/value").c_str());
        if (c.value)
            root_.Write("sys/class/gpio/gpio17/value", c.value);
        EXPECT_EQ(GetPinValFunc(17), c.expected);
        EXPECT_EQ(Ran(), kAllCommands);
        EXPECT_TRUE(fakes::Logs().empty());
    }
}

TEST_F(GpioTest, NegativePinIsFormattedAndReadsZero)
{
    // The sign goes into the command text as it is; no gpio-3 directory exists here, so cat prints
    // nothing and the result is 0.
    EXPECT_EQ(GetPinValFunc(-3), 0);
    EXPECT_EQ(Ran(), (Commands{{"system", "echo -3 > /sys/class/gpio/export"},
                               {"popen", "cat /sys/class/gpio/gpio-3/value"},
                               {"system", "echo -3 > /sys/class/gpio/unexport"}}));
}

TEST_F(GpioTest, EarlyReturnsPassTheCodeAndLeaveThePinExported)
{
    using fakes::BoundsFn;
    struct Case {
        const char *label;
        BoundsFn fn; // Count: popen fails instead
        // Which call of fn fails, counted from 1 within one GetPinValFunc.
        int nth;
        int code;
        size_t commandsRun;
        int32_t expected;
    };
    // The rows trace the order of work: format, export, clear, format, popen, clear, read, clear,
    // format, unexport. A failing step returns its own code, so 7 or -9 replaces the value 1
    // already read. A failed popen still counts as a command run and gives -1.
    const Case cases[] = {
        {"export format", BoundsFn::SprintfS, 1, -2, 0, -2},
        {"clear before read", BoundsFn::MemsetS, 1, 34, 1, 34},
        {"read format", BoundsFn::SprintfS, 2, -5, 1, -5},
        {"no pipe", BoundsFn::Count, 0, 0, 2, -1},
        {"clear of the output", BoundsFn::MemsetS, 2, 22, 2, 22},
        {"clear before unexport drops the value", BoundsFn::MemsetS, 3, 7, 2, 7},
        {"unexport format drops the value", BoundsFn::SprintfS, 3, -9, 2, -9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        interpose::SetRoot(root_.path());
        // Emptied for each row, since the first expects that nothing was echoed.
        root_.Write("sys/class/gpio/export", "");
        root_.Write("sys/class/gpio/gpio17/value", "1\n");
        if (c.fn == BoundsFn::Count)
            interpose::FailPopen(true);
        else
            fakes::FailBoundsCall(c.fn, c.nth, c.code);
        EXPECT_EQ(GetPinValFunc(17), c.expected);
        // commandsRun is the length of the prefix: 1 means only the export ran, 2 that popen was
        // tried as well.
        EXPECT_EQ(Ran(), Commands(kAllCommands.begin(), kAllCommands.begin() + c.commandsRun));
        EXPECT_EQ(Exported(), c.commandsRun > 0 ? "17\n" : "");
        EXPECT_EQ(Unexported(), "");
        // Holds also for rows that fail once the pipe is open, so those returns must close it
        // first.
        EXPECT_EQ(interpose::OpenPipes(), 0);
        EXPECT_TRUE(fakes::Logs().empty());
    }
}

} // namespace
