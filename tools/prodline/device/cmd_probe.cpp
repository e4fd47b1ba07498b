// prodline probe [NAME]: the platform and mode probes.
#include <CLI/CLI.hpp>

#include "command.h"
#include "help_format.h"
#include "prodline.h"
#include "values.h"

namespace tool {
namespace {

struct Probe {
    const char *name;
    int32_t (*answer)(void);
    const char *about;
    bool readsParameter; // answers from a system parameter, not from a file of the device
};

constexpr Probe kProbes[] = {
    {"qcom-platform", GetCurrentPlatformInfo, "\"ro.hardware\" is \"qcom\"", true},
    {"factory-mode", IsFactoryRunningMode, "\"const.runmode\" is \"factory\"", true},
    {"updater", IsUpdaterMode, "/bin/updater may be executed", false},
    {"wifi-only", IsWiFiOnlyProduct, "the device tree marks a Wi-Fi-only product", false},
    {"modem-removed", IsPgSocModemRemove, "the device tree's soc_spec_set reads ap_pad or pc",
     false},
};

} // namespace

void AddProbe(CLI::App &app)
{
    auto *cmd =
        app.add_subcommand("probe", "Answer the platform and mode probes (name=1 or name=0)");
    static std::string name;
    static bool json;
    json = false;
    std::string footer = "Probes:";
    std::vector<std::string> names;
    for (const Probe &p : kProbes) {
        footer += std::string("\n  ") + p.name + ": " + p.about;
        names.emplace_back(p.name);
    }
    static CLI::Option *given = nullptr;
    given = cmd->add_option("NAME", name, "One probe; all of them when left out");
    AddJsonFlag(cmd, &json);
    cmd->footer(footer +
                "\nWith NAME the exit status is 0 for 1 and 1 for 0. A state that is\n"
                "missing or refused is a failure (exit 1), not an answer of 0.\n" +
                ValueList("NAME", names));
    cmd->callback([] {
        const bool one = given->count() > 0; // an empty NAME is a name too, and no probe's
        bool known = !one, readsParameter = !one;
        std::string all;
        for (const Probe &p : kProbes) {
            known = known || name == p.name;
            readsParameter = readsParameter || (name == p.name && p.readsParameter);
            all += std::string(all.empty() ? "" : ", ") + p.name;
        }
        if (!known) {
            SetExit(UsageError("probe", "no probe " + Excerpt(name) + "; probes are " + all));
            return;
        }
        // Without a usable state, or parameters the service can read, the services would
        // answer 0, for no reason that the device holds.
        if (int status = readsParameter ? RequireSimParams("probe") : RequireSimState("probe");
            status != kAccepted) {
            SetExit(status);
            return;
        }
        Values values;
        for (const Probe &p : kProbes) {
            if (one && name != p.name)
                continue;
            int32_t answer = p.answer();
            values.Number(p.name, answer);
            if (one)
                SetExit(answer == 1 ? kAccepted : kRefused);
        }
        values.Print(json);
    });
}
} // namespace tool
