// prodline sim init | show | param set KEY VALUE: the state of the host stand-ins.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <sstream>

#include "deferred_signals.h"
#include "frame.h"
#include "messages.h"
#include "safefile.h"
#include "state_dir.h"
#include "sim_files.h"
#include "sim_params_file.h"
#include "sim_parts.h"
#include "text.h"
#include "tool_lock.h"
#include "values.h"

namespace tool {
namespace {

constexpr const char *kDefaultParams = "ro.hardware=generic\nconst.runmode=normal\n";
// The parameter service reads a line of at most this many characters, its newline left out,
// and keeps a params file of at most kStateFileMax bytes.
constexpr size_t kParamLineMax = 510;
constexpr const char *kParamsFile = PLSIM_PARAMS_FILE;
// The lock files that others may hold while a new state replaces the old: carried over as the
// same files, so that a lock holds across the replacement.
constexpr const char *kKeptLocks[] = {"prodline.lock", "oeminfo/.lock", nullptr};

int InitParams(int dir) { return ReplaceStateFile("sim init", dir, kParamsFile, kDefaultParams); }

int ShowParams(int dir, text::Values &values)
{
    std::string params, problem;
    if (!ReadStateFile(dir, kParamsFile, kStateFileMax, &params, &problem))
        return Failure("sim show", "cannot read " + SimPath(kParamsFile) + ": " + problem);
    std::istringstream lines(params);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            values.Text("param." + line.substr(0, line.find('=')),
                        line.find('=') == std::string::npos ? "" : line.substr(line.find('=') + 1));
    return kAccepted;
}

} // namespace

SimPart ParamsPart() { return {"parameters", InitParams, ShowParams}; }

namespace {

// The params text with key set to value, the other lines kept in their order.
std::string WithParam(const std::string &old, const std::string &key, const std::string &value)
{
    std::istringstream lines(old);
    std::string updated;
    bool replaced = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            if (replaced)
                continue;
            line = key;
            line += '=';
            line += value;
            replaced = true;
        }
        updated += line + "\n";
    }
    if (!replaced)
        updated += key + "=" + value + "\n";
    return updated;
}

int SetParam(const std::string &key, const std::string &value)
{
    const std::string context = "sim param set";
    if (key.empty() || key.find_first_of("=\n") != std::string::npos)
        return UsageError(context, "KEY must be non-empty and hold no '=' or newline, not " +
                                       text::Excerpt(key));
    if (value.find('\n') != std::string::npos)
        return UsageError(context, "VALUE must be one line, not " + text::Excerpt(value));
    if (key.size() + 1 + value.size() > kParamLineMax)
        return UsageError(context, "KEY=VALUE must be at most " + std::to_string(kParamLineMax) +
                                       " characters, the most the parameter service reads, "
                                       "not " +
                                       std::to_string(key.size() + 1 + value.size()));
    ToolLock lock;
    int status = lock.AcquireInState(context);
    if (status != kAccepted)
        return status;
    SimState state;
    if ((status = state.Open(context)) != kAccepted)
        return status;
    const std::string path = SimPath(kParamsFile);
    std::string old, problem;
    if (!ReadStateFile(state.fd(), kParamsFile, kStateFileMax, &old, &problem))
        return Failure(context, "cannot read " + path + ": " + problem);
    std::string updated = WithParam(old, key, value);
    if (updated.size() > kStateFileMax)
        return Failure(context, path + " would grow beyond " + std::to_string(kStateFileMax) +
                                    " bytes, the most the parameter service reads");
    return ReplaceStateFile(context, state.fd(), kParamsFile, updated);
}

// Why a new state cannot be begun at dir, as errno and the safe-file reason say.
int BeginProblem(const std::string &context, int error, const std::string &dir)
{
    if (error == ENAMETOOLONG)
        return StatePathTooLong(context);
    if (error == EEXIST)
        return Failure(context, "a sim state exists at " + dir +
                                    "; give --force to replace it (new parameters, keys, device "
                                    "unique number and an empty store)");
    if (error == ENOTEMPTY)
        return Failure(context, dir + " " + sf_why() + "; refusing to lay out a state there");
    return Failure(context, "the state directory " + dir + " " + sf_why() + "; refusing to use it");
}

// Lays out every part in the new state s; a signal to stop ends it before the next part.
int LayOut(sim_new_state *s, const DeferredSignals &signals)
{
    for (const SimPart &part : SimParts()) {
        if (signals.Pending())
            return kRefused; // the signal ends the tool once the new state is removed
        if (int status = part.init ? part.init(s->dir) : kAccepted; status != kAccepted)
            return status;
    }
    return kAccepted;
}

// A new state laid out beside the old one (if any) and put in place whole: a failure at any
// step leaves the old state, or no state and none of the parents made for it.
int Init(bool force, bool json)
{
    const std::string context = "sim init";
    int status = CheckLockSettings(context);
    if (status != kAccepted)
        return status;
    const std::string dir = SimDir();
    // Writers of the old state wait for the replacement; its lock files are carried over.
    ToolLock lock;
    if (int old = sim_state_open(); old >= 0) {
        close(old);
        if ((status = lock.AcquireInState(context)) != kAccepted)
            return status;
    }
    // A signal to stop waits until the new state is in place or removed: none is left beside
    // the old one, with a private key in it.
    DeferredSignals signals;
    sim_new_state s;
    if (sim_new_state_begin(&s, force) != 0)
        return BeginProblem(context, errno, dir);
    if ((status = LayOut(&s, signals)) != kAccepted) {
        sim_new_state_abort(&s);
        return status;
    }
    int rc = sim_new_state_commit(&s, kKeptLocks);
    if (rc == SF_NOT_DURABLE)
        return Failure(context, "the new state at " + dir + " " + sf_why());
    if (rc != 0)
        return Failure(context, "cannot put the new state in place at " + dir + ": it " + sf_why());
    text::Values().Text("sim.dir", dir).Print(json);
    return kAccepted;
}

// The state directory, then each part's values, all that could be read even when a part
// could not.
int Show(bool json)
{
    SimState state;
    int status = state.Open("sim show");
    if (status != kAccepted)
        return status;
    text::Values values;
    values.Text("sim.dir", SimDir());
    for (const SimPart &part : SimParts()) {
        if (part.show && part.show(state.fd(), values) != kAccepted)
            status = kRefused;
    }
    values.Print(json);
    return status;
}

struct InitOptions {
    bool force = false, json = false;
};

struct ShowOptions {
    bool json = false;
};

struct ParamSetOptions {
    std::string key, value;
};

} // namespace

void AddSim(CLI::App &app, Commands &commands)
{
    auto *sim = app.add_subcommand("sim", "Manage the state of the host platform stand-ins");
    sim->footer("The state directory is $PRODLINE_SIM_DIR, or a per-user default (see\n"
                "'prodline --help'). It must belong to this user and be closed to others.");
    sim->require_subcommand(1);

    auto *init = sim->add_subcommand(
        "init", "Lay out a fresh state directory: parameters, store, keys, device number");
    auto initOptions = std::make_shared<InitOptions>();
    init->add_flag("--force", initOptions->force, "Replace an existing state");
    AddJsonFlag(init, &initOptions->json);
    init->footer("Creates the directory and its missing parents (mode 0700), and marks it as a\n"
                 "state: a directory that holds other files and no state is refused. An\n"
                 "existing state is refused unless --force is given, which replaces all of it:\n"
                 "the parameters (back to their defaults), new keys, a new device unique number\n"
                 "and an empty store. The new state is laid out beside the old one and put in\n"
                 "its place whole: a failure leaves the old state as it was. Prints sim.dir=DIR.");
    commands.Add(init, [initOptions] { return Init(initOptions->force, initOptions->json); });

    auto showOptions = std::make_shared<ShowOptions>();
    auto *show = sim->add_subcommand("show", "Print the state as key=value lines");
    AddJsonFlag(show, &showOptions->json);
    show->footer("Prints sim.dir, then param.KEY for each parameter, security.hun,\n"
                 "security.device_key (its path), .bits and .sha256, security.station_key (its\n"
                 "path), and for each store file oeminfo.MAIN.SUB=HEX or\n"
                 "oeminfo.record.ID=HEX with oeminfo.record.ID.age; with --json as one object.\n"
                 "Exit status 1 when the state is missing or a part of it cannot be read (what\n"
                 "could be read is still printed).");
    commands.Add(show, [showOptions] { return Show(showOptions->json); });

    auto *param = sim->add_subcommand("param", "System parameters of the sim device");
    param->require_subcommand(1);
    auto *set = param->add_subcommand("set", "Set a system parameter");
    auto setOptions = std::make_shared<ParamSetOptions>();
    set->add_option("KEY", setOptions->key, "Parameter name, e.g. ro.hardware")->required();
    set->add_option("VALUE", setOptions->value, "Its value")->required();
    set->footer("The write holds the tool's lock ($PRODLINE_LOCK_FILE), so parallel writers\n"
                "lose nothing.");
    commands.Add(set, [setOptions] { return SetParam(setOptions->key, setOptions->value); });
}
} // namespace tool
