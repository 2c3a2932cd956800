/* The C interface from a plain C program in a process with no Qt application
 * object, over the file reader (type 16). argv[1]: the cardkit-files tool. */
#include "vr7400api.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "FAIL line %d: %s\n", __LINE__, #cond);                                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static int writeCardFiles(const char* tool, const char* card, const char* dir, char* param,
                          size_t size) {
    char command[1024];
    snprintf(command, sizeof command, "'%s' --card %s --dir '%s'", tool, card, dir);
    FILE* pipe = popen(command, "r");
    if (!pipe)
        return 0;
    const int ok = fgets(param, (int)size, pipe) != NULL;
    pclose(pipe);
    param[strcspn(param, "\n")] = '\0';
    return ok;
}

static void* otherThreadText(void* code) {
    return (void*)VR7400_ResultText(*(const int*)code);
}

/* The messages of result codes, in the locale's encoding (UTF-8 here), before
 * and without any reader or Qt application object. */
static void resultTexts(void) {
    const char* success = VR7400_ResultText(VR7400_SAM_OK);
    CHECK(strcmp(success, "\xE6\x93\x8D\xE4\xBD\x9C\xE6\x88\x90\xE5\x8A\x9F") == 0); /* 操作成功 */
    CHECK(strcmp(VR7400_ResultText(VR7400_OK), "0") == 0);
    CHECK(strcmp(VR7400_ResultText(VR7400_ERR_LOGIN),
                 "\xE7\x99\xBB\xE5\xBD\x95\xE6\x9C\x8D\xE5\x8A"
                 "\xA1\xE5\x99\xA8\xE5\xA4\xB1\xE8\xB4\xA5") == 0); /* 登录服务器失败 */
    /* 未定义错误：%1 for codes without a message of their own. */
    const char* undefined =
        "\xE6\x9C\xAA\xE5\xAE\x9A\xE4\xB9\x89\xE9\x94\x99\xE8\xAF\xAF\xEF\xBC\x9A";
    char expected[64];
    const int codes[] = {VR7400_ERR_BUFFER_SHORT, -1, 181, -2147483647 - 1};
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        snprintf(expected, sizeof expected, "%s%d", undefined, codes[i]);
        CHECK(strcmp(VR7400_ResultText(codes[i]), expected) == 0);
    }
    /* A table code's text stays put; another code's stays until this thread asks again. */
    const char* other = VR7400_ResultText(200);
    pthread_t thread;
    int elsewhere = -7;
    void* fromThread = NULL;
    CHECK(pthread_create(&thread, NULL, otherThreadText, &elsewhere) == 0 &&
          pthread_join(thread, &fromThread) == 0);
    snprintf(expected, sizeof expected, "%s200", undefined);
    CHECK(strcmp(other, expected) == 0);
    CHECK(VR7400_ResultText(VR7400_SAM_OK) == success);
    CHECK(strcmp(success, "\xE6\x93\x8D\xE4\xBD\x9C\xE6\x88\x90\xE5\x8A\x9F") == 0);
}

/* Field `index` as a C string ("" when it cannot be fetched). */
static const char* text(int index, char* buffer, int size) {
    memset(buffer, 0, (size_t)size);
    if (VR7400_GetCardInfo(index, buffer, size - 1) != 0)
        buffer[0] = '\0';
    return buffer;
}

/* A foreigner's card and a permit: their own fields at 23 onward, nothing
 * taken from another field where the card has none. */
static void otherKinds(const char* tool, const char* dir) {
    char param[2048];
    char b[1024];
    CHECK(writeCardFiles(tool, "foreigner", dir, param, sizeof param));
    CHECK(VR7400_OpenDevice(16, param) == 0);
    CHECK(VR7400_ReadCard() == 0);
    CHECK(strcmp(text(0, b, sizeof b), "\xE6\x96\x87\xE7\xA4\xBA\xE4\xBE\x8B") == 0); /* 文示例 */
    CHECK(strcmp(text(5, b, sizeof b), "CAN310086041201") == 0);
    CHECK(strcmp(text(3, b, sizeof b), "19860412") == 0);
    CHECK(strcmp(text(4, b, sizeof b), "") == 0);
    CHECK(strcmp(text(6, b, sizeof b), "") == 0);
    CHECK(strcmp(text(13, b, sizeof b), "") == 0);
    CHECK(strcmp(text(23, b, sizeof b), "I") == 0);
    CHECK(strcmp(text(24, b, sizeof b), "EXAMPLEMAN JONATHAN FREDERICK") == 0);
    CHECK(strcmp(text(25, b, sizeof b), "CAN") == 0);
    CHECK(strcmp(text(26, b, sizeof b), "") == 0);
    CHECK(strcmp(text(28, b, sizeof b), "01") == 0);
    CHECK(strcmp(text(29, b, sizeof b), "1500") == 0);
    CHECK(VR7400_CloseDevice() == 0);

    CHECK(writeCardFiles(tool, "permit", dir, param, sizeof param));
    CHECK(VR7400_OpenDevice(16, param) == 0);
    CHECK(VR7400_ReadCard() == 0);
    CHECK(strncmp(text(5, b, sizeof b), "810000", 6) == 0 && strlen(b) == 18);
    CHECK(strcmp(text(23, b, sizeof b), "J") == 0);
    CHECK(strcmp(text(26, b, sizeof b), "H12345678") == 0);
    CHECK(strcmp(text(27, b, sizeof b), "01") == 0);
    CHECK(strcmp(text(24, b, sizeof b), "") == 0);
    CHECK(strcmp(text(13, b, sizeof b), "") == 0);
    CHECK(VR7400_CloseDevice() == 0);
}

int main(int argc, char** argv) {
    char dir[] = "/tmp/capi-XXXXXX";
    char param[2048];
    char buffer[4096];
    if (argc < 2 || !mkdtemp(dir) || !writeCardFiles(argv[1], "tester", dir, param, sizeof param)) {
        fprintf(stderr, "FAIL: cannot prepare the card files\n");
        return 1;
    }

    resultTexts();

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
    CHECK(VR7400_GetCardInfo(30, buffer, sizeof buffer) == 8);
    memset(buffer, '#', sizeof buffer);
    CHECK(VR7400_GetCardInfo(23, buffer, sizeof buffer) == 0); /* a resident card: no kind */
    CHECK(buffer[0] == '#');
    CHECK(VR7400_GetCardInfo(21, buffer, sizeof buffer) == 0); /* empty for files */
    CHECK(VR7400_GetCardInfo(0, NULL, 0) == 8);

    /* Close destroys the reader and removes its input files. */
    CHECK(VR7400_CloseDevice() == 0);
    CHECK(VR7400_ReadCard() == 1);
    CHECK(VR7400_GetCardInfo(0, buffer, sizeof buffer) == 1);
    CHECK(VR7400_OpenDevice(16, param) == 9); /* the files are gone */
    CHECK(VR7400_ReadCard() == 1);

    otherKinds(argv[1], dir);
    rmdir(dir);

    printf(failures ? "FAIL\n" : "PASS\n");
    return failures ? 1 : 0;
}
