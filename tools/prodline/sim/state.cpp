// The sim state directory as the commands find it: there, marked as a state by 'sim init', and
// safe to use (safefile.h: every directory from "/" trusted, the state this user's own and
// closed to others).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "command.h"
#include "safefile.h"
#include "sim_files.h"
#include "sim_oeminfo.h"
#include "sim_params_file.h"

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

int RequireSimParams(const std::string &context)
{
    SimState state;
    if (int status = state.Open(context); status != kAccepted)
        return status;
    const std::string path = SimPath(PLSIM_PARAMS_FILE);
    struct stat st;
    int fd = sf_open_at(state.fd(), PLSIM_PARAMS_FILE, O_RDONLY, &st);
    if (fd < 0)
        return Failure(context, "cannot read " + path + ": " + SafeFileReason());
    close(fd);
    if (st.st_size > PLSIM_PARAMS_FILE_MAX)
        return Failure(context, "cannot read " + path + ": is larger than " +
                                    std::to_string(PLSIM_PARAMS_FILE_MAX) + " bytes");
    return kAccepted;
}

std::string StoreProblem() { return plsim_oeminfo_problem(); }

} // namespace tool
