// The eight named flag slots of record 210: slot index i is bytes 8i to 8i + 7 of the block
// of the sub-record that its table row names.
#include "frame/export.h"
#include "frame/log.h"
#include "oeminfo/presence.h"
#include "prodline.h"
#include "prodline_platform/bounds_checked.h"
#include "prodline_platform/oeminfo_store.h"

namespace {

constexpr uint32_t kSlotCount = PRODLINE_FLAG_SLOTS;
// Since 8 slots of 8 bytes fill the 64-byte block exactly, testing index against kSlotCount is
// enough to keep every slot access inside the block: the last slot, index 7, covers bytes 56 to
// 63.
static_assert(kSlotCount * prodline::kFlagSize == prodline::kFlagBlockSize,
              "the slots' places span one block");

constexpr uint32_t SlotPlace(uint32_t index) { return index * prodline::kFlagSize; }

} // namespace

// Reads the whole block of the slot's sub-record and copies out the slot's 8 raw bytes, adding no
// terminator. An absent sub-record is an error here, whereas SetMultipleOeminfoID210 creates it.
PRODLINE_API int32_t GetMultipleOeminfoID210(uint32_t index, uint8_t *flag, uint32_t flagLen)
{
    if (index >= kSlotCount || flag == nullptr || flagLen == 0) {
        LOGE("%{public}s: parameter is invalid\n", "GetMultipleOeminfoID210");
        return -1;
    }
    // The range test above must come first, as index selects the table row. Index 3 gives
    // sub-record 14 and byte 24; index 7 gives sub-record 32 and byte 56.
    int32_t subIdx = kProdlineFlagSlots[index].subRecord;
    if (CheckOeminfoDataIsNull(subIdx) == 0) {
        LOGE("%{public}s: oeminfo data is null.\n", "GetMultipleOeminfoID210");
        return -1;
    }
    uint8_t block[prodline::kFlagWorkingCopySize] = {0};
    int ret = OeminfoReadForReuse(prodline::kFlagRecord, subIdx, prodline::kFlagBlockSize, block);
    if (ret != 0) {
        LOGE("%{public}s: reused oeminfo get error, errno = %{public}d,idx = %{public}d\n",
             "GetMultipleOeminfoID210", ret, subIdx);
        return -1;
    }
    // A flagLen of 1 to 7 passes the first test but fails here, because memcpy_s refuses to copy 8
    // bytes into a smaller destination.
    int rc = memcpy_s(flag, flagLen, block + SlotPlace(index), prodline::kFlagSize);
    if (rc != 0) {
        LOGE("%{public}s: memcpy_s fail, errno = %{public}d \n", "GetMultipleOeminfoID210", rc);
        return -1;
    }
    LOGI("%{public}s: get oeminfo210 result succeed! index is %{public}d; flag is:%{public}s\n",
         "GetMultipleOeminfoID210", static_cast<int32_t>(index),
         reinterpret_cast<const char *>(block + SlotPlace(index)));
    return 0;
}

// Changes one slot by reading the block, replacing 8 bytes and writing the block back, since the
// store is written a whole block at a time and slots 0 to 6 share sub-record 14.
PRODLINE_API int32_t SetMultipleOeminfoID210(uint32_t index, const uint8_t *flag, uint32_t flagLen)
{
    // Exactly 8 bytes are taken from flag, so a shorter buffer is refused.
    if (index >= kSlotCount || flag == nullptr || flagLen < prodline::kFlagSize) {
        LOGE("%{public}s: invaild parameter\n", "SetMultipleOeminfoID210");
        return -1;
    }
    int32_t subIdx = kProdlineFlagSlots[index].subRecord;
    // An absent sub-record is created from zeros; a present one keeps its other 56 bytes.
    uint8_t block[prodline::kFlagWorkingCopySize] = {0};
    // The probe also returns nonzero when it fails for another reason. The read must then succeed,
    // so a failed probe never leads to zeros being written over the neighbouring slots.
    if (CheckOeminfoDataIsNull(subIdx) != 0) {
        int ret =
            OeminfoReadForReuse(prodline::kFlagRecord, subIdx, prodline::kFlagBlockSize, block);
        if (ret != 0) {
            LOGE("%{public}s: reused oeminfo get error, rc = %{public}d, idx = %{public}d\n",
                 "SetMultipleOeminfoID210", ret, subIdx);
            return -1;
        }
    }
    int rc = memcpy_s(block + SlotPlace(index), prodline::kFlagSize, flag, prodline::kFlagSize);
    if (rc != 0) {
        LOGE("%{public}s: memcpy_s data fail, rc = %{public}d\n", "SetMultipleOeminfoID210", rc);
        return -1;
    }
    // Only the 64 block bytes are stored; the working copy's extra zero byte stays behind to end
    // the logged text.
    int ret = OeminfoWriteForReuse(prodline::kFlagRecord, subIdx, prodline::kFlagBlockSize, block);
    if (ret != 0) {
        LOGE("%{public}s: reused oeminfo set error, rc = %{public}d,idx = %{public}d\n",
             "SetMultipleOeminfoID210", ret, subIdx);
        return -1;
    }
    LOGI("%{public}s: set oeminfo210 result succeed! index is %{public}d; flag is:%{public}s\n",
         "SetMultipleOeminfoID210", static_cast<int32_t>(index),
         reinterpret_cast<const char *>(block + SlotPlace(index)));
    return 0;
}
