/* Reads a card through the C interface: readcard TYPE [PARAMETER] */
#include <stdio.h>
#include <stdlib.h>
#include <vr7400api.h>

int main(int argc, char** argv) {
    char name[64] = {0}, number[32] = {0};
    int result = VR7400_OpenDevice(argc > 1 ? atoi(argv[1]) : 32, argc > 2 ? argv[2] : NULL);
    if (result == 0 && (result = VR7400_ReadCard()) == 0) {
        VR7400_GetCardInfo(0, name, sizeof name - 1); /* no terminating zero: keep one spare */
        VR7400_GetCardInfo(5, number, sizeof number - 1);
        printf("%s %s\n", name, number);
    }
    VR7400_CloseDevice();
    return result;
}
