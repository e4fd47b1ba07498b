// The logging frame and the export surface, held against the built library file.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "elf_reader.h"
#include "loaded_library.h"
#include "prodline.h"
#include "test_env.h"

// HeaderTest compares these three results with what C++ code gets from the same header.
extern "C" size_t prodline_c_tlv_element_size(void);
extern "C" size_t prodline_c_tlv_element_value_offset(void);
extern "C" int32_t prodline_c_call_probe(void);

namespace {

// SetUp reads the library's file and finds its _hilog_ section, while the tests call the loaded
// library and capture its log calls. Offsets in the file can thus be held against addresses in
// memory.
class FrameTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        auto file = elf::File::Load(elf::LibraryPath());
        // A fatal failure in SetUp keeps the test body from running, so the tests use lib_ and
        // hilog_ without checking them.
        ASSERT_TRUE(file.has_value()) << elf::LibraryPath();
        lib_ = std::move(*file);
        auto section = lib_->FindSection("_hilog_");
        ASSERT_TRUE(section.has_value());
        hilog_ = *section;
    }

    // Makes the library log through several statements and both levels.
    void LogSomeLines()
    {
        fakes::SetParam("ro.hardware", "qcom");
        GetCurrentPlatformInfo(); // info line
        fakes::FailParamReads(true);
        IsFactoryRunningMode(); // error line, no function name
        // Order matters: the root is still empty when IsWiFiOnlyProduct runs, so its open fails.
        // Only then is the file written that gives IsPgSocModemRemove something to report.
        testenv::TempDir root;
        interpose::SetRoot(root.path());
        IsWiFiOnlyProduct(); // fopen fail
        root.Write("proc/device-tree/soc_spec/soc_spec_set", "pc");
        IsPgSocModemRemove(); // finding at error level
        interpose::SetRoot("");
    }

    std::optional<elf::File> lib_;
    elf::Section hilog_{};
};

TEST_F(FrameTest, FormatSectionIsReadOnlyAndUnmerged)
{
    EXPECT_EQ(hilog_.type, uint32_t(SHT_PROGBITS));
    // Equality rules out every other flag. In a mergeable section the linker could fold equal
    // strings, and statements would no longer keep entries of their own.
    EXPECT_EQ(hilog_.flags, uint64_t(SHF_ALLOC)) << "not writable, not mergeable, not strings";
    EXPECT_GT(hilog_.size, 0u);
}

TEST_F(FrameTest, EveryCallPassesTheFixedArguments)
{
    LogSomeLines();
    // One line from each of the four probes in LogSomeLines; the level checks below rely on their
    // order.
    ASSERT_EQ(fakes::Logs().size(), 4u);
    for (const fakes::LogCall &call : fakes::Logs()) {
        SCOPED_TRACE(call.text);
        EXPECT_EQ(call.type, 3);
        EXPECT_EQ(call.domain, 0x0D004803u);
        EXPECT_EQ(call.tag, "ProdLineKit");
    }
    EXPECT_EQ(fakes::Logs()[0].level, 4);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(fakes::Logs()[i].level, 6);
}

TEST_F(FrameTest, DictionaryIdIsTheBuildIdsFirstWord)
{
    std::vector<uint8_t> id = lib_->BuildId();
    ASSERT_GE(id.size(), 4u);
    // Assembles the bytes in little-endian order: 01 02 03 04 becomes 0x04030201. The cast on the
    // last byte is needed because a uint8_t promotes to int, and 0x80 or more shifted by 24 would
    // not fit.
    uint32_t expected = id[0] | id[1] << 8 | id[2] << 16 | uint32_t(id[3]) << 24;
    LogSomeLines();
    ASSERT_FALSE(fakes::Logs().empty());
    for (const fakes::LogCall &call : fakes::Logs())
        EXPECT_EQ(call.dictId, expected) << call.text;
}

TEST_F(FrameTest, OffsetLocatesTheFormatInTheLibraryFile)
{
    std::vector<uint8_t> formats = lib_->Contents(hilog_);
    // The load base plus the section's address in the file is where the section lies in this
    // process.
    uintptr_t sectionAt = elf::LibraryBase() + hilog_.addr;
    LogSomeLines();
    ASSERT_FALSE(fakes::Logs().empty());
    for (const fakes::LogCall &call : fakes::Logs()) {
        SCOPED_TRACE(call.text);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(call.fmt), sectionAt + call.offset)
            << "the format lies in the loaded _hilog_ section at its offset";
        ASSERT_LT(call.offset, formats.size());
        const char *inFile = reinterpret_cast<const char *>(formats.data()) + call.offset;
        // Being strictly below the size leaves room for the closing zero. At offset 10 a
        // five-character format ends at 15, so at least 16 bytes are needed and the comparison
        // stays inside the copy.
        ASSERT_LT(call.offset + std::strlen(call.fmt), formats.size());
        EXPECT_STREQ(inFile, call.fmt);
    }
}

TEST_F(FrameTest, EachStatementHasItsOwnEntry)
{
    // Two device-tree probes share one fopen statement; the other lines are distinct.
    LogSomeLines();
    std::set<uint32_t> offsets;
    for (const fakes::LogCall &call : fakes::Logs())
        offsets.insert(call.offset);
    // The set drops repeated offsets, so equal counts mean that no two lines share one.
    EXPECT_EQ(offsets.size(), fakes::Logs().size());
}

TEST_F(FrameTest, ResultsDoNotDependOnTheLogService)
{
    testenv::TempDir root;
    // The length of 2 keeps the zero after the digit, as device-tree strings are stored with their
    // terminator.
    root.Write("proc/device-tree/singleap_wifionly/is_wifionly", std::string("1\0", 2));
    fakes::SetParam("ro.hardware", "qcom");
    fakes::SetParam("const.runmode", "factory");
    for (fakes::LogMode mode :
         {fakes::LogMode::Capture, fakes::LogMode::Drop, fakes::LogMode::Fail}) {
        fakes::SetLogMode(mode);
        interpose::SetRoot(root.path());
        EXPECT_EQ(GetCurrentPlatformInfo(), 1);
        EXPECT_EQ(IsFactoryRunningMode(), 1);
        EXPECT_EQ(IsWiFiOnlyProduct(), 1);
        // This root has no soc_spec_set, so the answer is 0 in each log mode.
        EXPECT_EQ(IsPgSocModemRemove(), 0);
    }
}

// The function names that include/prodline.h declares.
std::set<std::string> DeclaredFunctions()
{
    std::ifstream in(PRODLINE_SOURCE_DIR "/include/prodline.h");
    std::stringstream text;
    text << in.rdbuf();
    // Block comments go first, so that a call quoted in prose is not taken for a declaration.
    std::string header = std::regex_replace(text.str(), std::regex(R"(/\*[\s\S]*?\*/)"), "");
    std::set<std::string> names;
    // A match starts with a letter or underscore at the start of a line, which passes over
    // indented members and preprocessor lines. The captured name is the word before the
    // parenthesis: "int32_t CreateDir(const char *dir);" yields CreateDir. Parameters may span
    // several lines.
    std::regex declaration(R"((?:^|\n)[A-Za-z_][\w \*]*?\b(\w+)\s*\([^;{]*\)\s*;)");
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

// On x86-64 the hex-text conversions are bound by the loader to the processor's widest form.
unsigned ExpectedSymbolType(const std::string &name)
{
#if defined(__x86_64__)
    static const std::set<std::string> boundAtLoad = {"ConvertBinToString", "ConvertStringToBin",
                                                      "HexToString", "StringToHex"};
    return boundAtLoad.count(name) != 0 ? STT_GNU_IFUNC : STT_FUNC;
#else
    (void)name;
    return STT_FUNC;
#endif
}

TEST_F(FrameTest, ExportsExactlyTheHeadersFunctions)
{
    std::set<std::string> declared = DeclaredFunctions();
    // Pins what the pattern found; declaring another function in the header means raising this
    // number.
    EXPECT_EQ(declared.size(), 32u);
    std::set<std::string> exported;
    for (const elf::Symbol &sym : lib_->DynamicSymbols()) {
        if (!sym.defined || sym.absolute || sym.type == STT_SECTION)
            continue; // imports, the version node, and the section symbols some targets add
        EXPECT_EQ(sym.type, ExpectedSymbolType(sym.name)) << sym.name;
        EXPECT_EQ(sym.binding, STB_GLOBAL) << sym.name;
        exported.insert(sym.name);
    }
    // Fails in both directions: for a helper that leaks out of the library and for a declared
    // function it does not export.
    EXPECT_EQ(exported, declared);
}

class HeaderTest : public ProdlineTest {};

TEST_F(HeaderTest, ServesCAndCxxWithThePackedElement)
{
    // Both languages must lay the element out alike: 11 bytes with the value at offset 3, which
    // leaves 8 bytes from there to the end.
    EXPECT_EQ(sizeof(TlvElement), 11u);
    EXPECT_EQ(prodline_c_tlv_element_size(), sizeof(TlvElement));
    EXPECT_EQ(prodline_c_tlv_element_value_offset(), 3u);
    EXPECT_EQ(prodline_c_call_probe(), IsUpdaterMode());
}

} // namespace
