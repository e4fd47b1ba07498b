// Files of the sim state directory as the tool reads and writes them, through the stand-ins'
// own safe forms: a read opens only a regular file of a bounded size (no link followed, no
// FIFO or device opened), and a write never opens an existing name.
#ifndef PRODLINE_TOOL_SIM_FILES_H
#define PRODLINE_TOOL_SIM_FILES_H

#include <cstddef>
#include <string>

namespace tool {

// The most the tool reads of one state file.
constexpr size_t kStateFileMax = size_t(64) * 1024;

// Replaces path with content, mode 0600: a temporary file created exclusively under a unique
// name in the same directory, made durable, renamed over path, and the rename made durable.
// False on failure, with errno set and path as it was.
bool ReplaceFile(const std::string &path, const std::string &content);

// The whole content of the regular file at path, at most max bytes. False on failure, with
// *problem (when given) saying why: the system's error text, "is a symbolic link", "is not a
// regular file" or "is larger than N bytes".
bool ReadStateFile(const std::string &path, size_t max, std::string *content, std::string *problem);

} // namespace tool

#endif
