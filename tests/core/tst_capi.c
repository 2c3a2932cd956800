/* The C interface from a plain C program in a process with no Qt application
 * object, over the file reader (type 16). argv[1]: the cardkit-files tool. */
#include "vr7400api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "FAIL line %d: %s\n", __LINE__, #cond);              \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

static int writeCardFiles(const char* tool, const char* dir, char* param, size_t size) {
    char command[1024];
    snprintf(command, sizeof command, "'%s' --card tester --dir '%s'", tool, dir);
    FILE* pipe = popen(command, "r");
    if (!pipe)
        return 0;
    const int ok = fgets(param, (int)size, pipe) != NULL;
    pclose(pipe);
    param[strcspn(param, "\n")] = '\0';
    return ok;
}

int main(int argc, char** argv) {
    char dir[] = "/tmp/capi-XXXXXX";
    char param[2048];
    char buffer[4096];
    if (argc < 2 || !mkdtemp(dir) || !writeCardFiles(argv[1], dir, param, sizeof param)) {
        fprintf(stderr, "FAIL: cannot prepare the card files\n");
        return 1;
    }

    /* Nothing open yet. */
    CHECK(VR7400_ReadCard() == 1);
    CHECK(VR7400_GetDeviceStatus() == 1);
    CHECK(VR7400_GetCardInfo(0, buffer, sizeof buffer) == 1);
    CHECK(VR7400_CloseDevice() == 0);
    CHECK(VR7400_OpenDevice(5, "{}") == 8);
    CHECK(VR7400_ReadCard() == 1);

    CHECK(VR7400_OpenDevice(16, param) == 0);
    CHECK(VR7400_OpenDevice(32, NULL) == 161); /* the file reader stays current */
    CHECK(VR7400_GetDeviceStatus() == 0);
    CHECK(VR7400_ReadCard() == 0);

    /* The name (UTF-8 locale) exactly, without a terminator. */
    const char* name = "\xE5\xBC\xA0\xE7\xA4\xBA\xE4\xBE\x8B"; /* 张示例 */
    const int nameLength = (int)strlen(name);
    memset(buffer, '#', sizeof buffer);
    CHECK(VR7400_GetCardInfo(0, buffer, nameLength) == 0);
    CHECK(memcmp(buffer, name, (size_t)nameLength) == 0);
    CHECK(buffer[nameLength] == '#');
    memset(buffer, '#', sizeof buffer);
    CHECK(VR7400_GetCardInfo(0, buffer, nameLength - 1) == 63);
    CHECK(buffer[0] == '#');

    memset(buffer, 0, sizeof buffer);
    CHECK(VR7400_GetCardInfo(5, buffer, 0) == 0);
    CHECK(strlen(buffer) == 18);
    memset(buffer, 0, sizeof buffer);
    CHECK(VR7400_GetCardInfo(1, buffer, sizeof buffer) == 0);
    CHECK(strcmp(buffer, "\xE7\x94\xB7") == 0); /* 男 */
    memset(buffer, 0, sizeof buffer);
    CHECK(VR7400_GetCardInfo(11, buffer, sizeof buffer) == 0);
    CHECK(strncmp(buffer, "/9j/", 4) == 0); /* Base64 of a JPEG */

    memset(buffer, 0, sizeof buffer);
    CHECK(VR7400_GetCardInfo(10, buffer, sizeof buffer) == 0);
    CHECK(buffer[0] == '/');
    CHECK(strlen(buffer) > 11 && strcmp(buffer + strlen(buffer) - 11, "/vr7400.bmp") == 0);

    CHECK(VR7400_GetCardInfo(14, buffer, sizeof buffer) == 8);
    CHECK(VR7400_GetCardInfo(20, buffer, sizeof buffer) == 8);
    CHECK(VR7400_GetCardInfo(-1, buffer, sizeof buffer) == 8);
    CHECK(VR7400_GetCardInfo(23, buffer, sizeof buffer) == 8);
    CHECK(VR7400_GetCardInfo(21, buffer, sizeof buffer) == 0); /* empty for files */
    CHECK(VR7400_GetCardInfo(0, NULL, 0) == 8);

    /* Close destroys the reader and removes its input files. */
    CHECK(VR7400_CloseDevice() == 0);
    CHECK(VR7400_ReadCard() == 1);
    CHECK(VR7400_GetCardInfo(0, buffer, sizeof buffer) == 1);
    CHECK(VR7400_OpenDevice(16, param) == 9); /* the files are gone */
    CHECK(VR7400_ReadCard() == 1);
    rmdir(dir);

    printf(failures ? "FAIL\n" : "PASS\n");
    return failures ? 1 : 0;
}
