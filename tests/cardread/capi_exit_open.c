/* A host that reads a card through the C interface and ends without closing the
   reader: capi-exit-open TYPE PARAMETER. Prints "read CODE". */
#include <stdio.h>
#include <stdlib.h>
#include <vr7400api.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: capi-exit-open TYPE PARAMETER\n");
        return 2;
    }
    int result = VR7400_OpenDevice(atoi(argv[1]), argv[2]);
    if (result == VR7400_OK)
        result = VR7400_ReadCard();
    printf("read %d\n", result);
    return result == VR7400_OK ? 0 : 1;
}
