// The sim state directory as the commands find it: there, marked as a state by 'sim init', and
// safe to use (safefile.h: every directory from "/" trusted, the state this user's own and
// closed to others).
#include <cstdlib>

#include "command.h"
#include "safefile.h"
#include "sim_files.h"
#include "sim_oeminfo.h"

namespace tool {

std::string SimDir()
{
    char dir[SF_PATH_MAX];
    if (sf_state_path(dir, sizeof dir) == 0)
        return dir;
    const char *given = std::getenv(SF_STATE_ENV);
    return given != nullptr ? given : "";
}

int RequireSimState(const std::string &context)
{
    SimState state;
    return state.Open(context);
}

std::string StoreProblem() { return plsim_oeminfo_problem(); }

} // namespace tool
