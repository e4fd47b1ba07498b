// Ways for a shared library to read the first word of its own build id, the log dictionary
// id: as the library does (a note the link placed, see cmake/build-id.ld), by walking the
// program headers of every loaded object, and by asking the dynamic loader which object holds
// an address; beside a constant, which costs only the call.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string.h>

#include "bench_libs.h"
#include "frame/log.h"

namespace {

constexpr uint32_t kNoId = 0;

// The first word of the GNU build-id note among the notes of a PT_NOTE segment.
uint32_t IdInNotes(const unsigned char *notes, size_t size)
{
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) note;
        memcpy(&note, notes + at, sizeof note);
        size_t name = at + sizeof note;
        size_t desc = name + ((note.n_namesz + 3u) & ~3u);
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
            memcmp(notes + name, "GNU", 4) == 0 && note.n_descsz >= 4) {
            const unsigned char *id = notes + desc;
            return uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 |
                   uint32_t(id[3]) << 24;
        }
        at = desc + ((note.n_descsz + 3u) & ~3u);
    }
    return kNoId;
}

uint32_t IdInHeaders(ElfW(Addr) base, const ElfW(Phdr) * phdr, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (phdr[i].p_type == PT_NOTE) {
            uint32_t id = IdInNotes(reinterpret_cast<const unsigned char *>(base + phdr[i].p_vaddr),
                                    phdr[i].p_memsz);
            if (id != kNoId)
                return id;
        }
    return kNoId;
}

struct Search {
    ElfW(Addr) address;
    uint32_t id;
};

int FindObjectOfAddress(dl_phdr_info *info, size_t, void *data)
{
    Search *search = static_cast<Search *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        ElfW(Addr) lo = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && search->address >= lo && search->address < lo + ph.p_memsz) {
            search->id = IdInHeaders(info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum);
            return 1;
        }
    }
    return 0;
}

} // namespace

extern "C" uint32_t BenchDictIdLinkPlaced(void) { return prodline::LogDictId(); }

extern "C" uint32_t BenchDictIdPhdrWalk(void)
{
    Search search = {reinterpret_cast<ElfW(Addr)>(&BenchDictIdPhdrWalk), kNoId};
    dl_iterate_phdr(FindObjectOfAddress, &search);
    return search.id;
}

extern "C" uint32_t BenchDictIdDladdr(void)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&BenchDictIdDladdr), &info) == 0)
        return kNoId;
    ElfW(Addr) base = reinterpret_cast<ElfW(Addr)>(info.dli_fbase);
    const ElfW(Ehdr) *ehdr = reinterpret_cast<const ElfW(Ehdr) *>(base);
    return IdInHeaders(base, reinterpret_cast<const ElfW(Phdr) *>(base + ehdr->e_phoff),
                       ehdr->e_phnum);
}

extern "C" uint32_t BenchDictIdConstant(void) { return 0x064D2CC2u; }
