// prodline gpio get | port read | port write | random: a GPIO pin, device nodes and the
// random device, each command one call of the library.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "args.h"
#include "frame.h"
#include "messages.h"
#include "prodline_facts.h"
#include "prodline.h"
#include "text.h"
#include "values.h"

namespace tool {
namespace {

// The cap bounds the buffer ReadNode allocates. The help of 'port read' spells the number out as
// 1048576, so the two must change together.
constexpr uint32_t kPortReadMax = 1u << 20;
// This is both the largest LEN accepted and the size of the stack buffer in DrawRandom, so an
// accepted length fits the buffer.
constexpr uint32_t kRandomMax = PRODLINE_RANDOM_MAX_LEN;

constexpr const char *kGpioDir = "/sys/class/gpio";

struct GpioGetOptions {
    std::string pin;
    bool json = false;
};

struct PortReadOptions {
    std::string path, len;
    bool json = false;
};

struct PortWriteOptions {
    std::string path, text;
};

struct RandomOptions {
    std::string len;
    bool json = false;
};

int GetPin(const GpioGetOptions &options)
{
    const std::string context = "gpio get";
    uint64_t pin = 0;
    if (!ParseNumber(context, "PIN", options.pin, INT32_MAX, &pin))
        return kUsage;
    // The library drives the interface through a shell, which would only print its own error.
    struct stat st;
    if (stat(kGpioDir, &st) != 0 || !S_ISDIR(st.st_mode))
        return Failure(context, std::string("this system has no sysfs GPIO interface (") +
                                    kGpioDir + " is missing)");
    int32_t result = GetPinValFunc(int32_t(pin));
    if (result == 0 || result == 1) {
        text::Values().Number("value", result).Print(options.json);
        return kAccepted;
    }
    text::Values().Number("code", result).Print(options.json);
    return Failure(context, "GetPinValFunc could not read pin " + std::to_string(pin) + " (code " +
                                std::to_string(result) + ")");
}

int ReadNode(const PortReadOptions &options)
{
    const std::string context = "port read";
    uint64_t len = 0;
    if (!ParseNumberIn(context, "LEN", options.len, 1, kPortReadMax, &len))
        return kUsage;
    std::vector<uint8_t> dst(len, 0);
    if (ReadPort(options.path.c_str(), dst.data(), uint32_t(len)) != 0)
        return Failure(context, "ReadPort failed for " + text::Excerpt(options.path) + ", LEN " +
                                    std::to_string(len) + " (the library's log says why)");
    text::Values().Text("data", text::ToHex(dst.data(), len)).Print(options.json);
    return kAccepted;
}

int WriteNode(const PortWriteOptions &options)
{
    if (WritePort(options.path.c_str(), options.text.c_str()) != 0)
        return Failure("port write", "WritePort failed for " + text::Excerpt(options.path) +
                                         " (the library's log says why)");
    return kAccepted;
}

int DrawRandom(const RandomOptions &options)
{
    const std::string context = "random";
    uint64_t len = 0;
    if (!ParseNumberIn(context, "LEN", options.len, 1, kRandomMax, &len))
        return kUsage;
    uint8_t buf[kRandomMax] = {};
    if (FacGetRandom(buf, uint32_t(len)) != 1)
        return Failure(context, "FacGetRandom failed for LEN " + std::to_string(len) +
                                    " (the library's log says why)");
    text::Values().Text("random", text::ToHex(buf, len)).Print(options.json);
    return kAccepted;
}

} // namespace

void AddGpio(CLI::App &app, Commands &commands)
{
    auto *gpio = app.add_subcommand("gpio", "Read GPIO pins through the sysfs GPIO interface");
    gpio->require_subcommand(1);
    auto *get = gpio->add_subcommand("get", "Print a pin's level as value=0 or value=1");
    auto options = std::make_shared<GpioGetOptions>();
    get->add_option("PIN", options->pin, "GPIO number in the sysfs numbering")->required();
    AddJsonFlag(get, &options->json);
    get->footer("Exports the pin, prints /sys/class/gpio/gpioPIN/value and unexports it.\n"
                "A pin the kernel refuses reads as value=0. When no value could be read the\n"
                "library's code is printed as code=N and the exit status is 1; so it is on a\n"
                "system without /sys/class/gpio.");
    commands.Add(get, [options] { return GetPin(*options); });
}

void AddPort(CLI::App &app, Commands &commands)
{
    auto *port = app.add_subcommand("port", "Read or write a device or sysfs node");
    port->require_subcommand(1);

    auto *read = port->add_subcommand("read", "Read up to LEN bytes of a node, as data=HEX");
    auto readOptions = std::make_shared<PortReadOptions>();
    read->add_option("PATH", readOptions->path, "The node to read")->required();
    read->add_option("LEN", readOptions->len, "Bytes to read, 1 to 1048576")->required();
    AddJsonFlag(read, &readOptions->json);
    read->footer("One read. The library does not report how many bytes came, so the buffer\n"
                 "starts zero-filled and all LEN bytes are printed: a short read ends in zeros.");
    commands.Add(read, [readOptions] { return ReadNode(*readOptions); });

    auto *write = port->add_subcommand("write", "Write TEXT to an existing node");
    auto writeOptions = std::make_shared<PortWriteOptions>();
    write->add_option("PATH", writeOptions->path, "The node to write; it must exist")->required();
    write->add_option("TEXT", writeOptions->text, "The bytes to write, without a terminator")
        ->required();
    write->footer("One write from the node's start: nothing is created or truncated, and a node\n"
                  "that takes fewer bytes than TEXT holds is a failure (exit 1).");
    commands.Add(write, [writeOptions] { return WriteNode(*writeOptions); });
}

void AddRandom(CLI::App &app, Commands &commands)
{
    auto *random = app.add_subcommand("random", "Read LEN bytes from /dev/random, as random=HEX");
    auto options = std::make_shared<RandomOptions>();
    AddJsonFlag(random, &options->json);
    random->add_option("LEN", options->len, "Bytes to read, 1 to " + std::to_string(kRandomMax))
        ->required();
    random->footer("Other lengths are bad usage (exit 2): the library fills at most " +
                   std::to_string(kRandomMax) + " bytes.");
    commands.Add(random, [options] { return DrawRandom(*options); });
}
} // namespace tool
