#include "message_line.h"

#include "text.h"

namespace text {

// Whatever a message names (a path from the environment, a system's text) stays on its one
// line: bytes that are not printable are shown as \xNN, as in a quoted argument.
std::string MessageText(const std::string &context, const std::string &reason)
{
    return "prodline: " + Printable(context) + ": " + Printable(reason);
}

void WriteMessage(std::FILE *to, const std::string &context, const std::string &reason)
{
    std::fprintf(to, "%s\n", MessageText(context, reason).c_str());
}

} // namespace text
