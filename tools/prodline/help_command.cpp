// prodline help [COMMAND...]: the help of a command, as `prodline COMMAND... --help` prints it.
#include <iostream>

#include "command.h"

namespace tool {
namespace {

int PrintHelp(CLI::App *root, const std::vector<std::string> &path)
{
    CLI::App *at = root;
    std::string typed;
    for (const std::string &name : path) {
        CLI::App *next = nullptr;
        for (CLI::App *sub : at->get_subcommands([](CLI::App *) { return true; }))
            if (sub->get_name() == name)
                next = sub;
        typed += (typed.empty() ? "" : " ") + Escaped(name);
        if (next == nullptr)
            return UsageError("help", "no command '" + typed + "'" + DidYouMean(at, name) +
                                          "; see 'prodline --help'");
        at = next;
    }
    // The usage line names the whole command, as --help does.
    std::string prefix = "prodline";
    for (size_t i = 0; i + 1 < path.size(); ++i)
        prefix += " " + path[i];
    std::cout << (path.empty() ? at->help() : at->help(prefix)) << std::flush;
    return kAccepted;
}

} // namespace

void AddHelp(CLI::App &app)
{
    auto *cmd = app.add_subcommand("help", "Print the help of a command, e.g. 'prodline help "
                                           "flag set'");
    static std::vector<std::string> path;
    path.clear();
    cmd->add_option("COMMAND", path, "The command and its subcommands; none: this tool's help");
    CLI::App *root = &app;
    cmd->callback([root] { SetExit(PrintHelp(root, path)); });
}

} // namespace tool
