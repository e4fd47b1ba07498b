#include <stdio.h>
#include <string.h>

#include <prodline.h>

/* Runs a factory step only if its signed ^MMIAUTOV1 command verifies, then reads a flag. */
int main(int argc, char **argv)
{
    const uint8_t decode[] = {0x01}; /* the command's decode bytes */
    char flag[9];                    /* a pre-test flag: 8 characters and the terminator */
    if (argc != 2 || CheckRsaValidity("^MMIAUTOV1", argv[1], (uint32_t)strlen(argv[1]), decode,
                                      sizeof decode) != 0) {
        fprintf(stderr, "command refused\n");
        return 1;
    }
    if (GetPreTestResultInfo(0, flag, sizeof flag) != 0)
        return 1;
    printf("pre-test flag: %s\n", flag);
    return 0;
}
