// The pre-test result flag: 8 bytes at a byte offset chosen by the caller inside sub-record
// 11 of record 210, read back as text.
#include "frame/export.h"
#include "frame/log.h"
#include "oeminfo/presence.h"
#include "prodline.h"
#include "prodline_platform/bounds_checked.h"
#include "prodline_platform/oeminfo_store.h"

namespace {

constexpr int32_t kPreTestSubIdx = PRODLINE_PRETEST_SUB_RECORD;
// The last offset at which the whole flag lies inside the block.
constexpr uint32_t kMaxOffset = PRODLINE_PRETEST_MAX_OFFSET;

} // namespace

PRODLINE_API int32_t GetPreTestResultInfo(uint32_t offset, char *flag, uint32_t flagLen)
{
    if (flag == nullptr || flagLen == 0 || offset > kMaxOffset) {
        LOGE("%{public}s: parameter is invalid\n", "GetPreTestResultInfo");
        return -1;
    }
    if (CheckOeminfoDataIsNull(kPreTestSubIdx) == 0) {
        LOGE("%{public}s: oeminfo data is null.\n", "GetPreTestResultInfo");
        return -1;
    }
    char block[prodline::kFlagWorkingCopySize] = {0};
    int ret =
        OeminfoReadForReuse(prodline::kFlagRecord, kPreTestSubIdx, prodline::kFlagBlockSize, block);
    if (ret != 0) {
        LOGE("%{public}s: reused oeminfo get error, errno = %{public}d,idx = %{public}d\n",
             "GetPreTestResultInfo", ret, kPreTestSubIdx);
        return -1;
    }
    int rc = strncpy_s(flag, flagLen, block + offset, prodline::kFlagSize);
    if (rc != 0) {
        LOGE("%{public}s: strncpy_s fail, errno = %{public}d \n", "GetPreTestResultInfo", rc);
        return -1;
    }
    LOGI("%{public}s: get pretest result succeed!flag is:%{public}s\n", "GetPreTestResultInfo",
         block + offset);
    return 0;
}

PRODLINE_API int32_t SetPreTestResultInfo(uint32_t offset, const char *flag, uint32_t flagLen)
{
    // Exactly 8 bytes are taken from flag, so a shorter buffer is refused.
    if (flag == nullptr || flagLen < prodline::kFlagSize || offset > kMaxOffset) {
        LOGE("%{public}s: invaild parameter\n", "SetPreTestResultInfo");
        return -1;
    }
    // An absent sub-record is created from zeros; a present one keeps its other 56 bytes.
    char block[prodline::kFlagWorkingCopySize] = {0};
    if (CheckOeminfoDataIsNull(kPreTestSubIdx) != 0) {
        int ret = OeminfoReadForReuse(prodline::kFlagRecord, kPreTestSubIdx,
                                      prodline::kFlagBlockSize, block);
        if (ret != 0) {
            LOGE("%{public}s: reused oeminfo get error, rc = %{public}d,idx = %{public}d\n",
                 "SetPreTestResultInfo", ret, kPreTestSubIdx);
            return -1;
        }
    }
    int rc = memcpy_s(block + offset, prodline::kFlagSize, flag, prodline::kFlagSize);
    if (rc != 0) {
        LOGE("%{public}s: memcpy_s data fail, rc = %{public}d\n", "SetPreTestResultInfo", rc);
        return -1;
    }
    int ret = OeminfoWriteForReuse(prodline::kFlagRecord, kPreTestSubIdx, prodline::kFlagBlockSize,
                                   block);
    if (ret != 0) {
        LOGE("%{public}s: reused oeminfo set error, rc = %{public}d,idx = %{public}d\n",
             "SetPreTestResultInfo", ret, kPreTestSubIdx);
        return -1;
    }
    LOGI("%{public}s: set pretest result succeed!flag is:%{public}s\n", "SetPreTestResultInfo",
         block + offset);
    return 0;
}
