// A small reader of ELF64 files: sections, the GNU build id and the dynamic symbols of a built
// library. The tool decodes log records with it; the tests hold the library against it.
#ifndef PRODLINE_ELF_READER_H
#define PRODLINE_ELF_READER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace elf {

struct Section {
    std::string name;
    uint32_t type;
    uint64_t flags;
    uint64_t addr;
    uint64_t offset;
    uint64_t size;
};

struct Symbol {
    std::string name;
    unsigned char type;    // STT_*
    unsigned char binding; // STB_*
    bool defined;
    bool absolute; // SHN_ABS, as a version node is
};

struct Segment {
    uint32_t type;  // PT_*
    uint32_t flags; // PF_*
};

struct DynamicEntry {
    int64_t tag; // DT_*
    uint64_t value;
};

class File {
public:
    static std::optional<File> Load(const std::string &path);

    std::optional<Section> FindSection(const std::string &name) const;
    std::vector<uint8_t> Contents(const Section &section) const;
    std::vector<uint8_t> BuildId() const; // empty when there is no GNU build-id note
    std::vector<Symbol> DynamicSymbols() const;
    std::vector<Segment> Segments() const;
    std::vector<DynamicEntry> DynamicEntries() const;
    // The text of a DT_NEEDED, DT_SONAME or DT_RUNPATH entry.
    std::string DynamicString(uint64_t offset) const;
    uint16_t Machine() const;
    uint16_t Type() const; // ET_*

private:
    std::vector<uint8_t> bytes_;
    std::vector<Section> sections_;
};

} // namespace elf

#endif
