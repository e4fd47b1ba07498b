// The sim state directory as the commands find it: there, and safe to use (the stand-ins'
// own check: a directory of this user, no link, closed to group and others).
#include "command.h"
#include "sim_dir.h"

namespace tool {

int RequireSimState(const std::string &context)
{
    char reason[PLSIM_REASON_MAX] = "";
    int rc = plsim_state_dir_check(reason, sizeof reason);
    if (rc == PLSIM_DIR_MISSING)
        return Failure(context, "no sim state at " + SimDir() + "; run 'prodline sim init' first");
    if (rc != 0)
        return Failure(context, std::string(reason) + "; refusing to use it");
    return kAccepted;
}

int CreateSimState(const std::string &context)
{
    char reason[PLSIM_REASON_MAX] = "";
    if (plsim_state_dir_create(reason, sizeof reason) != 0)
        return Failure(context, std::string(reason) + "; refusing to use it");
    return kAccepted;
}

} // namespace tool
