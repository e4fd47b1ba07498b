// A run's commands: each parsed command's arguments, its needs and its work, in this order, so
// that bad usage is told before a missing state.
#include "frame.h"
#include "sim_parts.h"

namespace tool {

void Commands::Add(CLI::App *cmd, Step act, Step check)
{
    actions_.push_back({cmd, std::move(check), std::move(act)});
}

int Commands::Run(const CLI::App *cmd, const std::string &path) const
{
    for (const Action &action : actions_) {
        if (action.cmd != cmd)
            continue;
        int status = action.check ? action.check() : kAccepted;
        unsigned needs = CommandNeeds(path);
        if (status == kAccepted && (needs & kNeedsSimState) != 0)
            status = RequireSimState(path);
        if (status == kAccepted && (needs & kNeedsOeminfoStore) != 0)
            status = RequireOeminfoStore(path);
        if (status == kAccepted && (needs & kNeedsSimDevice) != 0)
            status = RequireSimDevice(path);
        return status == kAccepted ? action.act() : status;
    }
    return kAccepted; // a command without work of its own: the parser has required a subcommand
}

} // namespace tool
