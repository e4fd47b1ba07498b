// prodline help [COMMAND...]: the help of a command, as `prodline COMMAND... --help` prints it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "frame.h"
#include "messages.h"
#include "text.h"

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
        typed += (typed.empty() ? "" : " ") + text::Escaped(name);
        if (next == nullptr)
            return UsageError("help", "no command '" + typed + "'" + DidYouMean(at, name) +
                                          "; see 'prodline --help'");
        at = next;
    }
    // As --help prints it: the usage line names the whole command. (App::help would print
    // the help command's own, since it is the one being run.)
    std::string name = "prodline";
    for (const std::string &word : path)
        name += " " + word;
    std::fputs(at->get_formatter()->make_help(at, name, CLI::AppFormatMode::Normal).c_str(),
               stdout);
    return kAccepted;
}

} // namespace

void AddHelp(CLI::App &app, Commands &commands)
{
    auto *cmd = app.add_subcommand("help", "Print the help of a command, e.g. 'prodline help "
                                           "flag set'");
    auto path = std::make_shared<std::vector<std::string>>();
    cmd->add_option("COMMAND", *path, "The command and its subcommands; none: this tool's help");
    CLI::App *root = &app;
    commands.Add(cmd, [root, path] { return PrintHelp(root, *path); });
}

} // namespace tool
