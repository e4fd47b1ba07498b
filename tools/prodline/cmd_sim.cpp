// prodline sim init | show | param set KEY VALUE: the state of the host stand-ins.
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "command.h"
#include "sim_files.h"

namespace tool {
namespace {

// One KEY=VALUE per line, each closed by a newline: the shape SetParam relies on when it looks for
// a parameter by the start of a line.
constexpr const char *kDefaultParams = "ro.hardware=generic\nconst.runmode=normal\n";

int InitParams(const std::string &dir)
{
    return ReplaceFile(dir + "/params", kDefaultParams) ? 0
                                                        : Fail("cannot write " + dir + "/params");
}

void ShowParams(const std::string &dir)
{
    std::string params;
    // A params file that cannot be read leaves the param lines out of the output without a
    // message; this function has no status to hand back.
    if (!ReadText(dir + "/params", &params))
        return;
    std::istringstream lines(params);
    // Blank lines are skipped, and a stored line such as ro.hardware=generic comes out as
    // param.ro.hardware=generic.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            std::printf("param.%s\n", line.c_str());
}

const SimPartRegistrar g_params(10, {"parameters", InitParams, ShowParams});

// Sets key to value in the params file, keeping the other lines in their order.
int SetParam(const std::string &key, const std::string &value)
{
    // The first '=' of a line ends the name, so a name holding one could not be told from its
    // value. A value may hold '=' freely.
    if (key.empty() || key.find_first_of("=\n") != std::string::npos)
        return Fail("a parameter name must be non-empty and hold no '=' or newline");
    // A newline inside the value would start a second line, which later reads would take for
    // another parameter.
    if (value.find('\n') != std::string::npos)
        return Fail("a parameter value must be one line");
    std::string path = SimDir() + "/params";
    std::string old, updated;
    if (!ReadText(path, &old))
        return Fail("no sim state at " + SimDir() + "; run 'prodline sim init' first");
    std::istringstream lines(old);
    bool replaced = false;
    for (std::string line; std::getline(lines, line);) {
        // The comparison includes the '=', so a key does not match a longer one that starts with
        // it: ro.hard leaves ro.hardware=generic alone. A line shorter than the key simply
        // compares unequal.
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            // The first line of the key takes the new value in its place and later duplicates are
            // dropped, so the file ends up with one line for the key.
            if (replaced)
                continue;
            line = key;
            line += "=";
            line += value;
            replaced = true;
        }
        // getline removes the newline, so it is put back here, also after a last line that had
        // none.
        updated += line + "\n";
    }
    if (!replaced)
        updated += key + "=" + value + "\n";
    return ReplaceFile(path, updated) ? kAccepted : Fail("cannot write " + path);
}

int Init()
{
    std::string dir = SimDir();
    if (dir.empty())
        return Fail("the sim state directory's path is too long");
    // A path that already exists is accepted, so init can be run again; InitParams then puts the
    // default parameters back over the ones set since. The mode applies only to a directory
    // created here.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail("cannot create " + dir + ": " + std::strerror(errno));
    // A part without an init function is passed over. The first one that fails ends the loop, and
    // what earlier parts wrote stays in place.
    for (const SimPart &part : SimParts()) {
        if (part.init && part.init(dir) != 0)
            return kUsage;
    }
    std::printf("sim.dir=%s\n", dir.c_str());
    return kAccepted;
}

void AddSim(CLI::App &app)
{
    auto *sim = app.add_subcommand("sim", "Manage the state of the host platform stand-ins");
    sim->footer("The state directory is $PRODLINE_SIM_DIR, or a per-user default.");
    sim->require_subcommand(1);

    sim->add_subcommand("init", "Lay out a fresh state directory: parameters, store, keys")
        ->callback([] { SetExit(Init()); });

    sim->add_subcommand("show", "Print the state as key=value lines")->callback([] {
        std::printf("sim.dir=%s\n", SimDir().c_str());
        for (const SimPart &part : SimParts())
            if (part.show)
                part.show(SimDir());
    });

    auto *param = sim->add_subcommand("param", "System parameters of the sim device");
    param->require_subcommand(1);
    auto *set = param->add_subcommand("set", "Set a system parameter");
    // Static because the options refer to these strings and the callback uses them during parsing,
    // after AddSim has returned.
    static std::string key, value;
    set->add_option("KEY", key, "Parameter name, e.g. ro.hardware")->required();
    set->add_option("VALUE", value, "Its value")->required();
    set->callback([] { SetExit(SetParam(key, value)); });
}

const Registrar g_sim(90, AddSim);

} // namespace
} // namespace tool
