// Where the loaded libprodline.so lies: its file and its load base.
#ifndef PRODLINE_TESTS_LOADED_LIBRARY_H
#define PRODLINE_TESTS_LOADED_LIBRARY_H

#include <cstdint>
#include <string>

namespace elf {

std::string LibraryPath();
uintptr_t LibraryBase();

} // namespace elf

#endif
