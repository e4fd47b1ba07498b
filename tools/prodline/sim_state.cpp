// The sim state directory as the commands find it: there, and safe to use.
#include <sys/stat.h>

#include <cerrno>

#include "command.h"
#include "sim_files.h"

namespace tool {

int RequireSimState(const std::string &context)
{
    std::string dir = SimDir();
    if (dir.empty())
        return Failure(context, "the sim state directory's path is too long");
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && errno == ENOENT)
        return Failure(context, "no sim state at " + dir + "; run 'prodline sim init' first");
    std::string problem = UnsafeDirProblem(dir);
    if (!problem.empty())
        return Failure(context,
                       "the sim state directory " + dir + " " + problem + "; refusing to use it");
    return kAccepted;
}

} // namespace tool
