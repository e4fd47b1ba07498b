// The tool's one message style, for the commands' refusals and failures; the line itself is
// lib/text's (message_line.h), which the station's service writes too.
#ifndef PRODLINE_TOOL_MESSAGES_H
#define PRODLINE_TOOL_MESSAGES_H

#include <string>

namespace tool {

// "prodline: CONTEXT: REASON" on stderr, the one message style of every command. Failure
// returns kRefused (the library refused, or a platform, I/O or state step failed);
// UsageError returns kUsage (the command line itself is wrong).
int Failure(const std::string &context, const std::string &reason);
int UsageError(const std::string &context, const std::string &reason);

} // namespace tool

#endif
