// The one message line of the tool and of the station's service: "prodline: CONTEXT: REASON".
#ifndef PRODLINE_LIB_TEXT_MESSAGE_LINE_H
#define PRODLINE_LIB_TEXT_MESSAGE_LINE_H

#include <cstdio>
#include <string>

namespace text {

// The message line as text (no newline), and written to a stream with its newline.
std::string MessageText(const std::string &context, const std::string &reason);
void WriteMessage(std::FILE *to, const std::string &context, const std::string &reason);

} // namespace text

#endif
