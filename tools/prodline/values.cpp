#include <CLI/CLI.hpp>

#include "values.h"

namespace tool {

void AddJsonFlag(CLI::App *cmd, bool *json, const char *about)
{
    cmd->add_flag("--json", *json, about);
}

} // namespace tool
