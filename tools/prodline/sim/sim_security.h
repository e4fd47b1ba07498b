// The security settings of the sim device, as the station side of the tool reads them.
#ifndef PRODLINE_TOOL_SIM_SECURITY_H
#define PRODLINE_TOOL_SIM_SECURITY_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// The path of one of the files of sim_security_files.h in the sim state directory.
std::string SimSecurityPath(const char *name);
// The sim device's unique number; false when its file is missing or not packed hex text, with
// *problem saying what is wrong.
bool ReadSimHun(std::vector<uint8_t> *hun, std::string *problem);

} // namespace tool

#endif
