// prodline probe [NAME]: the platform and mode probes.
#include <CLI/CLI.hpp>

#include <memory>

#include "frame.h"
#include "help_format.h"
#include "messages.h"
#include "prodline.h"
#include "sim_parts.h"
#include "text.h"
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

struct ProbeOptions {
    std::string name;
    const CLI::Option *given = nullptr; // NAME; an empty NAME is a name too, and no probe's
    bool json = false;
};

int CheckProbe(const ProbeOptions &options)
{
    if (options.given->count() == 0)
        return kAccepted;
    std::string all;
    for (const Probe &p : kProbes) {
        if (options.name == p.name)
            return kAccepted;
        all += std::string(all.empty() ? "" : ", ") + p.name;
    }
    return UsageError("probe", "no probe " + text::Excerpt(options.name) + "; probes are " + all);
}

int AnswerProbes(const ProbeOptions &options)
{
    const bool one = options.given->count() > 0;
    bool readsParameter = !one;
    for (const Probe &p : kProbes)
        readsParameter = readsParameter || (options.name == p.name && p.readsParameter);
    // Parameters the service cannot read it would answer as unset, 0 for no reason that the
    // device holds.
    if (readsParameter)
        if (int status = RequireSimParams("probe"); status != kAccepted)
            return status;
    int status = kAccepted;
    text::Values values;
    for (const Probe &p : kProbes) {
        if (one && options.name != p.name)
            continue;
        int32_t answer = p.answer();
        values.Number(p.name, answer);
        if (one)
            status = answer == 1 ? kAccepted : kRefused;
    }
    values.Print(options.json);
    return status;
}

} // namespace

void AddProbe(CLI::App &app, Commands &commands)
{
    auto *cmd =
        app.add_subcommand("probe", "Answer the platform and mode probes (name=1 or name=0)");
    auto options = std::make_shared<ProbeOptions>();
    std::string footer = "Probes:";
    std::vector<std::string> names;
    for (const Probe &p : kProbes) {
        footer += std::string("\n  ") + p.name + ": " + p.about;
        names.emplace_back(p.name);
    }
    options->given = cmd->add_option("NAME", options->name, "One probe; all of them when left out");
    AddJsonFlag(cmd, &options->json);
    cmd->footer(footer +
                "\nWith NAME the exit status is 0 for 1 and 1 for 0. A state that is\n"
                "missing or refused is a failure (exit 1), not an answer of 0.\n" +
                ValueList("NAME", names));
    commands.Add(
        cmd, [options] { return AnswerProbes(*options); },
        [options] { return CheckProbe(*options); });
}
} // namespace tool
