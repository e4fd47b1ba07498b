// prodline gpio get | port read | port write | random: a GPIO pin, device nodes and the
// random device, each command one call of the library.
#include <cstdio>
#include <vector>

#include "command.h"
#include "prodline.h"

namespace tool {
namespace {

constexpr uint32_t kPortReadMax = 1u << 20;
constexpr uint32_t kRandomMax = 16; // the most the library fills in one call

void AddGpio(CLI::App &app)
{
    auto *gpio = app.add_subcommand("gpio", "Read GPIO pins through the sysfs GPIO interface");
    gpio->require_subcommand(1);
    auto *get = gpio->add_subcommand("get", "Print a pin's level as value=0 or value=1");
    // Static because the parser stores into it and the callback, which captures nothing, reads it
    // after AddGpio has returned.
    static int32_t pin;
    get->add_option("PIN", pin, "GPIO number in the sysfs numbering")->required();
    get->footer("Exports the pin, prints /sys/class/gpio/gpioPIN/value and unexports it.\n"
                "A pin the kernel refuses reads as value=0. When no value could be read the\n"
                "library's code is printed as code=N and the exit status is 1.");
    get->callback([] {
        int32_t result = GetPinValFunc(pin);
        // The library returns the level and its failure codes through the same number, so a result
        // other than 0 or 1 is printed as a code.
        bool level = result == 0 || result == 1;
        std::printf(level ? "value=%d\n" : "code=%d\n", result);
        SetExit(level ? kAccepted : kRefused);
    });
}

void AddPort(CLI::App &app)
{
    auto *port = app.add_subcommand("port", "Read or write a device or sysfs node");
    port->require_subcommand(1);

    auto *read = port->add_subcommand("read", "Read up to LEN bytes of a node, as data=HEX");
    static std::string readPath;
    static uint32_t len;
    read->add_option("PATH", readPath, "The node to read")->required();
    // The range check runs during parsing, before the callback, and so limits the buffer allocated
    // there to 1 MiB.
    read->add_option("LEN", len, "Bytes to read, at most 1048576")
        ->required()
        ->check(CLI::Range(uint32_t(0), kPortReadMax));
    read->footer("One read. The library does not report how many bytes came, so the buffer\n"
                 "starts zero-filled and all LEN bytes are printed: a short read ends in zeros.");
    read->callback([] {
        // One byte is allocated even for LEN 0, because data() of an empty vector may be null. The
        // len passed on is still 0.
        std::vector<uint8_t> dst(len > 0 ? len : 1, 0); // LEN 0 reaches the library's refusal
        if (ReadPort(readPath.c_str(), dst.data(), len) != 0) {
            SetExit(kRefused);
            return;
        }
        std::printf("data=%s\n", ToHex(dst.data(), len).c_str());
    });

    auto *write = port->add_subcommand("write", "Write TEXT to an existing node");
    static std::string writePath;
    static std::string text;
    write->add_option("PATH", writePath, "The node to write; it must exist")->required();
    write->add_option("TEXT", text, "The bytes to write, without a terminator")->required();
    write->footer("One write from the node's start: nothing is created or truncated, and a node\n"
                  "that takes fewer bytes than TEXT holds is a failure (exit 1).");
    // WritePort gets no length, so the text ends at its terminator. Its 0 for success becomes the
    // exit status.
    write->callback(
        [] { SetExit(WritePort(writePath.c_str(), text.c_str()) == 0 ? kAccepted : kRefused); });
}

void AddRandom(CLI::App &app)
{
    auto *random = app.add_subcommand("random", "Read LEN bytes from /dev/random, as random=HEX");
    static uint32_t len;
    random->add_option("LEN", len, "Bytes to read, 1 to 16")->required();
    random->footer("Other lengths are refused by the library (exit 1).");
    random->callback([] {
        uint8_t buf[kRandomMax] = {};
        // Success is 1 here, unlike the 0 of ReadPort and WritePort. LEN has no range check in the
        // parser: the library's refusal of more than 16 is what keeps ToHex inside buf, so
        // kRandomMax must not fall below the library's limit.
        if (FacGetRandom(buf, len) != 1) {
            SetExit(kRefused);
            return;
        }
        std::printf("random=%s\n", ToHex(buf, len).c_str());
    });
}

// These objects are built during static initialisation and hand over the Add functions, which
// nothing else here calls. A new command needs an object of its own.
const Registrar g_gpio(20, AddGpio);
const Registrar g_port(21, AddPort);
const Registrar g_random(22, AddRandom);

} // namespace
} // namespace tool
