// The tool's frame: each family of commands lives in a file of its own and is listed, in the
// order of the help, in the command table, so that main() only parses and dispatches.
#ifndef PRODLINE_TOOL_COMMAND_H
#define PRODLINE_TOOL_COMMAND_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "text.h"

// 1 when the tool is built with the host stand-ins (the sim state, `prodline sim`), 0 for a
// device.
#ifndef PRODLINE_TOOL_WITH_SIM
#define PRODLINE_TOOL_WITH_SIM 1
#endif
// 1 when the tool is built with the station's commands (`prodline sign`).
#ifndef PRODLINE_TOOL_WITH_STATION
#define PRODLINE_TOOL_WITH_STATION 1
#endif

namespace text {
class Values;
}

// The parser's classes by name only: each file that builds commands includes CLI11 itself, so
// that the many files that need only this frame do not compile the parser's header.
namespace CLI {
class App;
}

namespace tool {

using text::Values;

// Exit statuses of every command: done (accepted, true); refused or failed (the library
// refused, a platform call or an I/O step failed, the state is missing or corrupt); bad usage
// of the command line, and nothing else.
enum Exit { kAccepted = 0, kRefused = 1, kUsage = 2 };

// Parses the command line, runs the command it names and returns the exit status. With
// dryRun, the command only appends its path (e.g. "sim init") there and does nothing else.
int Run(int argc, char **argv, std::vector<std::string> *dryRun = nullptr);

// What a command needs before it acts, checked once its arguments pass: the sim state
// (a state, safe to use), the OEM-info store in it, and every file of the sim device that a
// proof is judged by. Nothing to check without the stand-ins.
enum Needs : unsigned {
    kNeedsNothing = 0,
    kNeedsSimState = 1u << 0,
    kNeedsOeminfoStore = 1u << 1,
    kNeedsSimDevice = 1u << 2,
};

// The actions of a run's commands: Check reads a command's arguments (kUsage after saying
// why), Act does its work; each returns the exit status.
class Commands {
public:
    using Step = std::function<int()>;
    void Add(CLI::App *cmd, Step act, Step check = nullptr);
    // The action of the command that was parsed, path (e.g. "flag get") its name: its
    // arguments, then what the command table says it needs, then its work.
    int Run(const CLI::App *cmd, const std::string &path) const;

private:
    struct Action {
        const CLI::App *cmd;
        Step check, act;
    };
    std::vector<Action> actions_;
};

// Adds a family's subcommands to the app, and their actions to commands.
using Registration = void (*)(CLI::App &app, Commands &commands);
// A family of commands, and what those of its commands that need anything need.
struct Family {
    Registration add;
    std::vector<std::pair<std::string, unsigned>> needs;
};
// Every family, in the order of the help.
const std::vector<Family> &CommandTable();
// What the command named path needs, as the command table says.
unsigned CommandNeeds(const std::string &path);

// The families: the device's,
void AddProbe(CLI::App &app, Commands &commands);
void AddGpio(CLI::App &app, Commands &commands);
void AddPort(CLI::App &app, Commands &commands);
void AddRandom(CLI::App &app, Commands &commands);
void AddPreTest(CLI::App &app, Commands &commands);
void AddFlag(CLI::App &app, Commands &commands);
void AddRecord(CLI::App &app, Commands &commands);
void AddVerify(CLI::App &app, Commands &commands);
void AddLogDict(CLI::App &app, Commands &commands);
// the station's,
void AddSign(CLI::App &app, Commands &commands);
void AddJournal(CLI::App &app, Commands &commands);
void AddStation(CLI::App &app, Commands &commands);
// and those of the host stand-ins' state.
void AddSim(CLI::App &app, Commands &commands);
void AddSimRecord(CLI::App &app, Commands &commands);

// The frame's own: `prodline help [COMMAND...]`, and -q/--quiet on every command of a tool
// built with the host stand-ins (nothing without them).
void AddHelp(CLI::App &app, Commands &commands);
void AddQuiet(CLI::App &app);
// What `prodline --version` prints: the tool's version, its platform (sim or device), and the
// version and dictionary id of the library it runs with.
std::string VersionText();
// " (did you mean 'NAME'?)" for the subcommand of app nearest to typed, or nothing.
std::string DidYouMean(CLI::App *app, const std::string &typed);

// "prodline: CONTEXT: REASON" on stderr, the one message style of every command. Failure
// returns kRefused (the library refused, or a platform, I/O or state step failed);
// UsageError returns kUsage (the command line itself is wrong).
int Failure(const std::string &context, const std::string &reason);
int UsageError(const std::string &context, const std::string &reason);

// Arguments and texts from outside as messages quote them, and hex text (text.h). Escaped
// is the one escaping of text output, so that no byte of a path or a text from outside can
// split a line or pass for another key.
using text::Escaped;
using text::Excerpt;
using text::FromHex;
using text::HexProblem;
using text::ToHex;

// A decimal argument in full: digits only (no sign, space, base prefix or trailing text),
// from min (0 for ParseNumber) to max (below 2^63). On a refusal prints "CONTEXT: NAME must be
// a decimal number from MIN to MAX, not 'TEXT'" as a usage error and returns false.
bool ParseNumber(const std::string &context, const char *name, const std::string &text,
                 uint64_t max, uint64_t *value);
bool ParseNumberIn(const std::string &context, const char *name, const std::string &text,
                   uint64_t min, uint64_t max, uint64_t *value);
// A packed hex argument (empty allowed). On a refusal prints "NAME 'TEXT' PROBLEM" as a usage
// error and returns false.
bool ParseHex(const std::string &context, const char *name, const std::string &text,
              std::vector<uint8_t> *bytes);
// A flag's 8 bytes from a text of up to 8 characters, or with hex from up to 8 bytes of packed
// hex, padded with zero bytes. On a refusal prints why as a usage error and returns false.
bool ParseFlag(const std::string &context, const std::string &value, bool hex, uint8_t flag[8]);
// A flag slot by its index ("0" to "7") or, ignoring case, by its name. On a refusal prints
// "CONTEXT: no slot 'TEXT': ..." as a usage error and returns false.
bool ParseSlot(const std::string &context, const std::string &text, uint32_t *index);

// State of the host stand-ins, one part per service: `sim init` runs every Init in order on
// the new state's open directory, `sim show` every Show on the open state, adding the part's
// values. Both return 0, or kRefused after printing why.
struct SimPart {
    std::string name;
    std::function<int(int dir)> init;
    std::function<int(int dir, Values &values)> show;
};
SimPart ParamsPart();
SimPart SecurityPart();
SimPart StorePart();
// The parts in the order `sim init` lays them out.
const std::vector<SimPart> &SimParts();
// The state directory's path, for messages: quoted short (as Excerpt) when it has none that fits.
std::string SimDir();
// kAccepted when the sim state directory is there, a state, and safe to use (reached through
// trusted directories only, this user's own and closed to others), else kRefused after
// "CONTEXT: why". Without the stand-ins there is nothing to check.
int RequireSimState(const std::string &context);
// kAccepted when the sim parameter service can read its file as well: "params" this user's
// regular file within the service's limit; else kRefused after "CONTEXT: cannot read PATH:
// why", since the service would read every parameter as unset. Nothing to check without the
// stand-ins.
int RequireSimParams(const std::string &context);
// The same for every file of the sim device that a proof is judged by: its parameters, its
// public key and its unique number. A file that cannot be had, descriptors used up included,
// is then told as such, not as a refused proof.
int RequireSimDevice(const std::string &context);
// Why the OEM-info store's last call on this thread failed, in the system's words; empty when
// it did not say (or without the stand-ins, where the library's log says why).
std::string StoreProblem();
// kAccepted when the sim state's OEM-info store is there (a directory of this user's, not a
// link), else kRefused after "CONTEXT: no OEM-info store at PATH: why": the stand-in reads a
// record of a missing store as never written. Without the stand-ins the device's store
// answers for itself.
int RequireOeminfoStore(const std::string &context);

} // namespace tool

#endif
