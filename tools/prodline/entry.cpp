// The tool's entry point; parsing and dispatch are tool::Run's, which the fuzz harness of the
// command line drives too.
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "command.h"

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // keep values in order with the log lines
#if PRODLINE_TOOL_WITH_SIM
    // "OFF" or "Off" means off too, never a log file of that name in the working directory.
    const char *log = std::getenv("PRODLINE_SIM_LOG");
    if (log != nullptr && strcasecmp(log, "off") == 0)
        setenv("PRODLINE_SIM_LOG", "off", 1);
#endif
    return tool::Run(argc, argv);
}
