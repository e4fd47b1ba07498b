// A command's values as it prints them (text_values.h), and the --json flag that asks for
// JSON.
#ifndef PRODLINE_TOOL_VALUES_H
#define PRODLINE_TOOL_VALUES_H

#include "text_values.h"

namespace CLI {
class App;
}

namespace tool {

// Adds --json to a command that prints values; about says what it prints (one object, or
// one object per line for a command that streams records).
void AddJsonFlag(CLI::App *cmd, bool *json,
                 const char *about = "Print the values as one JSON object");

} // namespace tool

#endif
