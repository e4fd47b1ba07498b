// Prints a shared object's SONAME and NEEDED entries, one "TAG value" line each, in file order.
#include <cstdio>
#include <elf.h>

#include "elf_reader.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ELF_FILE\n", argv[0]);
        return 2;
    }
    auto file = elf::File::Load(argv[1]);
    if (!file) {
        std::fprintf(stderr, "%s: not a readable ELF64 file\n", argv[1]);
        return 1;
    }
    for (const elf::DynamicEntry &entry : file->DynamicEntries()) {
        if (entry.tag == DT_NEEDED || entry.tag == DT_SONAME)
            std::printf("%s %s\n", entry.tag == DT_NEEDED ? "NEEDED" : "SONAME",
                        file->DynamicString(entry.value).c_str());
    }
    return 0;
}
