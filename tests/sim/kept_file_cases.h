// What every file that a stand-in keeps between calls must show (file_watch.h): a change is
// read after the interval and not before, a move of the state directory is read at once, a
// removed file reads as missing, and an interval of 0 reads the file on every call. The test
// of each such stand-in includes this once and instantiates KeptFileTest over its files.
#ifndef PRODLINE_TESTS_SIM_KEPT_FILE_CASES_H
#define PRODLINE_TESTS_SIM_KEPT_FILE_CASES_H

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "sim_state.h"
#include "test_env.h"

// One file of the state directory as one stand-in reads it, in two versions.
struct KeptFile {
    std::string name;                        // in the state directory
    std::function<std::string(int)> content; // the text of version 1 or 2
    std::function<int()> read;               // the version the stand-in reads now, 0 for none
};

inline std::ostream &operator<<(std::ostream &out, const KeptFile &file)
{
    return out << file.name;
}

// The file's name as a test name: letters and digits, '_' for the rest.
inline std::string KeptFileName(const ::testing::TestParamInfo<KeptFile> &info)
{
    std::string name = info.param.name;
    for (char &c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class KeptFileTest : public ProdlineTest, public ::testing::WithParamInterface<KeptFile> {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        Use(a_);
    }
    void TearDown() override
    {
        unsetenv("PRODLINE_SIM_DIR");
        unsetenv("PRODLINE_SIM_RECHECK_MS");
        ProdlineTest::TearDown();
    }

    static void Use(const testenv::TempDir &dir)
    {
        setenv("PRODLINE_SIM_DIR", dir.path().c_str(), 1);
        testsim::MarkState(dir.path());
    }
    // Holds from the next look at the file; a state directory not used yet is looked at first.
    static void Interval(const char *ms) { setenv("PRODLINE_SIM_RECHECK_MS", ms, 1); }
    // As the tool writes: a new file renamed over the old one.
    void Install(const testenv::TempDir &dir, int version) const
    {
        const std::string name = GetParam().name;
        dir.Write(name + ".new", GetParam().content(version));
        ASSERT_EQ(std::rename((dir / (name + ".new")).c_str(), (dir / name).c_str()), 0);
    }
    void Remove(const testenv::TempDir &dir) const
    {
        ASSERT_EQ(std::remove((dir / GetParam().name).c_str()), 0);
    }
    int Read() const { return GetParam().read(); }
    // Past an interval of 20 ms and the 4 ms tick of the coarse clock, with room to spare.
    static void SleepPastInterval() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

    testenv::TempDir a_, b_;
};

TEST_P(KeptFileTest, ChangeIsReadAfterTheInterval)
{
    Interval("20");
    Install(a_, 1);
    EXPECT_EQ(Read(), 1);
    Install(a_, 2);
    SleepPastInterval();
    EXPECT_EQ(Read(), 2);
}

TEST_P(KeptFileTest, ChangeWithinTheIntervalIsNotRead)
{
    Interval("60000");
    Install(a_, 1);
    EXPECT_EQ(Read(), 1);
    Install(a_, 2);
    EXPECT_EQ(Read(), 1) << "kept";
    Use(b_);
    EXPECT_EQ(Read(), 0);
    Use(a_);
    EXPECT_EQ(Read(), 2) << "the file did change";
}

TEST_P(KeptFileTest, MovedStateDirectoryIsReadAtOnce)
{
    Interval("60000");
    Install(a_, 1);
    Install(b_, 2);
    EXPECT_EQ(Read(), 1);
    Use(b_);
    EXPECT_EQ(Read(), 2);
    Use(a_);
    EXPECT_EQ(Read(), 1);
}

TEST_P(KeptFileTest, RemovedFileReadsAsMissingAfterTheInterval)
{
    Interval("20");
    Install(a_, 1);
    EXPECT_EQ(Read(), 1);
    Remove(a_);
    SleepPastInterval();
    EXPECT_EQ(Read(), 0);
    Install(a_, 2);
    SleepPastInterval();
    EXPECT_EQ(Read(), 2) << "and is read again when it is back";
}

TEST_P(KeptFileTest, IntervalZeroReadsOnEveryCall)
{
    Interval("0");
    Install(a_, 1);
    EXPECT_EQ(Read(), 1);
    Install(a_, 2);
    EXPECT_EQ(Read(), 2);
    Remove(a_);
    EXPECT_EQ(Read(), 0);
    Interval("60000");
    Install(a_, 1);
    EXPECT_EQ(Read(), 1) << "the look after an interval of 0 takes the new interval";
    Install(a_, 2);
    EXPECT_EQ(Read(), 1);
}

#endif
