// The tool's frame: each family of commands lives in a file of its own and registers itself
// here, so that main() only parses and dispatches.
#ifndef PRODLINE_TOOL_COMMAND_H
#define PRODLINE_TOOL_COMMAND_H

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tool {

// Exit statuses: the library's answer, or a usage error.
enum Exit { kAccepted = 0, kRefused = 1, kUsage = 2 };

// Parses the command line, runs the command it names and returns the exit status. With
// dryRun, the command only appends its path (e.g. "sim init") there and does nothing else.
int Run(int argc, char **argv, std::vector<std::string> *dryRun = nullptr);

// Adds a family's subcommands to the app. A subcommand records its exit status with
// SetExit from its callback.
using Registration = std::function<void(CLI::App &app)>;

struct Registrar {
    Registrar(int order, Registration add);
};

void SetExit(int status);
int ExitStatus();

// "prodline: message" on stderr; returns kUsage for convenience.
int Fail(const std::string &message);

// "prodline: CONTEXT: REASON" on stderr, the one message style of every command. Failure
// returns kRefused (the library refused, or a platform, I/O or state step failed);
// UsageError returns kUsage (the command line itself is wrong).
int Failure(const std::string &context, const std::string &reason);
int UsageError(const std::string &context, const std::string &reason);

// An argument as a message quotes it: whole when short, else its first characters and how
// long it was, so that a 100 KB argument does not flood the terminal.
std::string Excerpt(const std::string &arg);

// State of the host stand-ins, extended by each service: `sim init` runs every Init in
// order, `sim show` every Show.
struct SimPart {
    std::string name;
    std::function<int(const std::string &dir)> init; // 0 on success, else after Fail()
    std::function<void(const std::string &dir)> show;
};
struct SimPartRegistrar {
    SimPartRegistrar(int order, SimPart part);
};
const std::vector<SimPart> &SimParts();
std::string SimDir();

// Hex text for the tool's own input and output.
std::string ToHex(const uint8_t *bytes, size_t n);
bool FromHex(const std::string &text, std::vector<uint8_t> *out);

} // namespace tool

#endif
