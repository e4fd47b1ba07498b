#include "elf_reader.h"

#include <elf.h>
#include <cstring>
#include <fstream>
#include <iterator>

namespace elf {
namespace {

template <typename T> bool ReadAt(const std::vector<uint8_t> &bytes, uint64_t at, T *out)
{
    if (at > bytes.size() || sizeof(T) > bytes.size() - at)
        return false;
    std::memcpy(out, bytes.data() + at, sizeof(T));
    return true;
}

std::string StringAt(const std::vector<uint8_t> &bytes, uint64_t at)
{
    std::string out;
    while (at < bytes.size() && bytes[at] != 0)
        out += static_cast<char>(bytes[at++]);
    return out;
}

} // namespace

std::optional<File> File::Load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    File file;
    file.bytes_.assign(std::istreambuf_iterator<char>(in), {});
    Elf64_Ehdr eh{};
    if (!ReadAt(file.bytes_, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    Elf64_Shdr names{};
    if (!ReadAt(file.bytes_, eh.e_shoff + uint64_t(eh.e_shstrndx) * sizeof(Elf64_Shdr), &names))
        return std::nullopt;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh{};
        if (!ReadAt(file.bytes_, eh.e_shoff + uint64_t(i) * sizeof sh, &sh))
            return std::nullopt;
        file.sections_.push_back({StringAt(file.bytes_, names.sh_offset + sh.sh_name), sh.sh_type,
                                  sh.sh_flags, sh.sh_addr, sh.sh_offset, sh.sh_size});
    }
    return file;
}

uint16_t File::Machine() const
{
    Elf64_Ehdr eh{};
    ReadAt(bytes_, 0, &eh);
    return eh.e_machine;
}

uint16_t File::Type() const
{
    Elf64_Ehdr eh{};
    ReadAt(bytes_, 0, &eh);
    return eh.e_type;
}

std::vector<Segment> File::Segments() const
{
    std::vector<Segment> out;
    Elf64_Ehdr eh{};
    ReadAt(bytes_, 0, &eh);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!ReadAt(bytes_, eh.e_phoff + uint64_t(i) * sizeof ph, &ph))
            break;
        out.push_back({ph.p_type, ph.p_flags});
    }
    return out;
}

std::vector<DynamicEntry> File::DynamicEntries() const
{
    std::vector<DynamicEntry> out;
    std::optional<Section> dynamic = FindSection(".dynamic");
    if (!dynamic)
        return out;
    for (uint64_t at = dynamic->offset; at + sizeof(Elf64_Dyn) <= dynamic->offset + dynamic->size;
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn dyn{};
        ReadAt(bytes_, at, &dyn);
        if (dyn.d_tag == DT_NULL)
            break;
        out.push_back({dyn.d_tag, dyn.d_un.d_val});
    }
    return out;
}

std::string File::DynamicString(uint64_t offset) const
{
    std::optional<Section> dynstr = FindSection(".dynstr");
    return dynstr && offset < dynstr->size ? StringAt(bytes_, dynstr->offset + offset) : "";
}

std::optional<Section> File::FindSection(const std::string &name) const
{
    for (const Section &s : sections_)
        if (s.name == name)
            return s;
    return std::nullopt;
}

std::vector<uint8_t> File::Contents(const Section &section) const
{
    if (section.type == SHT_NOBITS || section.offset > bytes_.size() ||
        section.size > bytes_.size() - section.offset)
        return {};
    return {bytes_.begin() + section.offset, bytes_.begin() + section.offset + section.size};
}

std::vector<uint8_t> File::BuildId() const
{
    for (const Section &s : sections_) {
        if (s.type != SHT_NOTE)
            continue;
        std::vector<uint8_t> notes = Contents(s);
        for (uint64_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr nh{};
            ReadAt(notes, at, &nh);
            uint64_t name = at + sizeof nh;
            uint64_t desc = name + ((nh.n_namesz + 3) & ~3u);
            if (desc + nh.n_descsz > notes.size())
                break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 &&
                std::memcmp(notes.data() + name, "GNU", 4) == 0)
                return {notes.begin() + desc, notes.begin() + desc + nh.n_descsz};
            at = desc + ((nh.n_descsz + 3) & ~3u);
        }
    }
    return {};
}

std::vector<Symbol> File::DynamicSymbols() const
{
    std::vector<Symbol> out;
    std::optional<Section> dynsym = FindSection(".dynsym");
    std::optional<Section> dynstr = FindSection(".dynstr");
    if (!dynsym || !dynstr)
        return out;
    for (uint64_t at = dynsym->offset + sizeof(Elf64_Sym);
         at + sizeof(Elf64_Sym) <= dynsym->offset + dynsym->size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym sym{};
        ReadAt(bytes_, at, &sym);
        out.push_back({StringAt(bytes_, dynstr->offset + sym.st_name),
                       static_cast<unsigned char>(ELF64_ST_TYPE(sym.st_info)),
                       static_cast<unsigned char>(ELF64_ST_BIND(sym.st_info)),
                       sym.st_shndx != SHN_UNDEF, sym.st_shndx == SHN_ABS});
    }
    return out;
}

} // namespace elf
