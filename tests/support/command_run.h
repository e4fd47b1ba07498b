// A shell command line run from a test: its exit status and its standard output and error
// together, with arguments quoted for the shell.
#ifndef PRODLINE_TESTS_COMMAND_RUN_H
#define PRODLINE_TESTS_COMMAND_RUN_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandRun {
    int status = -1; // -1: it could not start, or a signal ended it
    std::string out;
};

inline std::string ShellQuoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline CommandRun RunCommand(const std::string &command)
{
    CommandRun run;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

#endif
