// A GPIO pin's level through the kernel's sysfs interface, driven by three shell commands:
// export the pin, print its value file through a pipe, unexport it. Nothing is logged; a
// failed bounds-checked call hands its own code to the caller.
#include <stdio.h>
#include <stdlib.h>

#include "frame/export.h"
#include "prodline.h"
#include "prodline_platform/bounds_checked.h"

namespace {

constexpr size_t kGpioBufSize = 400;

// The shell's status is not looked at: a pin the kernel refuses to export shows up as an
// empty value read, which counts as level 0.
void RunShellCommand(const char *cmd)
{
    int status = system(cmd);
    (void)status;
}

// Clears cmd and formats the next command into it: 0, or the failing call's own code.
int32_t RefillCommand(char *cmd, const char *format, int32_t pin)
{
    int32_t ret = memset_s(cmd, kGpioBufSize, 0, kGpioBufSize);
    if (ret != 0)
        return ret;
    ret = sprintf_s(cmd, kGpioBufSize, format, pin);
    return ret < 0 ? ret : 0;
}

} // namespace

// An early return after the export leaves the pin exported: the unexport runs only once the
// value has been read.
PRODLINE_API int32_t GetPinValFunc(int32_t pin)
{
    char cmd[kGpioBufSize] = {0};
    int32_t ret = sprintf_s(cmd, sizeof cmd, "echo %d > /sys/class/gpio/export", pin);
    if (ret < 0)
        return ret;
    RunShellCommand(cmd);

    ret = RefillCommand(cmd, "cat /sys/class/gpio/gpio%d/value", pin);
    if (ret != 0)
        return ret;
    char out[kGpioBufSize] = {0};
    FILE *pipe = popen(cmd, "r");
    if (pipe == nullptr)
        return -1;
    ret = memset_s(out, sizeof out, 0, sizeof out);
    if (ret != 0) {
        pclose(pipe);
        return ret;
    }
    int32_t value = fgets(out, sizeof out, pipe) != nullptr ? atoi(out) : 0;
    (void)pclose(pipe);

    ret = RefillCommand(cmd, "echo %d > /sys/class/gpio/unexport", pin);
    if (ret != 0)
        return ret;
    RunShellCommand(cmd);
    return value;
}
