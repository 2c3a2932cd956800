/* Tells whether this machine's wine runs programs of this build's architecture:
 * prints one line when it starts at all. */
#include <stdio.h>

int main(void) {
    printf("archprobe: running with %u-bit pointers\n", (unsigned)(sizeof(void*) * 8));
    return 0;
}
