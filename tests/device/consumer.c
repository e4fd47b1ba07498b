/* A device application built against a device build of prodline: each call reaches one of
 * the device's platform libraries, which note it in their trace. */
#include <stdio.h>
#include <string.h>

#include <prodline.h>

int main(void)
{
    /* GetParameter("ro.hardware"), which the stub answers "qcom". */
    if (GetCurrentPlatformInfo() != 1) {
        fprintf(stderr, "consumer: GetCurrentPlatformInfo did not see qcom\n");
        return 1;
    }
    /* OeminfoGetAge and OeminfoRead of record 40. */
    uint8_t record[4] = {0};
    if (HalOeminfoRead(40, sizeof record, record) != 0 || memcmp(record, "SN01", 4) != 0) {
        fprintf(stderr, "consumer: HalOeminfoRead did not read SN01\n");
        return 1;
    }
    /* A refusal, logged through HiLogPrintDictNew. */
    if (HalOeminfoRead(40, sizeof record, NULL) != -1) {
        fprintf(stderr, "consumer: HalOeminfoRead took a null buffer\n");
        return 1;
    }
    /* The security service: the stub hands the block back, so decode bytes 01 02, then its
     * unique number a1b2c3d4, then zeros make an accepted block. */
    const char block[] = "0102a1b2c3d4000000";
    const uint8_t decode[] = {0x01, 0x02};
    if (CheckRsaValidity("^MMIAUTORUN", block, sizeof block - 1, decode, sizeof decode) != 0) {
        fprintf(stderr, "consumer: CheckRsaValidity refused the block\n");
        return 1;
    }
    puts("consumer: ok");
    return 0;
}
