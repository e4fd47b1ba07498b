// The tool's entry point; parsing and dispatch are tool::Run's, which the fuzz harness of the
// command line drives too.
#include "command.h"
#include "standard_output.h"

int main(int argc, char **argv)
{
    tool::OpenStandardOutput();
    return tool::CloseStandardOutput(tool::Run(argc, argv));
}
