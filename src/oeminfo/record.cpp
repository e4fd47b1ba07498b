// Plain records read by id, and the presence probe of record 210's sub-records.
#include "frame/export.h"
#include "frame/log.h"
#include "oeminfo/presence.h"
#include "prodline.h"
#include "prodline_platform/oeminfo_store.h"

PRODLINE_API int32_t HalOeminfoRead(int32_t id, uint32_t len, uint8_t *buf)
{
    if (buf == nullptr) {
        LOGE("%{public}s: parameter is invalid\n", "HalOeminfoRead");
        return -1;
    }
    uint32_t age = 0;
    if (OeminfoGetAge(id, sizeof age, &age) != 0) {
        LOGE("%{public}s: get oeminfo age id %{public}d fail\n", "HalOeminfoRead", id);
        return -1;
    }
    // A record that was never written is empty, not an error: buf keeps what it held.
    if (age == 0)
        return 0;
    if (OeminfoRead(id, len, buf) != 0) {
        LOGE("%{public}s: read oeminfo id %{public}d fail, oeminfo_age: %{public}u\n",
             "HalOeminfoRead", id, age);
        return -1;
    }
    return 0;
}

int32_t CheckOeminfoDataIsNull(int32_t subIdx)
{
    uint32_t totalByte = 0;
    int ret = OeminfoGetInfoForReuse(prodline::kFlagRecord, subIdx, &totalByte);
    if (ret == OEMINFO_SUB_RECORD_ABSENT) {
        LOGE("oeminfo is null, mainIdx = %{public}u, subIdx = %{public}d, ret = %{public}d, "
             "totalByte = %{public}u.\n",
             prodline::kFlagRecord, subIdx, ret, totalByte);
        return 0;
    }
    LOGE("oeminfo is not null, mainIdx = %{public}u, subIdx = %{public}d, ret = %{public}d, "
         "totalByte = %{public}u.\n",
         prodline::kFlagRecord, subIdx, ret, totalByte);
    return -1;
}
