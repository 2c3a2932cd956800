/* Reads a card through the C interface: readcard TYPE [PARAMETER] */
#include <stdio.h>
#include <stdlib.h>
#include <vr7400api.h>

int main(int argc, char** argv) {
    char name[64] = {0}, number[32] = {0};
    int type = argc > 1 ? atoi(argv[1]) : VR7400_TYPE_USB;
    int result = VR7400_OpenDevice(type, argc > 2 ? argv[2] : NULL);
    if (result == VR7400_OK && (result = VR7400_ReadCard()) == VR7400_OK) {
        /* VR7400_GetCardInfo writes no terminating zero: clear the buffer, keep one byte spare */
        VR7400_GetCardInfo(VR7400_FIELD_NAME, name, sizeof name - 1);
        VR7400_GetCardInfo(VR7400_FIELD_CARD_NO, number, sizeof number - 1);
        printf("%s %s\n", name, number);
        /* Any length: ask the size, then fetch the field with its terminating zero */
        int size = 0;
        if (VR7400_GetCardField(VR7400_FIELD_ADDRESS, NULL, 0, &size) == VR7400_OK) {
            char* address = malloc((size_t)size + 1);
            if (address &&
                VR7400_GetCardField(VR7400_FIELD_ADDRESS, address, size + 1, &size) == VR7400_OK)
                printf("%s\n", address);
            free(address);
        }
    } else {
        fprintf(stderr, "readcard: %d %s\n", result, VR7400_ResultText(result));
    }
    VR7400_CloseDevice();
    return result;
}
