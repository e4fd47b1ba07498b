// The tool's frame: each family of commands lives in a file of its own and is listed, in the
// order of the help, in the command table, so that main() only parses and dispatches.
#ifndef PRODLINE_TOOL_FRAME_H
#define PRODLINE_TOOL_FRAME_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

// 1 when the tool is built with the host stand-ins (the sim state, `prodline sim`), 0 for a
// device.
#ifndef PRODLINE_TOOL_WITH_SIM
#define PRODLINE_TOOL_WITH_SIM 1
#endif
// 1 when the tool is built with the station's commands (`prodline sign`).
#ifndef PRODLINE_TOOL_WITH_STATION
#define PRODLINE_TOOL_WITH_STATION 1
#endif

// The parser's classes by name only: each file that builds commands includes CLI11 itself, so
// that the many files that need only this frame do not compile the parser's header.
namespace CLI {
class App;
}

namespace tool {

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

} // namespace tool

#endif
