// logdict over arbitrary files: whatever the file, loading either refuses with a message or
// gives a dictionary whose formats are exactly the NUL-separated texts of the file's _hilog_
// section, each at its own offset; a record of a format that has no conversion renders as
// that format; loading the same file twice gives the same dictionary.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "elf_reader.h"
#include "harness.h"
#include "logdict.h"

using namespace fuzz;

namespace {

// A file of the harness's own, removed at exit (hence never destroyed before).
const std::string &LibraryPath()
{
    static const std::string *path = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "prodline-fuzz-lib-XXXXXX").string();
        int fd = mkstemp(pattern.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit([] { std::remove(LibraryPath().c_str()); });
        return new std::string(pattern);
    }();
    return *path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = LibraryPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
        FUZZ_CHECK(out.good());
    }
    std::string error;
    std::optional<logdict::Dictionary> dict = logdict::Load(path, &error);
    std::string again;
    std::optional<logdict::Dictionary> second = logdict::Load(path, &again);
    FUZZ_CHECK(dict.has_value() == second.has_value());
    if (!dict) {
        FUZZ_CHECK(!error.empty() && error == again);
        return 0;
    }
    FUZZ_CHECK(dict->dictId == second->dictId && dict->formats == second->formats);

    std::optional<elf::File> file = elf::File::Load(path);
    FUZZ_CHECK(file.has_value());
    std::optional<elf::Section> section = file->FindSection("_hilog_");
    FUZZ_CHECK(section.has_value());
    Bytes bytes = file->Contents(*section);
    // Every non-NUL byte belongs to exactly one format, at its place.
    Bytes rebuilt(bytes.size(), 0);
    for (const auto &[offset, text] : dict->formats) {
        FUZZ_CHECK(!text.empty() && offset + text.size() <= bytes.size());
        FUZZ_CHECK(offset == 0 || bytes[offset - 1] == 0);
        FUZZ_CHECK(offset + text.size() == bytes.size() || bytes[offset + text.size()] == 0);
        for (size_t i = 0; i < text.size(); ++i) {
            FUZZ_CHECK(text[i] != 0 && rebuilt[offset + i] == 0);
            rebuilt[offset + i] = uint8_t(text[i]);
        }
    }
    FUZZ_CHECK(rebuilt == bytes);

    char id[16];
    std::snprintf(id, sizeof id, "%08x", dict->dictId);
    int rendered = 0;
    for (const auto &[offset, text] : dict->formats) {
        if (++rendered > 16)
            break;
        std::string line, why;
        bool ok =
            logdict::Render(*dict, std::string(id) + "\t" + std::to_string(offset), &line, &why);
        if (text.find('%') == std::string::npos && text.size() < 4096)
            FUZZ_CHECK(ok && line == text);
        FUZZ_CHECK(ok || !why.empty());
    }
    return 0;
}
