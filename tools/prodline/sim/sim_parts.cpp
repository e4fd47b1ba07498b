// The sim state's parts, each defined by the file of the stand-in it lays out; only in tools
// built with the host stand-ins.
#include <string>

#include "sim_parts.h"

namespace tool {
const std::vector<SimPart> &SimParts()
{
    static const std::vector<SimPart> parts = {ParamsPart(), SecurityPart(), StorePart()};
    return parts;
}

} // namespace tool
