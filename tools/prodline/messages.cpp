// The tool's one message style: "prodline: CONTEXT: REASON" on stderr, with arguments quoted
// short and escaped.
#include <cstdio>

#include "command.h"

namespace tool {
namespace {

int Report(const std::string &context, const std::string &reason, int status)
{
    WriteMessage(stderr, context, reason);
    return status;
}

} // namespace

// Whatever a message names (a path from the environment, a system's text) stays on its one
// line: bytes that are not printable are shown as \xNN, as in a quoted argument.
std::string MessageText(const std::string &context, const std::string &reason)
{
    return "prodline: " + text::Printable(context) + ": " + text::Printable(reason);
}

void WriteMessage(std::FILE *to, const std::string &context, const std::string &reason)
{
    std::fprintf(to, "%s\n", MessageText(context, reason).c_str());
}

int Failure(const std::string &context, const std::string &reason)
{
    return Report(context, reason, kRefused);
}

int UsageError(const std::string &context, const std::string &reason)
{
    return Report(context, reason, kUsage);
}

} // namespace tool
