// A small reader of ELF64 files, for holding the built library against what it does at run
// time: its sections, its GNU build id and its dynamic symbols.
#ifndef PRODLINE_TESTS_ELF_READER_H
#define PRODLINE_TESTS_ELF_READER_H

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
    unsigned char type; // STT_*
    unsigned char binding; // STB_*
    bool defined;
    bool absolute; // SHN_ABS, as a version node is
};

class File {
public:
    static std::optional<File> Load(const std::string &path);

    std::optional<Section> FindSection(const std::string &name) const;
    std::vector<uint8_t> Contents(const Section &section) const;
    std::vector<uint8_t> BuildId() const; // empty when there is no GNU build-id note
    std::vector<Symbol> DynamicSymbols() const;
    uint16_t Machine() const;

private:
    std::vector<uint8_t> bytes_;
    std::vector<Section> sections_;
};

// The path of the loaded libprodline.so and its load base.
std::string LibraryPath();
uintptr_t LibraryBase();

} // namespace elf

#endif
