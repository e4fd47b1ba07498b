// Without the stand-ins there is no state directory of the tool's: the device's services keep
// their own.
#include "frame.h"
#include "sim_parts.h"

namespace tool {

int RequireSimState(const std::string &) { return kAccepted; }

int RequireSimParams(const std::string &) { return kAccepted; }

int RequireSimDevice(const std::string &) { return kAccepted; }

std::string StoreProblem() { return ""; }

int RequireOeminfoStore(const std::string &) { return kAccepted; }

} // namespace tool
