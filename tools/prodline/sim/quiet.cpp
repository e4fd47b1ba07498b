// -q/--quiet: the sim log service writes no line for this run of the tool (its records, when
// asked for, are still written).
#include <CLI/CLI.hpp>

#include <stdlib.h>

#include "frame.h"

namespace tool {
namespace {

void AddQuietTo(CLI::App *app)
{
    app->add_flag_callback(
        "-q,--quiet", [] { setenv("PRODLINE_SIM_LOG", "off", 1); },
        "Write no log line of the sim services for this run");
    for (CLI::App *sub : app->get_subcommands([](CLI::App *) { return true; }))
        AddQuietTo(sub);
}

} // namespace

void AddQuiet(CLI::App &app) { AddQuietTo(&app); }

} // namespace tool
