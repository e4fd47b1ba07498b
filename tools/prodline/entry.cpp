// The tool's entry point; parsing and dispatch are tool::Run's, which the fuzz harness of the
// command line drives too.
#include <csignal>

#include "frame.h"
#include "standard_output.h"

int main(int argc, char **argv)
{
    // A write beyond the file-size limit fails (EFBIG) as a full disk does, and is reported
    // and taken back as one, rather than ending the tool with half a line written.
    std::signal(SIGXFSZ, SIG_IGN);
    tool::OpenStandardOutput();
    return tool::CloseStandardOutput(tool::Run(argc, argv));
}
