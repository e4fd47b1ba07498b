// The sim state's parts, each defined by the file of the stand-in it lays out; only in tools
// built with the host stand-ins.
#include <string>

#include "command.h"
#include "sim_dir.h"

namespace tool {
const std::vector<SimPart> &SimParts()
{
    static const std::vector<SimPart> parts = {ParamsPart(), SecurityPart(), StorePart()};
    return parts;
}

std::string SimDir()
{
    char dir[4096];
    return plsim_state_dir(dir, sizeof dir) == 0 ? dir : "";
}

} // namespace tool
