// prodline: the factory library's commands for the device side and for the station side.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "frame.h"
#include "help_format.h"
#include "messages.h"
#include "text.h"

namespace tool {
namespace {

constexpr const char *kTopFooter =
    "Exit status of every command:\n"
    "  0  done: accepted, true\n"
    "  1  refused or failed: the library refused, a platform call or an I/O step\n"
    "     failed, the state is missing or corrupt, a lock could not be had in time,\n"
    "     or stdout could not be written ('prodline: write error: REASON')\n"
    "  2  bad usage: the command line is wrong; nothing was done\n"
    "Errors go to stderr as 'prodline: CONTEXT: REASON'; values to stdout as\n"
    "key=value lines, where a byte that is not printable ASCII (and the backslash)\n"
    "is shown as \\xNN, as in messages; or with --json as one JSON object (JSON\n"
    "lines where a command prints records, as its help says), its texts as they\n"
    "are when valid UTF-8, else with U+FFFD for each byte that is not and all their\n"
    "bytes as hex in the member KEY.hex beside them. Numbers are decimal digits\n"
    "only, within the range the command's help gives; an option given twice is bad\n"
    "usage.\n"
    "'prodline help COMMAND...' prints a command's help; 'man prodline' the manual.\n"
    "\n"
    "Environment:\n"
    "  PRODLINE_LOCK_FILE        the lock of flag, pretest and sim param writes\n"
#if PRODLINE_TOOL_WITH_SIM
    "                            (default: STATE/prodline.lock in the sim state)\n"
#else
    "                            (default: /run/lock/prodline.lock)\n"
#endif
    "  PRODLINE_LOCK_TIMEOUT_MS  how long to wait for that lock (default 5000)\n"
#if PRODLINE_TOOL_WITH_STATION
    "  PRODLINE_PKCS11_PIN       the token's PIN for sign, unless a PIN file is named\n"
    "  PRODLINE_JOURNAL          the station's journal, sqlite:PATH or postgresql://...,\n"
    "                            when --journal is not given (default:\n"
    "                            sqlite:$XDG_STATE_HOME/prodline/journal.sqlite)\n"
    "  PRODLINE_JOURNAL_TIMEOUT_MS  how long a journal's writer waits for another's\n"
    "                            lock (default 30000)\n"
    "  PRODLINE_LOG_KEY          the log's signer key (a file or a PKCS#11 URI) for\n"
    "                            sign and journal checkpoint, unless --log-key names one\n"
#endif
#if PRODLINE_TOOL_WITH_SIM
    "  PRODLINE_SIM_DIR          the sim state directory STATE (default:\n"
    "                            $XDG_STATE_HOME/prodline-sim, else\n"
    "                            $HOME/.local/state/prodline-sim, else\n"
    "                            /tmp/prodline-sim-UID)\n"
    "  PRODLINE_SIM_LOG          where the sim log service writes: unset, empty or\n"
    "                            '-' for stderr (default), 'off' (any case) for\n"
    "                            nowhere, else a file; -q is 'off' for one run\n"
    "  PRODLINE_SIM_LOG_RECORDS  a file for dictionary-coded log records (default:\n"
    "                            none)\n"
    "  PRODLINE_SIM_RECHECK_MS   how often the sim services look at their files again\n"
    "                            (default 100; 0: on every call)\n"
    "  PRODLINE_SIM_LOCK_TIMEOUT_MS\n"
    "                            how long the sim store waits for its own lock before\n"
    "                            the call fails (default 5000)\n"
#endif
    ;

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
               " cannot take the value " + text::Excerpt(what.substr(equals + 3));
    constexpr size_t kShown = 160;
    if (what.size() <= kShown)
        return what;
    return what.substr(0, kShown) + "... (" + std::to_string(what.size()) + " characters)";
}

// Edits (insertions, deletions, substitutions) from a to b.
size_t EditDistance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// " (did you mean 'NAME'?)" for the subcommand of app nearest to a mistyped word (at most two
// edits away, or a word that the name starts with), else nothing.
std::string Suggestion(CLI::App *app, const std::string &typed)
{
    std::string best;
    size_t bestDistance = 3;
    for (CLI::App *sub : app->get_subcommands([](CLI::App *) { return true; })) {
        const std::string &name = sub->get_name();
        size_t distance = EditDistance(typed, name);
        if (typed.size() >= 2 && name.compare(0, typed.size(), typed) == 0)
            distance = std::min<size_t>(distance, 1);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

// Why an option's value is no value: empty, which would read as the option left out.
std::string ValueProblem(const std::string &value)
{
    return value.empty() ? "needs a value, not ''" : "";
}

// Every option that takes a value, of every command, refuses an empty one; their names, and
// those of the options that take none, go into valued and flags.
void CheckOptionValues(CLI::App &app, std::set<std::string> *valued, std::set<std::string> *flags)
{
    for (CLI::Option *opt : app.get_options()) {
        if (!opt->nonpositional())
            continue;
        const bool takesValue = opt->get_expected_max() > 0; // flags take none
        if (takesValue)
            opt->check(ValueProblem);
        for (const std::string &name : opt->get_lnames())
            (takesValue ? valued : flags)->insert("--" + name);
        for (const std::string &name : opt->get_snames())
            (takesValue ? valued : flags)->insert("-" + name);
    }
    for (CLI::App *sub : app.get_subcommands([](CLI::App *) { return true; }))
        CheckOptionValues(*sub, valued, flags);
}

bool LooksLikeOption(const std::string &word)
{
    return word.size() > 1 && word[0] == '-' &&
           (word[1] == '-' || std::isalpha(static_cast<unsigned char>(word[1])));
}

// "--station -h" would take "-h" for the node's name: an option's word as the next word after
// an option that takes a value is bad usage (such a value is given as --station=VALUE).
int RefuseOptionsAsValues(CLI::App &app, int argc, char **argv)
{
    std::set<std::string> valued, flags;
    CheckOptionValues(app, &valued, &flags);
    CLI::App *at = &app;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            break;
        for (CLI::App *sub : at->get_subcommands([](CLI::App *) { return true; })) {
            if (sub->get_name() == word) {
                at = sub;
                path += (path.empty() ? "" : " ") + word;
                break;
            }
        }
        if (i + 1 < argc && valued.count(word) == 1 && flags.count(word) == 0 &&
            LooksLikeOption(argv[i + 1])) {
            std::string reason = "option " + word;
            reason += " needs a value, not the option " + text::Excerpt(argv[i + 1]);
            reason += " (a value that starts with '-' is given as " + word + "=VALUE)";
            return UsageError(path.empty() ? "usage" : path, reason);
        }
    }
    return kAccepted;
}

} // namespace

std::string DidYouMean(CLI::App *app, const std::string &typed) { return Suggestion(app, typed); }

namespace {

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
                return UsageError(context, "unknown option " + text::Excerpt(extra) +
                                               "; to pass a value that starts with '-', put "
                                               "'--' before it" +
                                               help);
            if (!at->get_subcommands(all).empty()) {
                if (extra.empty())
                    return UsageError(context, "unknown command ''" + help);
                std::string where = path.empty() ? path : path + " ";
                where += extra.size() <= 32 ? text::Escaped(extra) : text::Excerpt(extra);
                return UsageError(where, "unknown command" + Suggestion(at, extra) + help);
            }
            return UsageError(context, "unexpected argument " + text::Excerpt(extra) + help);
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
    if (dynamic_cast<const CLI::ValidationError *>(&error) != nullptr) {
        // "--station: needs a value, ..." from ValueProblem.
        std::string what = error.what();
        size_t colon = what.find(": ");
        if (colon != std::string::npos && what.rfind('-', 0) == 0)
            return UsageError(context, "option " + what.substr(0, colon) + " " +
                                           what.substr(colon + 2) + help);
    }
    return UsageError(context, ParserReason(error) + help);
}

// The command that was parsed, and its name (e.g. "flag get").
CLI::App *ParsedCommand(CLI::App &app, std::string *path)
{
    CLI::App *at = &app;
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
        *path += (path->empty() ? "" : " ") + at->get_name();
    }
    return at;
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

int Run(int argc, char **argv, std::vector<std::string> *dryRun)
{
    if (argc > 2 && std::string(argv[1]) == "--version")
        return UsageError("usage", "--version takes no argument, not " + text::Excerpt(argv[2]) +
                                       "; see 'prodline --help'");
    CLI::App app{"prodline: factory-line commands for devices and stations", "prodline"};
    app.formatter(HelpFormatter());
    app.set_version_flag("--version", [] { return VersionText(); });
    app.require_subcommand(1);
    app.fallthrough(false);
    app.footer(kTopFooter);
    Commands commands;
    for (const Family &family : CommandTable())
        family.add(app, commands);
    AddHelp(app, commands);
    AddQuiet(app);
    if (int status = RefuseOptionsAsValues(app, argc, argv); status != kAccepted)
        return status;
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
    std::string path;
    CLI::App *cmd = ParsedCommand(app, &path);
    // A dry run only names the command, so that any command line can be parsed without
    // touching a device or a file.
    if (dryRun != nullptr) {
        dryRun->push_back(path);
        return kAccepted;
    }
    return commands.Run(cmd, path);
}

} // namespace tool
