/* A small C program built against an installed prodline, as a device integrator's would be. */
#include <stdio.h>
#include <string.h>

#include <prodline.h>

int main(void)
{
    const char text[] = "12abF0";
    uint8_t bytes[3] = {0};
    char back[7] = {0};
    if (ConvertStringToBin(text, 6, bytes, 3) != 0 || ConvertBinToString(bytes, 3, back, 6) != 0)
        return 1;
    if (strcmp(back, "12abf0") != 0)
        return 1;
    printf("consumer: %s -> %02x%02x%02x -> %s\n", text, bytes[0], bytes[1], bytes[2], back);
    return 0;
}
