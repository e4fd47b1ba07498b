// The conversions, the search and the probes take no heap memory on any path: every buffer
// they use is the caller's or lives on the stack. (The flag operations are counted in
// oeminfo_record_test.cpp.) Counted by the test executable's malloc, not by the benchmark.
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "prodline.h"
#include "test_env.h"

namespace {

class NoHeapTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        if (!allocfault::Available())
            GTEST_SKIP() << "allocations are not counted under a sanitizer";
        allocfault::FailAt(0);
    }
};

TEST_F(NoHeapTest, ConversionsOnEveryPath)
{
    const std::vector<uint8_t> bytes(24576, 0xA5);
    std::string text(2 * bytes.size(), '\0');
    std::vector<uint8_t> back(bytes.size());
    EXPECT_EQ(ConvertBinToString(bytes.data(), 24576, text.data(), uint32_t(text.size())), 0);
    EXPECT_EQ(ConvertStringToBin(text.data(), uint32_t(text.size()), back.data(), 24576), 0);
    text[4097] = 'x'; // a bad character: two lines
    EXPECT_EQ(ConvertStringToBin(text.data(), uint32_t(text.size()), back.data(), 24576), -1);
    EXPECT_EQ(ConvertStringToBin(text.data(), 1, back.data(), 1), -1); // refused

    std::string spaced(3 * 1000 + 1, '\0');
    EXPECT_EQ(HexToString(bytes.data(), spaced.data(), 1000, uint32_t(spaced.size())), 2999u);
    EXPECT_EQ(StringToHex(spaced.data(), back.data(), 2999, 1000), 1000u);
    EXPECT_EQ(HexToString(nullptr, spaced.data(), 1, 4), 0u);
    EXPECT_EQ(allocfault::Allocations(), 0);
}

TEST_F(NoHeapTest, SearchOnEveryPath)
{
    const uint32_t keys[] = {1, 3, 3, 3, 9, 12};
    EXPECT_EQ(BinarySearchValue(9, keys, 6, 4), 4);  // a key found once
    EXPECT_EQ(BinarySearchValue(3, keys, 6, 4), 2);  // a run of equal keys
    EXPECT_EQ(BinarySearchValue(4, keys, 6, 4), -1); // absent
    EXPECT_EQ(BinarySearchValue(0, keys, 6, 4), -1); // out of range: a line
    EXPECT_EQ(BinarySearchValue(1, keys, 6, 3), -1); // refused
    EXPECT_EQ(allocfault::Allocations(), 0);
}

TEST_F(NoHeapTest, Probes)
{
    testenv::TempDir root;
    root.Write("proc/device-tree/singleap_wifionly/is_wifionly", "1");
    root.Write("proc/device-tree/soc_spec/soc_spec_set", "ap_pad");
    root.Write("bin/updater", "#!/bin/sh\n");
    interpose::SetRoot(root.path());
    fakes::SetParam("ro.hardware", "qcom");
    allocfault::FailAt(0);
    EXPECT_EQ(GetCurrentPlatformInfo(), 1);
    EXPECT_EQ(IsFactoryRunningMode(), 0);
    EXPECT_EQ(IsUpdaterMode(), 0); // there, but not executable
    EXPECT_EQ(IsWiFiOnlyProduct(), 1);
    EXPECT_EQ(IsPgSocModemRemove(), 1);
    interpose::SetRoot("");
    EXPECT_EQ(IsWiFiOnlyProduct(), 0); // the files cannot be read
    EXPECT_EQ(allocfault::Allocations(), 0);
}

} // namespace
