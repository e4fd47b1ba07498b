// prodline: the factory library's commands for the device side and for the station side.
#include <cstdio>
#include <sstream>
#include <string>

#include "command.h"

namespace tool {
namespace {

int g_exit = kAccepted;

constexpr const char *kTopFooter =
    "Exit status of every command:\n"
    "  0  done: accepted, true\n"
    "  1  refused or failed: the library refused, a platform call or an I/O step failed,\n"
    "     the state is missing or corrupt, a lock could not be had in time, or stdout\n"
    "     could not be written ('prodline: write error: REASON')\n"
    "  2  bad usage: the command line is wrong; nothing was done\n"
    "Errors go to stderr as 'prodline: CONTEXT: REASON'; values to stdout as key=value.\n"
    "A byte of a message or a value that is not printable is shown as \\xNN. Numbers are\n"
    "decimal digits only, within the range the command's help gives; an option given twice\n"
    "is bad usage.\n"
    "\n"
    "Environment:\n"
    "  PRODLINE_LOCK_FILE        the lock of flag, pretest and sim param writes (default:\n"
#if PRODLINE_TOOL_WITH_SIM
    "                            STATE/prodline.lock in the sim state directory)\n"
#else
    "                            /run/lock/prodline.lock)\n"
#endif
    "  PRODLINE_LOCK_TIMEOUT_MS  how long to wait for that lock (default 5000)\n"
#if PRODLINE_TOOL_WITH_SIM
    "  PRODLINE_SIM_DIR          the sim state directory STATE (default:\n"
    "                            $XDG_STATE_HOME/prodline-sim, else\n"
    "                            $HOME/.local/state/prodline-sim, else /tmp/prodline-sim-UID)\n"
    "  PRODLINE_SIM_LOG          where the sim log service writes: unset, empty or '-' for\n"
    "                            stderr (default), 'off' (any case) for nowhere, else a file\n"
    "  PRODLINE_SIM_LOG_RECORDS  a file for dictionary-coded log records (default: none)\n"
    "  PRODLINE_SIM_RECHECK_MS   how often the sim services look at their files again\n"
    "                            (default 100; 0: on every call)\n"
    "  PRODLINE_SIM_LOCK_TIMEOUT_MS  how long the sim store waits for its own lock before\n"
    "                            the call fails (default 5000)\n"
#endif
    ;

// In a dry run the commands that act (those without subcommands of their own) only name
// themselves, so that any command line can be parsed without touching a device or a file.
void StubCommands(CLI::App &app, const std::string &path, std::vector<std::string> *ran)
{
    auto all = [](CLI::App *) { return true; };
    for (CLI::App *sub : app.get_subcommands(all)) {
        std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
        if (sub->get_subcommands(all).empty())
            sub->callback([ran, name] { ran->push_back(name); });
        else
            StubCommands(*sub, name, ran);
    }
}

// The names of a command's subcommands, as "a, b or c".
std::string SubcommandNames(CLI::App *app)
{
    std::vector<CLI::App *> subs = app->get_subcommands([](CLI::App *) { return true; });
    std::string names;
    for (size_t i = 0; i < subs.size(); ++i) {
        if (i > 0)
            names += i + 1 == subs.size() ? " or " : ", ";
        names += subs[i]->get_name();
    }
    return names;
}

// The parser's own reason, with the value it quotes shown as every message shows an argument.
std::string ParserReason(const CLI::ParseError &error)
{
    std::string what = error.what();
    const std::string convert = "Could not convert: ";
    size_t equals = what.find(" = ");
    if (what.rfind(convert, 0) == 0 && equals != std::string::npos)
        return "option " + what.substr(convert.size(), equals - convert.size()) +
               " cannot take the value " + Excerpt(what.substr(equals + 3));
    constexpr size_t kShown = 160;
    if (what.size() <= kShown)
        return what;
    return what.substr(0, kShown) + "... (" + std::to_string(what.size()) + " characters)";
}

// What went wrong on the command line, in the tool's own words: the commands that were
// recognised give the context, the first argument that did not fit the reason.
int ReportParseError(CLI::App &app, const CLI::ParseError &error)
{
    std::vector<CLI::App *> chain = {&app};
    while (!chain.back()->get_subcommands().empty())
        chain.push_back(chain.back()->get_subcommands().front());
    std::string path;
    for (size_t i = 1; i < chain.size(); ++i)
        path += (i > 1 ? " " : "") + chain[i]->get_name();
    CLI::App *leaf = chain.back();
    const std::string context = path.empty() ? "usage" : path;
    const std::string help = "; see 'prodline " + (path.empty() ? "" : path + " ") + "--help'";

    auto all = [](CLI::App *) { return true; };
    for (CLI::App *at : chain) {
        for (const std::string &extra : at->remaining()) {
            if (extra.size() > 1 && extra[0] == '-')
                return UsageError(context, "unknown option " + Excerpt(extra) +
                                               "; to pass a value that starts with '-', put "
                                               "'--' before it" +
                                               help);
            if (!at->get_subcommands(all).empty()) {
                if (extra.empty())
                    return UsageError(context, "unknown command ''" + help);
                std::string where = path.empty() ? path : path + " ";
                where += extra.size() <= 32 ? Escaped(extra) : Excerpt(extra);
                return UsageError(where, "unknown command" + help);
            }
            return UsageError(context, "unexpected argument " + Excerpt(extra) + help);
        }
    }
    if (dynamic_cast<const CLI::RequiredError *>(&error) != nullptr) {
        for (const CLI::Option *opt : leaf->get_options()) {
            if (opt->get_required() && opt->count() == 0)
                return UsageError(context, "missing " + opt->get_name() + help);
        }
        // No option is missing, so what is missing is a subcommand of the last command given.
        return UsageError(context, "missing a command: " + SubcommandNames(leaf) + help);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr) {
        // Every option takes one value: one that came more than once is named as such.
        for (CLI::App *at : chain)
            for (const CLI::Option *opt : at->get_options())
                if (opt->count() > 1)
                    return UsageError(context, "option " + opt->get_name() +
                                                   " is given more than once" + help);
        std::string what = error.what();
        return UsageError(context,
                          "option " + what.substr(0, what.find(':')) + " needs a value" + help);
    }
    return UsageError(context, ParserReason(error) + help);
}

// Help and version go out through stdout like every value, so that the check of stdout at exit
// sees them too.
int PrintHelp(CLI::App &app, const CLI::ParseError &request)
{
    std::ostringstream out, err;
    int status = app.exit(request, out, err);
    std::fputs(out.str().c_str(), stdout);
    std::fputs(err.str().c_str(), stderr);
    return status;
}

} // namespace

void SetExit(int status) { g_exit = status; }
int ExitStatus() { return g_exit; }

int Run(int argc, char **argv, std::vector<std::string> *dryRun)
{
    g_exit = kAccepted;
    CLI::App app{"prodline: factory-line commands for devices and stations", "prodline"};
    app.set_version_flag("--version", "prodline " PRODLINE_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);
    app.footer(kTopFooter);
    for (Registration add : CommandTable())
        add(app);
    if (dryRun != nullptr)
        StubCommands(app, "", dryRun);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return PrintHelp(app, e);
    } catch (const CLI::CallForAllHelp &e) {
        return PrintHelp(app, e);
    } catch (const CLI::CallForVersion &e) {
        return PrintHelp(app, e);
    } catch (const CLI::ParseError &e) {
        return ReportParseError(app, e);
    }
    return ExitStatus();
}

} // namespace tool
