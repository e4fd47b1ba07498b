// The built library carries the hardening a device library is expected to: full RELRO with
// immediate binding, a non-executable stack, stack protection and fortified libc calls, PIC
// without text relocations, and nothing needed but libc and the platform services.
#include <elf.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "elf_reader.h"
#include "loaded_library.h"
#include "test_env.h"

namespace {

// These tests inspect the library's file and the build's compile commands and call none of its
// functions. SetUp parses the file once per test, and the helpers search its segments, dynamic
// entries and symbols.
class HardeningTest : public ProdlineTest {
protected:
    void SetUp() override
    {
        ProdlineTest::SetUp();
        auto file = elf::File::Load(elf::LibraryPath());
        ASSERT_TRUE(file.has_value());
        lib_ = std::move(*file);
    }

    bool HasSegment(uint32_t type) const
    {
        auto segments = lib_->Segments();
        return std::any_of(segments.begin(), segments.end(),
                           [type](const elf::Segment &s) { return s.type == type; });
    }

    // Returns the first match, or 0 if the tag is absent, so absence and a value of 0 look the
    // same. That suits flag words; a tag whose mere presence matters has to be searched for
    // directly.
    uint64_t Dynamic(int64_t tag) const
    {
        for (const elf::DynamicEntry &e : lib_->DynamicEntries())
            if (e.tag == tag)
                return e.value;
        return 0;
    }

    std::vector<std::string> Imports() const
    {
        std::vector<std::string> names;
        for (const elf::Symbol &sym : lib_->DynamicSymbols())
            if (!sym.defined)
                names.push_back(sym.name);
        return names;
    }

    std::optional<elf::File> lib_;
};

TEST_F(HardeningTest, FullRelroWithImmediateBinding)
{
    EXPECT_TRUE(HasSegment(PT_GNU_RELRO));
    // Immediate binding may be recorded in either flag word, so one is enough. Without it the
    // loader must keep part of the GOT writable for lazy binding, and RELRO is only partial.
    bool now = (Dynamic(DT_FLAGS) & DF_BIND_NOW) || (Dynamic(DT_FLAGS_1) & DF_1_NOW);
    EXPECT_TRUE(now);
}

TEST_F(HardeningTest, StackIsNotExecutable)
{
    // The header must be present as well: without it the loader may fall back to an executable
    // stack.
    bool found = false;
    for (const elf::Segment &s : lib_->Segments()) {
        if (s.type != PT_GNU_STACK)
            continue;
        found = true;
        EXPECT_EQ(s.flags & PF_X, 0u);
    }
    EXPECT_TRUE(found);
}

TEST_F(HardeningTest, PositionIndependentWithoutTextRelocations)
{
    EXPECT_EQ(lib_->Type(), ET_DYN);
    // Text relocations can be announced by this tag or by a bit in DT_FLAGS, so both are checked.
    // The tag's value carries no meaning, hence the walk over the entries.
    for (const elf::DynamicEntry &e : lib_->DynamicEntries())
        EXPECT_NE(e.tag, DT_TEXTREL);
    EXPECT_EQ(Dynamic(DT_FLAGS) & DF_TEXTREL, 0u);
}

TEST_F(HardeningTest, StackProtectorIsInTheLibrary)
{
    std::vector<std::string> imports = Imports();
    // The import shows that at least one function checks a canary; the flags of each source are
    // covered by the next test.
    EXPECT_NE(std::find(imports.begin(), imports.end(), "__stack_chk_fail"), imports.end());
}

// Fortified calls leave no trace in the file when every size is proven at compile time, so
// the build itself is checked: every library source is compiled with the hardening flags.
TEST_F(HardeningTest, EveryLibrarySourceIsCompiledHardened)
{
    std::ifstream in(PRODLINE_BINARY_DIR "/compile_commands.json");
    ASSERT_TRUE(in) << "no compile_commands.json in " PRODLINE_BINARY_DIR;
    std::stringstream text;
    text << in.rdbuf();
    std::string commands = text.str();
    // Matches an entry only where "file" directly follows "command" and neither string contains a
    // quote.
    std::regex entry(R"re("command":\s*"([^"]*)",\s*"file":\s*"([^"]*)")re");
    int librarySources = 0;
    for (std::sregex_iterator it(commands.begin(), commands.end(), entry), end; it != end; ++it) {
        std::string command = (*it)[1], file = (*it)[2];
        // rfind with position 0 is a starts-with test, so tests and other sources are passed over.
        if (file.rfind(PRODLINE_SOURCE_DIR "/src/", 0) != 0)
            continue;
        SCOPED_TRACE(file);
        ++librarySources;
        EXPECT_NE(command.find("-fstack-protector-strong"), std::string::npos);
        EXPECT_NE(command.find("-fPIC"), std::string::npos);
#if PRODLINE_FORTIFIED
        EXPECT_NE(command.find("-D_FORTIFY_SOURCE=3"), std::string::npos);
        // The leading space makes this match a separate option and not the tail of another word.
        EXPECT_EQ(command.find(" -O0"), std::string::npos) << "fortification needs optimisation";
#endif
    }
    // Keeps the test from passing with nothing examined, for instance if the pattern matched no
    // entry.
    EXPECT_GT(librarySources, 0);
}

TEST_F(HardeningTest, NeedsNoCxxRuntimeAndHasASoname)
{
    std::vector<std::string> needed;
    for (const elf::DynamicEntry &e : lib_->DynamicEntries())
        if (e.tag == DT_NEEDED)
            needed.push_back(lib_->DynamicString(e.value));
    for (const std::string &name : needed) {
        SCOPED_TRACE(name);
        // Matching a fragment catches the runtime whatever version its file name carries.
        EXPECT_EQ(name.find("stdc++"), std::string::npos);
        EXPECT_EQ(name.find("gcc_s"), std::string::npos);
    }
    // The trailing dot demands a version after ".so". A missing soname gives offset 0, which in an
    // ELF string table is the empty name, so the check fails then too.
    EXPECT_EQ(lib_->DynamicString(Dynamic(DT_SONAME)).rfind("libprodline.so.", 0), 0u);
}

} // namespace
