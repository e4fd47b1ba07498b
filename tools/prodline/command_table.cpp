// The tool's commands, family by family, in the order of the help: the device's, the
// station's when the tool has them, and the sim state's when it is built with the host
// stand-ins.
#include "command.h"

namespace tool {

const std::vector<Registration> &CommandTable()
{
    static const std::vector<Registration> table = {
        AddProbe,
        AddGpio,
        AddPort,
        AddRandom,
        AddPreTest,
        AddFlag,
        AddRecord,
        AddVerify,
#if PRODLINE_TOOL_WITH_STATION
        AddSign,
        AddJournal,
#endif
#if PRODLINE_TOOL_WITH_SERVE
        AddStation,
#endif
        AddLogDict,
#if PRODLINE_TOOL_WITH_SIM
        AddSim,
        AddSimRecord,
#endif
    };
    return table;
}

} // namespace tool
