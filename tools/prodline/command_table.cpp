// The tool's commands, family by family, in the order of the help: the device's, the
// station's when the tool has them, and the sim state's when it is built with the host
// stand-ins; and what each command needs before it acts.
#include "frame.h"

namespace tool {

const std::vector<Family> &CommandTable()
{
    // Without a usable state the services would answer 0 for every probe and refuse every
    // proof, for no reason that the device or the proof holds; a file that judges a proof and
    // cannot be had is told as such, not as a refused proof; and the stand-in reads a record
    // of a missing store as never written.
    static const std::vector<Family> table = {
        {AddProbe, {{"probe", kNeedsSimState}}},
        {AddGpio, {}},
        {AddPort, {}},
        {AddRandom, {}},
        {AddPreTest, {}},
        {AddFlag, {{"flag get", kNeedsSimState}}},
        {AddRecord, {{"record read", kNeedsSimState | kNeedsOeminfoStore}}},
        {AddVerify, {{"verify", kNeedsSimDevice}}},
#if PRODLINE_TOOL_WITH_STATION
        {AddSign, {}},
        {AddJournal, {}},
#endif
#if PRODLINE_TOOL_WITH_SERVE
        {AddStation, {}},
#endif
        {AddLogDict, {}},
#if PRODLINE_TOOL_WITH_SIM
        {AddSim, {}},
        {AddSimRecord, {{"sim record write", kNeedsSimState}}},
#endif
    };
    return table;
}

unsigned CommandNeeds(const std::string &path)
{
    for (const Family &family : CommandTable())
        for (const auto &[name, needs] : family.needs)
            if (name == path)
                return needs;
    return kNeedsNothing;
}

} // namespace tool
