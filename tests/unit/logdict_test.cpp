// Log records that carry only the dictionary id, the offset and the values render, with the
// built library's dictionary, into the very lines the log service renders from the formats.
#include "elf_reader.h"
#include "loaded_library.h"
#include "logdict.h"
#include "prodline.h"
#include "test_env.h"

namespace {

// Checks log rendering from a dictionary, and the ELF reading beneath it. LogDictTest loads the
// dictionary from the built library, lets product calls fill the fake log and compares each
// rendered record with the captured text; hand-made records then try refusals and escapes.
// BrokenLibraryTest keeps the library's bytes and a copy of its ELF header, damages them in
// memory, writes them to a temporary file and loads that through logdict::Load or elf::File. Its
// tables call SetUp again before each case, so damage does not carry over.
class LogDictTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        std::string error;
        auto dict = logdict::Load(elf::LibraryPath(), &error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on the
        // default-constructed dict_.
        ASSERT_TRUE(dict.has_value()) << error;
        dict_ = *dict;
    }

    // Renders every captured call from its record and holds it against the rendered text.
    void ExpectRecordsRenderAsText()
    {
        // With nothing captured the loop would run zero times and the test would pass without
        // comparing anything.
        ASSERT_FALSE(fakes::Logs().empty());
        for (const fakes::LogCall &call : fakes::Logs()) {
            SCOPED_TRACE(call.text);
            ASSERT_FALSE(call.record.empty());
            std::string text, error;
            ASSERT_TRUE(logdict::Render(dict_, call.record, &text, &error)) << error;
            EXPECT_EQ(text, call.text);
        }
    }

    logdict::Dictionary dict_{};
};

TEST_F(LogDictTest, DictionaryHoldsEveryFormatAtItsOffset)
{
    fakes::SetParam("ro.hardware", "qcom");
    GetCurrentPlatformInfo();
    ASSERT_EQ(fakes::Logs().size(), 1u);
    const fakes::LogCall &call = fakes::Logs()[0];
    EXPECT_EQ(dict_.dictId, call.dictId);
    // The offset is the key of formats; checking it first keeps at() from throwing on an absent
    // key.
    ASSERT_EQ(dict_.formats.count(call.offset), 1u);
    EXPECT_EQ(dict_.formats.at(call.offset), call.fmt);
}

TEST_F(LogDictTest, RecordsRenderAsTheLogServiceRenders)
{
    // Records separate their fields with tabs, so a raw tab in a value could be taken for the end
    // of that value. It has to be escaped in the record and restored on rendering.
    fakes::SetParam("ro.hardware", "qcom\twith a tab");
    GetCurrentPlatformInfo(); // strings, escaped
    fakes::FailParamReads(true);
    IsFactoryRunningMode();
    uint8_t bytes[2] = {0};
    ConvertStringToBin("1z", 2, bytes, 1); // %c and %d, %u
    HexToString(nullptr, nullptr, 7, 0);   // %u
    ExpectRecordsRenderAsText();
}

TEST_F(LogDictTest, RefusesRecordsItCannotRender)
{
    std::string text, error;
    char otherId[16];
    std::snprintf(otherId, sizeof otherId, "%08x", dict_.dictId ^ 1u);
    const std::string records[] = {
        "", "not a record", std::string(otherId) + "\t0",
        "00000000\t99999999", // no format there (and most likely not this library)
    };
    for (const std::string &record : records) {
        SCOPED_TRACE(record);
        EXPECT_FALSE(logdict::Render(dict_, record, &text, &error));
        EXPECT_FALSE(error.empty());
    }
    char ownId[16];
    std::snprintf(ownId, sizeof ownId, "%08x", dict_.dictId);
    uint32_t firstOffset = dict_.formats.begin()->first;
    EXPECT_FALSE(logdict::Render(dict_, std::string(ownId) + "\t" + std::to_string(firstOffset + 1),
                                 &text, &error))
        << "an offset inside a format starts none";
}

} // namespace
