// The security settings of the sim device, as the station side of the tool reads them.
#ifndef PRODLINE_TOOL_SIM_SECURITY_H
#define PRODLINE_TOOL_SIM_SECURITY_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// The sim device's unique number from the open state dir; false when its file is missing,
// refused or not packed hex text, with *problem saying which.
bool ReadSimHun(int dir, std::vector<uint8_t> *hun, std::string *problem);

} // namespace tool

#endif
