// A device's log service is the device's own: the tool has no -q to silence it.
#include <CLI/CLI.hpp>

#include "frame.h"

namespace tool {

void AddQuiet(CLI::App &) {}

} // namespace tool
