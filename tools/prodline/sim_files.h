// Files of the sim state directory as the tool writes them.
#ifndef PRODLINE_TOOL_SIM_FILES_H
#define PRODLINE_TOOL_SIM_FILES_H

#include <string>

namespace tool {

// Replaces path with content through a temporary file and a rename; 0600. False on failure.
bool ReplaceFile(const std::string &path, const std::string &content);
bool ReadText(const std::string &path, std::string *content);

} // namespace tool

#endif
