// The tool's command line, parsed as `prodline` parses it but in a dry run, where a command
// only names itself. Arguments are the input split at NUL bytes. Whatever the arguments, the
// parse ends in status 0 or 2 (1 is a command's answer); a refused command line runs
// nothing; an accepted one runs exactly one command unless it asked for help or the version;
// and the same arguments always give the same outcome.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "frame.h"
#include "harness.h"

namespace {

constexpr size_t kMaxArgs = 24;

struct Outcome {
    int status;
    std::vector<std::string> ran;
};

// Help, usage and error texts go to /dev/null while the parse runs.
Outcome ParseQuietly(std::vector<std::string> args)
{
    static const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const int savedOut = fcntl(1, F_DUPFD_CLOEXEC, 3);
    static const int savedErr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    Outcome out{0, {}};
    std::fflush(stdout);
    dup2(devNull, 1);
    dup2(devNull, 2);
    out.status = tool::Run(int(args.size()), argv.data(), &out.ran);
    std::cout.flush();
    std::fflush(stdout);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    return out;
}

bool AsksForHelpOrVersion(const std::vector<std::string> &args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a.rfind("--help", 0) == 0 || a.rfind("--version", 0) == 0 ||
            (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('h') != std::string::npos))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = {"prodline"};
    std::string arg;
    for (size_t i = 0; i < size && args.size() < kMaxArgs; ++i) {
        if (data[i] != 0) {
            arg += char(data[i]);
            continue;
        }
        args.push_back(arg);
        arg.clear();
    }
    if (!arg.empty() && args.size() < kMaxArgs)
        args.push_back(arg);

    const Outcome first = ParseQuietly(args);
    FUZZ_CHECK(first.status == tool::kAccepted || first.status == tool::kUsage);
    if (first.status == tool::kUsage)
        FUZZ_CHECK(first.ran.empty());
    else
        FUZZ_CHECK(first.ran.size() == 1 || (first.ran.empty() && AsksForHelpOrVersion(args)));

    const Outcome again = ParseQuietly(args);
    FUZZ_CHECK(again.status == first.status && again.ran == first.ran);
    return 0;
}
