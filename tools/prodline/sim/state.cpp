// The sim state directory as the commands find it: there, marked as a state by 'sim init', and
// safe to use (safefile.h: every directory from "/" trusted, the state this user's own and
// closed to others).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "frame.h"
#include "messages.h"
#include "safefile.h"
#include "state_dir.h"
#include "sim_files.h"
#include "sim_oeminfo.h"
#include "sim_params_file.h"
#include "sim_security_files.h"
#include "sim_parts.h"
#include "text.h"

namespace tool {

std::string SimDir()
{
    char dir[SF_PATH_MAX];
    if (sim_state_path(dir, sizeof dir) == 0)
        return dir;
    // No path at all, the setting is shown as an argument is: its start and its length.
    const char *given = std::getenv(SIM_STATE_ENV);
    return text::Excerpt(given != nullptr ? given : "");
}

int RequireSimState(const std::string &context)
{
    SimState state;
    return state.Open(context);
}

namespace {

constexpr off_t kNoLimit = std::numeric_limits<off_t>::max();

// kAccepted when the service can open the state file rel as it opens it (this user's regular
// file, of at most max bytes), else kRefused after "CONTEXT: cannot read PATH: why".
int RequireStateFile(const std::string &context, int state, const char *rel, off_t max)
{
    struct stat st;
    int fd = sf_open_at(state, rel, O_RDONLY, &st);
    if (fd < 0)
        return Failure(context, "cannot read " + SimPath(rel) + ": " + SafeFileReason());
    close(fd);
    if (st.st_size > max)
        return Failure(context, "cannot read " + SimPath(rel) + ": is larger than " +
                                    std::to_string(max) + " bytes");
    return kAccepted;
}

} // namespace

int RequireSimParams(const std::string &context)
{
    SimState state;
    int status = state.Open(context);
    return status != kAccepted ? status
                               : RequireStateFile(context, state.fd(), PLSIM_PARAMS_FILE,
                                                  off_t(PLSIM_PARAMS_FILE_MAX));
}

int RequireSimDevice(const std::string &context)
{
    SimState state;
    int status = state.Open(context);
    if (status == kAccepted)
        status =
            RequireStateFile(context, state.fd(), PLSIM_PARAMS_FILE, off_t(PLSIM_PARAMS_FILE_MAX));
    // What the security service holds to be too large it refuses as it refuses a bad proof,
    // and its log says so.
    for (const char *rel : {PLSIM_DEVICE_KEY_FILE, PLSIM_HUN_FILE}) {
        if (status == kAccepted)
            status = RequireStateFile(context, state.fd(), rel, kNoLimit);
    }
    return status;
}

std::string StoreProblem() { return plsim_oeminfo_problem(); }

} // namespace tool
