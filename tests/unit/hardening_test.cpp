// The built library carries the hardening a device library is expected to: full RELRO with
// immediate binding, a non-executable stack, stack protection and fortified libc calls, PIC
// without text relocations, and nothing needed but libc and the platform services.
#include <elf.h>

#include <algorithm>

#include "elf_reader.h"
#include "loaded_library.h"
#include "test_env.h"

namespace {

class HardeningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    bool now = (Dynamic(DT_FLAGS) & DF_BIND_NOW) || (Dynamic(DT_FLAGS_1) & DF_1_NOW);
    EXPECT_TRUE(now);
}

TEST_F(HardeningTest, StackIsNotExecutable)
{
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
    for (const elf::DynamicEntry &e : lib_->DynamicEntries())
        EXPECT_NE(e.tag, DT_TEXTREL);
    EXPECT_EQ(Dynamic(DT_FLAGS) & DF_TEXTREL, 0u);
}

TEST_F(HardeningTest, StackProtectorAndFortifiedCalls)
{
    std::vector<std::string> imports = Imports();
    EXPECT_NE(std::find(imports.begin(), imports.end(), "__stack_chk_fail"), imports.end());
#if PRODLINE_FORTIFIED
    EXPECT_TRUE(std::any_of(imports.begin(), imports.end(), [](const std::string &name) {
        return name.size() > 6 && name.compare(0, 2, "__") == 0 &&
               name.compare(name.size() - 4, 4, "_chk") == 0 && name != "__stack_chk_fail";
    })) << "no fortified libc call: built without _FORTIFY_SOURCE?";
#endif
}

TEST_F(HardeningTest, NeedsNoCxxRuntimeAndHasASoname)
{
    std::vector<std::string> needed;
    for (const elf::DynamicEntry &e : lib_->DynamicEntries())
        if (e.tag == DT_NEEDED)
            needed.push_back(lib_->DynamicString(e.value));
    for (const std::string &name : needed) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find("stdc++"), std::string::npos);
        EXPECT_EQ(name.find("gcc_s"), std::string::npos);
    }
    EXPECT_EQ(lib_->DynamicString(Dynamic(DT_SONAME)).rfind("libprodline.so.", 0), 0u);
}

} // namespace
