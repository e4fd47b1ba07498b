// The tool's entry point; parsing and dispatch are tool::Run's, which the fuzz harness of the
// command line drives too.
#include <cstdio>

#include "command.h"

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // keep values in order with the log lines
    return tool::Run(argc, argv);
}
