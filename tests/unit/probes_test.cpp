// Platform and mode probes: system parameters, the updater, device-tree files.
#include <sys/stat.h>

#include <cerrno>

#include "prodline.h"
#include "test_env.h"

namespace {

// Checks small yes/no probes that return 1 on a match and 0 otherwise, failures included. The
// parameter probes get their values from the fakes, while the updater and device-tree probes look
// at files in a temporary directory that interpose::SetRoot puts in place of the real root. Since
// a plain mismatch and a failure both return 0, the log lines are what tells them apart. Each loop
// therefore resets the fakes before a case and compares the complete log.
class ParamProbeTest : public ProdlineTest {};

struct ParamCase {
    const char *value; // nullptr: the parameter is not set
    int32_t expected;
};

TEST_F(ParamProbeTest, PlatformIsQcomOnlyForTheExactValue)
{
    // The near misses each rule out a looser comparison: one that ignores case, trims blanks or
    // newlines, or accepts a prefix in either direction.
    const ParamCase cases[] = {{"qcom", 1}, {"QCOM", 0}, {"qcom ", 0}, {"qcom\n", 0},
                               {"qco", 0},  {"", 0},     {nullptr, 0}};
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        fakes::ResetAll();
        if (c.value)
            fakes::SetParam("ro.hardware", c.value);
        EXPECT_EQ(GetCurrentPlatformInfo(), c.expected);
        // An unset parameter is not a failed read: it is logged as "NULL" through the ordinary
        // line.
        std::string shown = c.value ? c.value : "NULL";
        EXPECT_EQ(fakes::LogTexts(),
                  std::vector<std::string>{"CheckPropValue: ro.hardware : " + shown});
        ASSERT_EQ(fakes::Logs().size(), 1u);
        EXPECT_EQ(fakes::Logs()[0].level, 4);
    }
}

TEST_F(ParamProbeTest, FactoryModeIsTheExactValue)
{
    const ParamCase cases[] = {{"factory", 1}, {"Factory", 0}, {"factory1", 0}, {"normal", 0}};
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(c.value);
        fakes::ResetAll();
        fakes::SetParam("const.runmode", c.value);
        EXPECT_EQ(IsFactoryRunningMode(), c.expected);
        EXPECT_EQ(
            fakes::LogTexts(),
            std::vector<std::string>{std::string("CheckPropValue: const.runmode : ") + c.value});
    }
}

TEST_F(ParamProbeTest, LongestValueThatFitsIsRead)
{
    // 91 characters and their terminator make 92 bytes. The result would be 0 for a truncated
    // value too, so the log line is the real check that the whole value was read.
    fakes::SetParam("ro.hardware", std::string(91, 'q'));
    EXPECT_EQ(GetCurrentPlatformInfo(), 0);
    EXPECT_EQ(fakes::LogTexts()[0], "CheckPropValue: ro.hardware : " + std::string(91, 'q'));
}

TEST_F(ParamProbeTest, FailedReadIsFalseWithTheErrorLine)
{
    // The failure stays in force for both probes, and the two error lines follow the order of the
    // calls.
    fakes::FailParamReads(true);
    EXPECT_EQ(IsFactoryRunningMode(), 0);
    EXPECT_EQ(GetCurrentPlatformInfo(), 0);
    EXPECT_EQ(fakes::LogTexts(), (std::vector<std::string>{"get property: const.runmode failed.",
                                                           "get property: ro.hardware failed."}));
    EXPECT_EQ(fakes::Logs()[0].level, 6);
}

class UpdaterProbeTest : public ProdlineTest {
protected:
    testenv::TempDir root_;
};

TEST_F(UpdaterProbeTest, AnswersWhetherTheUpdaterMayBeExecuted)
{
    // Must come before the first probe, or the answer would depend on the machine running the
    // test.
    interpose::SetRoot(root_.path());
    EXPECT_EQ(IsUpdaterMode(), 0) << "absent";
    std::string updater = root_.Write("bin/updater", "#!/bin/sh\n");
    // The mode is set explicitly so that it does not depend on how the file was created. With no
    // execute bit at all, even root is denied execution, so the case holds for any user running
    // the test.
    chmod(updater.c_str(), 0644);
    EXPECT_EQ(IsUpdaterMode(), 0) << "present, not executable";
    chmod(updater.c_str(), 0755);
    EXPECT_EQ(IsUpdaterMode(), 1);
    EXPECT_TRUE(fakes::Logs().empty()) << "never logs";
}

// Contents of the device-tree file; nullptr: the file is absent.
struct DeviceTreeCase {
    const char *label;
    const char *content;
    // Carried separately because some contents include a zero byte, where strlen would stop.
    size_t size;
    int32_t expected;
    std::vector<std::string> lines;
};

class DeviceTreeProbeTest : public ProdlineTest {
protected:
    void Run(const char *file, int32_t (*probe)(), const DeviceTreeCase &c)
    {
        SCOPED_TRACE(c.label);
        fakes::ResetAll();
        // A new directory for each case, so the absent case cannot find a file written by an
        // earlier one.
        testenv::TempDir root;
        if (c.content)
            root.Write(file, std::string(c.content, c.size));
        interpose::SetRoot(root.path());
        errno = 0; // an empty file fails fgets without setting errno: the line shows errno as found
        EXPECT_EQ(probe(), c.expected);
        EXPECT_EQ(fakes::LogTexts(), c.lines);
        for (const fakes::LogCall &call : fakes::Logs())
            EXPECT_EQ(call.level, 6);
        // The directory goes out of scope on return, so the setting must not outlast it.
        interpose::SetRoot("");
    }
};

// Fills two fields of DeviceTreeCase, content and size. The 1 subtracted is the literal's own
// terminator: BYTES("1\0") has size 2 and BYTES("1") has size 1. It works only on string literals,
// since sizeof a pointer would give the pointer's size.
#define BYTES(s) s, sizeof(s) - 1

TEST_F(DeviceTreeProbeTest, WiFiOnlyReadsExactlyOne)
{
    const std::string match = "IsWiFiOnlyProduct: wifionly product.\n";
    // The comparison ends at the first zero byte, so a property with its terminator and a bare "1"
    // both match. fgets keeps the newline, which is why "1\n" does not. A mismatch logs nothing.
    const DeviceTreeCase cases[] = {
        {"NUL-terminated property", BYTES("1\0"), 1, {match}},
        {"bare 1", BYTES("1"), 1, {match}},
        {"1 and newline", BYTES("1\n"), 0, {}},
        {"0", BYTES("0"), 0, {}},
        {"11", BYTES("11"), 0, {}},
        {"10", BYTES("10"), 0, {}},
        {"long first line", BYTES("1111111111111111\n"), 0, {}},
        {"empty", BYTES(""), 0, {"IsWiFiOnlyProduct: fgets fail, Success.\n"}},
        {"absent", nullptr, 0, 0, {"IsWiFiOnlyProduct: fopen fail, No such file or directory.\n"}},
    };
    for (const DeviceTreeCase &c : cases)
        Run("proc/device-tree/singleap_wifionly/is_wifionly", IsWiFiOnlyProduct, c);
}

TEST_F(DeviceTreeProbeTest, SocSpecReadsExactlyApPadOrPc)
{
    const std::string match = "IsPgSocModemRemove: soc spec is ap_pad or pc.\n";
    // "pcx" and "ap_pad2" would pass a prefix comparison, and a trailing newline again spoils the
    // match.
    const DeviceTreeCase cases[] = {
        {"ap_pad", BYTES("ap_pad"), 1, {match}},
        {"ap_pad property", BYTES("ap_pad\0"), 1, {match}},
        {"pc", BYTES("pc"), 1, {match}},
        {"pc property", BYTES("pc\0"), 1, {match}},
        {"AP_PAD", BYTES("AP_PAD"), 0, {}},
        {"pcx", BYTES("pcx"), 0, {}},
        {"ap_pad2", BYTES("ap_pad2"), 0, {}},
        {"ap_pad and newline", BYTES("ap_pad\n"), 0, {}},
        // Only 31 characters are read: "pc" followed by 29 more never matches.
        {"long first line", BYTES("pc                                 \n"), 0, {}},
        {"empty", BYTES(""), 0, {"IsPgSocModemRemove: fgets fail, Success.\n"}},
        {"absent", nullptr, 0, 0, {"IsPgSocModemRemove: fopen fail, No such file or directory.\n"}},
    };
    for (const DeviceTreeCase &c : cases)
        Run("proc/device-tree/soc_spec/soc_spec_set", IsPgSocModemRemove, c);
}

// Does not use Run, which can only create a regular file or none. Writing the placeholder makes
// soc_spec_set itself a directory, so the open succeeds and the first read fails.
TEST_F(DeviceTreeProbeTest, UnreadableFileIsFalseWithTheReadError)
{
    testenv::TempDir root;
    // A directory opens for reading but fails to read, with EISDIR.
    root.Write("proc/device-tree/soc_spec/soc_spec_set/placeholder", "");
    interpose::SetRoot(root.path());
    EXPECT_EQ(IsPgSocModemRemove(), 0);
    EXPECT_EQ(fakes::LogTexts(),
              std::vector<std::string>{"IsPgSocModemRemove: fgets fail, Is a directory.\n"});
}

} // namespace
