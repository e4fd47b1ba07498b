// The tool's one message style: "prodline: CONTEXT: REASON" on stderr, with arguments quoted
// short and escaped.
#include "messages.h"

#include <cstdio>

#include "frame.h"
#include "message_line.h"

namespace tool {
namespace {

int Report(const std::string &context, const std::string &reason, int status)
{
    text::WriteMessage(stderr, context, reason);
    return status;
}

} // namespace

int Failure(const std::string &context, const std::string &reason)
{
    return Report(context, reason, kRefused);
}

int UsageError(const std::string &context, const std::string &reason)
{
    return Report(context, reason, kUsage);
}

} // namespace tool
