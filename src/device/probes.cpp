// Yes/no questions about the device, each answered from one source read afresh on every
// call. A source that cannot be read answers 0, never -1.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "frame/export.h"
#include "frame/log.h"
#include "prodline.h"
#include "prodline_platform/param_service.h"
#include "device/prop.h"
#include "facts/prodline_facts.h"

namespace {

constexpr uint32_t kPropValueSize = 92;

// Reads the first line of a device-tree file into buf (size bytes, the last one stays 0).
// 0 when a line was read; -1, logged under the probe's name, when the file cannot be opened
// or holds nothing.
int32_t ReadDeviceTreeLine(const char *probe, const char *path, char *buf, int size)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        LOGE("%{public}s: fopen fail, %{public}s.\n", probe, strerror(errno));
        return -1;
    }
    if (fgets(buf, size, file) == nullptr) {
        LOGE("%{public}s: fgets fail, %{public}s.\n", probe, strerror(errno));
        fclose(file);
        return -1;
    }
    fclose(file);
    return 0;
}

} // namespace

int32_t CheckPropValue(const char *key, const char *expected)
{
    char value[kPropValueSize] = {0};
    if (GetParameter(key, "NULL", value, kPropValueSize) < 0) {
        LOGE("get property: %{public}s failed.", key);
        return -1;
    }
    LOGI("%{public}s: %{public}s : %{public}s", "CheckPropValue", key, value);
    return strcmp(value, expected) == 0 ? 0 : -1;
}

PRODLINE_API int32_t GetCurrentPlatformInfo(void)
{
    return CheckPropValue(PRODLINE_HARDWARE_KEY, PRODLINE_HARDWARE_QCOM) == 0 ? 1 : 0;
}

PRODLINE_API int32_t IsFactoryRunningMode(void)
{
    return CheckPropValue("const.runmode", "factory") == 0 ? 1 : 0;
}

PRODLINE_API int32_t IsUpdaterMode(void) { return access("/bin/updater", X_OK) == 0 ? 1 : 0; }

PRODLINE_API int32_t IsWiFiOnlyProduct(void)
{
    char line[9] = {0};
    if (ReadDeviceTreeLine("IsWiFiOnlyProduct", "/proc/device-tree/singleap_wifionly/is_wifionly",
                           line, sizeof line - 1) != 0)
        return 0;
    if (strcmp(line, "1") != 0)
        return 0;
    LOGE("%{public}s: wifionly product.\n", "IsWiFiOnlyProduct");
    return 1;
}

PRODLINE_API int32_t IsPgSocModemRemove(void)
{
    char line[33] = {0};
    if (ReadDeviceTreeLine("IsPgSocModemRemove", "/proc/device-tree/soc_spec/soc_spec_set", line,
                           sizeof line - 1) != 0)
        return 0;
    if (strcmp(line, "ap_pad") != 0 && strcmp(line, "pc") != 0)
        return 0;
    LOGE("%{public}s: soc spec is ap_pad or pc.\n", "IsPgSocModemRemove");
    return 1;
}
