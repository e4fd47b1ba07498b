// Log records that carry only the dictionary id, the offset and the values render, with the
// built library's dictionary, into the very lines the log service renders from the formats.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "elf_reader.h"
#include "loaded_library.h"
#include "logdict.h"
#include "prodline.h"
#include "test_env.h"

namespace {

class LogDictTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        std::string error;
        auto dict = logdict::Load(elf::LibraryPath(), &error);
        ASSERT_TRUE(dict.has_value()) << error;
        dict_ = *dict;
    }

    // Renders every captured call from its record and holds it against the rendered text.
    void ExpectRecordsRenderAsText()
    {
        ASSERT_FALSE(fakes::Logs().empty());
        for (const fakes::LogCall &call : fakes::Logs()) {
            SCOPED_TRACE(call.text);
            ASSERT_FALSE(call.record.empty());
            std::string text, error;
            ASSERT_TRUE(logdict::Render(dict_, call.record, &text, &error)) << error;
            EXPECT_EQ(text, call.text);
        }
    }

    // The offset of a format whose one conversion is a public %s, or none.
    std::map<uint32_t, std::string>::const_iterator OneTextFormat() const
    {
        const std::string conversion = "%{public}s";
        return std::find_if(dict_.formats.begin(), dict_.formats.end(), [&](const auto &f) {
            const std::string &text = f.second;
            size_t at = text.find('%');
            return at != std::string::npos &&
                   text.compare(at, conversion.size(), conversion) == 0 &&
                   text.find('%', at + 1) == std::string::npos;
        });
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
    ASSERT_EQ(dict_.formats.count(call.offset), 1u);
    EXPECT_EQ(dict_.formats.at(call.offset), call.fmt);
}

TEST_F(LogDictTest, RecordsRenderAsTheLogServiceRenders)
{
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
    char ownId[16];
    std::snprintf(ownId, sizeof ownId, "%08x", dict_.dictId);
    auto format = OneTextFormat();
    ASSERT_NE(format, dict_.formats.end());
    const std::string at = std::to_string(format->first) + "\tvalue";
    const std::string records[] = {
        "",
        "not a record",
        std::string(otherId) + "\t0",
        "00000000\t99999999", // no format there (and most likely not this library)
        "\t0",                // no dictionary id
        "zz\t0",              // a dictionary id that is not hex
        "fffffffff1\t0",      // a dictionary id past 32 bits
        "123456789012\t0",    // a dictionary id of more than 10 digits
        std::string(ownId) + "x\t0",
        std::string(ownId) + "\t",           // no offset
        std::string(ownId) + "\t12a",        // an offset that is not decimal
        std::string(ownId) + "\t4294967296", // an offset past 32 bits
        // Fields with more than their digits, each of which strtoul would take.
        "0x" + std::string(ownId) + "\t" + at,
        " " + std::string(ownId) + "\t" + at,
        std::string(ownId) + "\t+" + at,
        std::string(ownId) + "\t " + at,
    };
    EXPECT_TRUE(logdict::Render(dict_, std::string(ownId) + "\t" + at, &text, &error)) << error;
    for (const std::string &record : records) {
        SCOPED_TRACE(record);
        EXPECT_FALSE(logdict::Render(dict_, record, &text, &error));
        EXPECT_FALSE(error.empty());
    }
    uint32_t firstOffset = dict_.formats.begin()->first;
    EXPECT_FALSE(logdict::Render(dict_, std::string(ownId) + "\t" + std::to_string(firstOffset + 1),
                                 &text, &error))
        << "an offset inside a format starts none";
}

TEST_F(LogDictTest, ValuesKeepTheirEscapedCharacters)
{
    // A format whose one conversion is a public %s, to show the value as it was decoded.
    const std::string conversion = "%{public}s";
    auto format = OneTextFormat();
    ASSERT_NE(format, dict_.formats.end()) << "the library logs no text with one %{public}s";
    char record[64];
    std::snprintf(record, sizeof record, "%08x\t%u\t", dict_.dictId, format->first);
    std::string text, error;
    ASSERT_TRUE(logdict::Render(dict_, record + std::string("a\\nb\\\\c\\qd\\"), &text, &error))
        << error;
    std::string expected = format->second;
    expected.replace(expected.find(conversion), conversion.size(), "a\nb\\cqd\\");
    EXPECT_EQ(text, expected);
}

// The built library, broken in one place and written to a file of its own. Public: the cases
// break it from lambdas.
class BrokenLibraryTest : public ::testing::Test {
public:
    void SetUp() override
    {
        bytes_ = testenv::ReadWhole(elf::LibraryPath());
        ASSERT_GE(bytes_.size(), sizeof(Elf64_Ehdr));
        std::memcpy(&eh_, bytes_.data(), sizeof eh_);
    }

    // The header of the section named name, at its place in bytes_.
    Elf64_Shdr *SectionHeader(const std::string &name)
    {
        auto *table = reinterpret_cast<Elf64_Shdr *>(&bytes_[eh_.e_shoff]);
        const char *names = &bytes_[table[eh_.e_shstrndx].sh_offset];
        for (unsigned i = 0; i < eh_.e_shnum; ++i)
            if (name == names + table[i].sh_name)
                return &table[i];
        return nullptr;
    }

    char *SectionName(const std::string &name)
    {
        auto *table = reinterpret_cast<Elf64_Shdr *>(&bytes_[eh_.e_shoff]);
        return &bytes_[table[eh_.e_shstrndx].sh_offset + SectionHeader(name)->sh_name];
    }

    void SetHeader() { std::memcpy(&bytes_[0], &eh_, sizeof eh_); }

    std::string Write() const { return dir_.Write("lib.so", bytes_); }

    testenv::TempDir dir_;
    std::string bytes_;
    Elf64_Ehdr eh_{};
};

TEST_F(BrokenLibraryTest, IsRefusedWithWhatIsMissing)
{
    const std::string noElf = " is no readable ELF64 file";
    const std::string noParts = " has no build id or no _hilog_ section";
    const struct {
        const char *what;
        std::function<void(BrokenLibraryTest *)> breakIt;
        const std::string &error;
    } cases[] = {
        {"cut inside its header", [](BrokenLibraryTest *t) { t->bytes_.resize(40); }, noElf},
        {"no ELF magic", [](BrokenLibraryTest *t) { t->bytes_[1] = 'X'; }, noElf},
        {"32-bit", [](BrokenLibraryTest *t) { t->bytes_[EI_CLASS] = ELFCLASS32; }, noElf},
        {"section table past the end",
         [](BrokenLibraryTest *t) {
             t->eh_.e_shoff = t->bytes_.size() - sizeof(Elf64_Shdr) / 2;
             t->SetHeader();
         },
         noElf},
        {"section table cut short",
         [](BrokenLibraryTest *t) { t->bytes_.resize(t->bytes_.size() - 1); }, noElf},
        {"no build-id note",
         [](BrokenLibraryTest *t) {
             Elf64_Shdr *note = t->SectionHeader(".note.gnu.build-id");
             ASSERT_NE(note, nullptr);
             note->sh_type = SHT_PROGBITS;
         },
         noParts},
        {"no _hilog_ section",
         [](BrokenLibraryTest *t) {
             ASSERT_NE(t->SectionHeader("_hilog_"), nullptr);
             t->SectionName("_hilog_")[0] = 'X';
         },
         noParts},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.breakIt(this);
        std::string path = Write(), error;
        EXPECT_FALSE(logdict::Load(path, &error).has_value());
        EXPECT_EQ(error, path + c.error);
    }
    std::string error;
    SetUp();
    SectionHeader("_hilog_")->sh_offset = bytes_.size() - 1;
    std::string path = Write();
    EXPECT_FALSE(logdict::Load(path, &error).has_value());
    EXPECT_EQ(error, path + " has a _hilog_ section outside the file");
    EXPECT_FALSE(logdict::Load(dir_ / "none.so", &error).has_value());
    EXPECT_EQ(error, dir_ / "none.so" + noElf);
}

TEST_F(BrokenLibraryTest, SectionOutsideTheFileHasNoContents)
{
    Elf64_Shdr *hilog = SectionHeader("_hilog_");
    ASSERT_NE(hilog, nullptr);
    hilog->sh_offset = bytes_.size() - 1;
    std::optional<elf::File> file = elf::File::Load(Write());
    ASSERT_TRUE(file.has_value());
    std::optional<elf::Section> section = file->FindSection("_hilog_");
    ASSERT_TRUE(section.has_value());
    EXPECT_TRUE(file->Contents(*section).empty());
    section->offset = ~uint64_t(0);
    EXPECT_TRUE(file->Contents(*section).empty());
}

// A library broken in the parts that the tool's checks read (program headers, the dynamic
// section, its strings and symbols, the build-id note) yields what the file holds and no more.
TEST_F(BrokenLibraryTest, ReadsNothingPastWhatTheFileHolds)
{
    const struct {
        const char *what;
        std::function<void(BrokenLibraryTest *)> breakIt;
        std::function<void(const elf::File &)> check;
    } cases[] = {
        {"program headers past the end",
         [](BrokenLibraryTest *t) {
             t->eh_.e_phnum = 0xFFFF;
             t->SetHeader();
         },
         [](const elf::File &f) {
             EXPECT_LT(f.Segments().size(), 0xFFFFu);
             EXPECT_FALSE(f.Segments().empty());
         }},
        {"no dynamic section, strings or symbols",
         [](BrokenLibraryTest *t) {
             for (const char *name : {".dynamic", ".dynstr", ".dynsym"})
                 t->SectionName(name)[1] = 'X';
         },
         [](const elf::File &f) {
             EXPECT_TRUE(f.DynamicEntries().empty());
             EXPECT_EQ(f.DynamicString(1), "");
             EXPECT_TRUE(f.DynamicSymbols().empty());
         }},
        {"a dynamic section without its end",
         [](BrokenLibraryTest *t) {
             Elf64_Shdr *dynamic = t->SectionHeader(".dynamic");
             auto *entries = reinterpret_cast<Elf64_Dyn *>(&t->bytes_[dynamic->sh_offset]);
             size_t n = 0;
             while (entries[n].d_tag != DT_NULL)
                 ++n;
             dynamic->sh_size = n * sizeof(Elf64_Dyn);
         },
         [](const elf::File &f) {
             EXPECT_FALSE(f.DynamicEntries().empty());
             EXPECT_NE(f.DynamicEntries().back().tag, DT_NULL);
         }},
        {"a string offset past the strings", [](BrokenLibraryTest *) {},
         [](const elf::File &f) {
             EXPECT_EQ(f.DynamicString(f.FindSection(".dynstr")->size), "");
             EXPECT_NE(f.DynamicString(1), "");
         }},
        {"a build-id note of another owner",
         [](BrokenLibraryTest *t) {
             Elf64_Shdr *note = t->SectionHeader(".note.gnu.build-id");
             t->bytes_[note->sh_offset + sizeof(Elf64_Nhdr) + 2] = 'X';
         },
         [](const elf::File &f) { EXPECT_TRUE(f.BuildId().empty()); }},
        {"a build-id note of another type",
         [](BrokenLibraryTest *t) {
             Elf64_Shdr *note = t->SectionHeader(".note.gnu.build-id");
             reinterpret_cast<Elf64_Nhdr *>(&t->bytes_[note->sh_offset])->n_type =
                 NT_GNU_BUILD_ID + 1;
         },
         [](const elf::File &f) { EXPECT_TRUE(f.BuildId().empty()); }},
        {"section contents the file does not hold",
         [](BrokenLibraryTest *t) { t->SectionHeader("_hilog_")->sh_type = SHT_NOBITS; },
         [](const elf::File &f) { EXPECT_TRUE(f.Contents(*f.FindSection("_hilog_")).empty()); }},
        {"a section name that runs to the end of the file",
         [](BrokenLibraryTest *t) {
             auto *table = reinterpret_cast<Elf64_Shdr *>(&t->bytes_[t->eh_.e_shoff]);
             table[t->eh_.e_shstrndx].sh_offset = t->bytes_.size() - 3;
             table[1].sh_name = 0;
             t->bytes_.back() = 'z';
         },
         [](const elf::File &f) { EXPECT_FALSE(f.FindSection("_hilog_").has_value()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.breakIt(this);
        std::optional<elf::File> file = elf::File::Load(Write());
        ASSERT_TRUE(file.has_value());
        c.check(*file);
    }
}

} // namespace
