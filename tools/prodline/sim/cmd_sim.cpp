// prodline sim init | show | param set KEY VALUE: the state of the host stand-ins.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "command.h"
#include "sim_files.h"
#include "tool_lock.h"
#include "values.h"

namespace tool {
namespace {

constexpr const char *kDefaultParams = "ro.hardware=generic\nconst.runmode=normal\n";
// The parameter service reads a line of at most this many characters, its newline left out,
// and keeps a params file of at most kStateFileMax bytes.
constexpr size_t kParamLineMax = 510;
// What `sim init` lays out; any of them there means a state exists.
constexpr const char *kStateEntries[] = {"params", "security", "oeminfo"};

std::string ParamsPath(const std::string &dir) { return dir + "/params"; }

int InitParams(const std::string &dir)
{
    if (!ReplaceFile(ParamsPath(dir), kDefaultParams))
        return Failure("sim init", "cannot write " + ParamsPath(dir) + ": " + std::strerror(errno));
    return kAccepted;
}

int ShowParams(const std::string &dir)
{
    std::string params, problem;
    if (!ReadStateFile(ParamsPath(dir), kStateFileMax, &params, &problem))
        return Failure("sim show", "cannot read " + ParamsPath(dir) + ": " + problem);
    std::istringstream lines(params);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            EmitValue("param." + Escaped(line.substr(0, line.find('='))),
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
        return UsageError(context,
                          "KEY must be non-empty and hold no '=' or newline, not " + Excerpt(key));
    if (value.find('\n') != std::string::npos)
        return UsageError(context, "VALUE must be one line, not " + Excerpt(value));
    if (key.size() + 1 + value.size() > kParamLineMax)
        return UsageError(context, "KEY=VALUE must be at most " + std::to_string(kParamLineMax) +
                                       " characters, the most the parameter service reads, "
                                       "not " +
                                       std::to_string(key.size() + 1 + value.size()));
    ToolLock lock;
    int status = lock.AcquireInState(context);
    if (status != kAccepted)
        return status;
    const std::string path = ParamsPath(SimDir());
    std::string old, problem;
    if (!ReadStateFile(path, kStateFileMax, &old, &problem))
        return Failure(context, "cannot read " + path + ": " + problem);
    std::string updated = WithParam(old, key, value);
    if (updated.size() > kStateFileMax)
        return Failure(context, path + " would grow beyond " + std::to_string(kStateFileMax) +
                                    " bytes, the most the parameter service reads");
    if (!ReplaceFile(path, updated))
        return Failure(context, "cannot write " + path + ": " + std::strerror(errno));
    return kAccepted;
}

bool StateExists(const std::string &dir)
{
    for (const char *entry : kStateEntries) {
        struct stat st;
        if (lstat((dir + "/" + entry).c_str(), &st) == 0)
            return true;
    }
    return false;
}

int Init(bool force)
{
    const std::string context = "sim init";
    int status = CreateSimState(context);
    if (status != kAccepted)
        return status;
    ToolLock lock;
    if ((status = lock.Acquire(context)) != kAccepted)
        return status;
    const std::string dir = SimDir();
    if (!force && StateExists(dir))
        return Failure(context, "a sim state exists at " + dir +
                                    "; give --force to replace it (new keys, a new device "
                                    "unique number, an empty store)");
    for (const SimPart &part : SimParts()) {
        if (part.init && (status = part.init(dir)) != kAccepted)
            return status;
    }
    PrintValue("sim.dir", dir);
    return kAccepted;
}

// The state directory, then each part's values: with json, one object per part.
int Show(bool json)
{
    int status = RequireSimState("sim show");
    if (status != kAccepted)
        return status;
    std::string dir = SimDir();
    Values().Text("sim.dir", dir).Print(json);
    for (const SimPart &part : SimParts()) {
        if (!part.show)
            continue;
        Values values;
        std::unique_ptr<Collecting> collecting;
        if (json)
            collecting = std::make_unique<Collecting>(&values);
        if (part.show(dir) != kAccepted)
            status = kRefused;
        collecting.reset();
        if (json)
            values.Print(true);
    }
    return status;
}

} // namespace

void AddSim(CLI::App &app)
{
    auto *sim = app.add_subcommand("sim", "Manage the state of the host platform stand-ins");
    sim->footer("The state directory is $PRODLINE_SIM_DIR, or a per-user default (see\n"
                "'prodline --help'). It must belong to this user and be closed to others.");
    sim->require_subcommand(1);

    auto *init = sim->add_subcommand(
        "init", "Lay out a fresh state directory: parameters, store, keys, device number");
    static bool force = false;
    init->add_flag("--force", force, "Replace an existing state");
    init->footer("Creates the directory and its missing parents (mode 0700). An existing state\n"
                 "is refused unless --force is given: it would get new keys, a new device\n"
                 "unique number and an empty store.");
    init->callback([] { SetExit(Init(force)); });

    static bool json;
    json = false;
    auto *show = sim->add_subcommand("show", "Print the state as key=value lines");
    AddJsonFlag(show, &json);
    show->footer("Exit status 1 when the state is missing or a part of it cannot be read;\n"
                 "bytes that are not printable are shown as \\xNN. With --json: an object\n"
                 "for the directory, then one for each part (parameters, security, store).");
    show->callback([] { SetExit(Show(json)); });

    auto *param = sim->add_subcommand("param", "System parameters of the sim device");
    param->require_subcommand(1);
    auto *set = param->add_subcommand("set", "Set a system parameter");
    static std::string key, value;
    set->add_option("KEY", key, "Parameter name, e.g. ro.hardware")->required();
    set->add_option("VALUE", value, "Its value")->required();
    set->footer("The write holds the tool's lock ($PRODLINE_LOCK_FILE), so parallel writers\n"
                "lose nothing.");
    set->callback([] { SetExit(SetParam(key, value)); });
}
} // namespace tool
