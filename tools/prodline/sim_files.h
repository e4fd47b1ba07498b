// Files of the sim state directory as the tool reads and writes them. The directory is input
// like any other: a read opens only a regular file of a bounded size (no link followed, no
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
bool ReadText(const std::string &path, std::string *content);

// Empty when dir is a directory of this user that neither group nor others may write (as
// ssh asks of its own), else what is wrong with it.
std::string UnsafeDirProblem(const std::string &dir);

// Creates dir and the directories above it that are missing, each 0700. False with errno set.
bool MakeDirs(const std::string &dir);

} // namespace tool

#endif
