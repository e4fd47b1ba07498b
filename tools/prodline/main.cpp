// prodline: the factory library's commands for the device side and for the station side.
#include <cstdio>
#include <map>
#include <string>

#include "command.h"

namespace tool {
namespace {

std::multimap<int, Registration> &Registrations()
{
    static std::multimap<int, Registration> registrations;
    return registrations;
}

int g_exit = kAccepted;

} // namespace

Registrar::Registrar(int order, Registration add)
{
    Registrations().emplace(order, std::move(add));
}
void SetExit(int status) { g_exit = status; }
int ExitStatus() { return g_exit; }

int Fail(const std::string &message)
{
    std::fprintf(stderr, "prodline: %s\n", message.c_str());
    return kUsage;
}

namespace {

int Report(const std::string &context, const std::string &reason, int status)
{
    std::fprintf(stderr, "prodline: %s: %s\n", context.c_str(), reason.c_str());
    return status;
}

} // namespace

int Failure(const std::string &context, const std::string &reason)
{
    return Report(context, reason, kRefused);
}

int UsageError(const std::string &context, const std::string &reason)
{
    return Report(context, reason, kUsage);
}

std::string Excerpt(const std::string &arg)
{
    constexpr size_t kShown = 32;
    if (arg.size() <= kShown)
        return "'" + arg + "'";
    return "'" + arg.substr(0, kShown) + "...' (" + std::to_string(arg.size()) + " characters)";
}

std::string ToHex(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool FromHex(const std::string &text, std::vector<uint8_t> *out)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(c | 0x20);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (text.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

namespace {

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

} // namespace

int Run(int argc, char **argv, std::vector<std::string> *dryRun)
{
    g_exit = kAccepted;
    CLI::App app{"prodline: factory-line commands for devices and stations", "prodline"};
    app.set_version_flag("--version", "prodline " PRODLINE_VERSION "\n");
    app.require_subcommand(1);
    app.fallthrough(false);
    for (auto &entry : Registrations())
        entry.second(app);
    if (dryRun != nullptr)
        StubCommands(app, "", dryRun);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kUsage;
    }
    return ExitStatus();
}

} // namespace tool
