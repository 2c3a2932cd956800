/* Reads a card through the C interface: readcard TYPE [PARAMETER] */
#include <stdio.h>
#include <stdlib.h>
#include <vr7400api.h>

int main(int argc, char** argv) {
    char name[64] = {0}, number[32] = {0};
    int type = argc > 1 ? atoi(argv[1]) : VR7400_TYPE_USB;
    int result = VR7400_OpenDevice(type, argc > 2 ? argv[2] : NULL);
    if (result == VR7400_OK && (result = VR7400_ReadCard()) == VR7400_OK) {
        /* no terminating zero: keep one spare */
        VR7400_GetCardInfo(VR7400_FIELD_NAME, name, sizeof name - 1);
        VR7400_GetCardInfo(VR7400_FIELD_CARD_NO, number, sizeof number - 1);
        printf("%s %s\n", name, number);
    } else {
        fprintf(stderr, "readcard: %d %s\n", result, VR7400_ResultText(result));
    }
    VR7400_CloseDevice();
    return result;
}
