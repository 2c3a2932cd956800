/* The C interface of VR7400Reader.dll from a plain Windows C program, linked
 * against the DLL by name: the sample card through the file reader (type 16)
 * and the sdtapi.dll stand-in (type 1, with the card in memory and through
 * files), every field compared with the card. Chinese Windows: the fields come
 * in code page 936 and are compared as UTF-8. Prints PASS or FAIL last. */
#include "vr7400api.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void fail(const char* what, const char* detail) {
    printf("FAIL %s: %s\n", what, detail);
    ++failures;
}

#define CHECK(what, cond)                                                                          \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fail(what, #cond);                                                                     \
    } while (0)

enum Match { Exact, Suffix, Empty };

struct Expected {
    int index;
    enum Match match;
    const char* utf8;
};

/* The sample card "tester" of testkit/cards. */
static const struct Expected CardFields[] = {
    {0, Exact, "\xE5\xBC\xA0\xE7\xA4\xBA\xE4\xBE\x8B"}, /* 张示例 */
    {1, Exact, "\xE7\x94\xB7"},                         /* 男 */
    {2, Exact, "\xE6\xB1\x89"},                         /* 汉 */
    {3, Exact, "19900307"},
    {4, Exact, /* 北京市东城区示例大街一百二十三号样本小区四号楼五单元六〇一室 */
     "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE4\xB8\x9C\xE5\x9F\x8E\xE5\x8C\xBA"
     "\xE7\xA4\xBA\xE4\xBE\x8B\xE5\xA4\xA7\xE8\xA1\x97\xE4\xB8\x80\xE7\x99\xBE"
     "\xE4\xBA\x8C\xE5\x8D\x81\xE4\xB8\x89\xE5\x8F\xB7\xE6\xA0\xB7\xE6\x9C\xAC"
     "\xE5\xB0\x8F\xE5\x8C\xBA\xE5\x9B\x9B\xE5\x8F\xB7\xE6\xA5\xBC\xE4\xBA\x94"
     "\xE5\x8D\x95\xE5\x85\x83\xE5\x85\xAD\xE3\x80\x87\xE4\xB8\x80\xE5\xAE\xA4"},
    {5, Exact, "110101199003070011"},
    {6, Exact, /* 北京市公安局东城分局 */
     "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE5\x85\xAC\xE5\xAE\x89\xE5\xB1\x80"
     "\xE4\xB8\x9C\xE5\x9F\x8E\xE5\x88\x86\xE5\xB1\x80"},
    {7, Exact, "20150301"},
    {8, Exact, "20350301"},
    {10, Suffix, "vr7400.bmp"},
    {12, Exact, "1"},
    {13, Exact, "01"},
    {21, Empty, ""}, /* these readers keep no raw photo */
    {22, Empty, ""}, /* nor fingerprint */
};

/* The stand-in's default security-module identifier. */
static const char* const StandInSamId = "21.01-20261217-0000000003-1234567890";

/* Code page 936 bytes as UTF-8, for comparing with the table. */
static int ansiToUtf8(const char* ansi, int length, char* out, int size) {
    WCHAR wide[4096];
    const int chars = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, length, wide, 4096);
    if (length > 0 && chars <= 0)
        return -1;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, chars, out, size - 1, NULL, NULL);
    if (chars > 0 && bytes <= 0)
        return -1;
    out[bytes] = '\0';
    return bytes;
}

/* Fetches field `index` as the caller of the DLL does: the buffer cleared,
 * one byte spare. Returns the byte count (the field has no zero bytes here). */
static int field(int index, char* buffer, int size) {
    memset(buffer, 0, (size_t)size);
    const int result = VR7400_GetCardInfo(index, buffer, size - 1);
    return result == 0 ? (int)strlen(buffer) : -1 - result;
}

static void checkFields(const char* reader, const char* samId) {
    char bytes[8192];
    char utf8[8192];
    char what[128];
    size_t i;
    for (i = 0; i < sizeof CardFields / sizeof CardFields[0]; ++i) {
        const struct Expected* expected = &CardFields[i];
        snprintf(what, sizeof what, "%s field %d", reader, expected->index);
        const int length = field(expected->index, bytes, sizeof bytes);
        if (length < 0) {
            fail(what, "VR7400_GetCardInfo failed");
            continue;
        }
        if (ansiToUtf8(bytes, length, utf8, sizeof utf8) < 0) {
            fail(what, "not valid in the ANSI code page");
            continue;
        }
        const size_t have = strlen(utf8), want = strlen(expected->utf8);
        int ok = 0;
        switch (expected->match) {
        case Exact:
            ok = strcmp(utf8, expected->utf8) == 0;
            break;
        case Suffix:
            ok = have > want && strcmp(utf8 + have - want, expected->utf8) == 0;
            break;
        case Empty:
            ok = have == 0;
            break;
        }
        if (!ok) {
            printf("  got \"%s\"\n", utf8);
            fail(what, "differs from the sample card");
        }
    }

    /* The photo path: absolute, in the temporary folder. */
    snprintf(what, sizeof what, "%s photo path", reader);
    char temp[MAX_PATH];
    const DWORD tempLength = GetTempPathA(MAX_PATH, temp);
    CHECK(what, field(10, bytes, sizeof bytes) == (int)tempLength + 10);
    CHECK(what, bytes[1] == ':' && (bytes[2] == '/' || bytes[2] == '\\'));
    for (char* c = bytes; *c; ++c)
        if (*c == '/')
            *c = '\\';
    CHECK(what, _strnicmp(bytes, temp, tempLength) == 0);

    /* The photo as Base64 JPEG, of a plausible size for 102 x 126 pixels. */
    snprintf(what, sizeof what, "%s photo", reader);
    const int photoLength = field(11, bytes, sizeof bytes);
    CHECK(what, photoLength > 1000 && strncmp(bytes, "/9j/", 4) == 0);

    snprintf(what, sizeof what, "%s SAM id", reader);
    CHECK(what, field(9, bytes, sizeof bytes) >= 0 && strcmp(bytes, samId) == 0);

    /* Fields past the table and a buffer one byte short. */
    snprintf(what, sizeof what, "%s limits", reader);
    CHECK(what, VR7400_GetCardInfo(14, bytes, sizeof bytes) == 8);
    CHECK(what, VR7400_GetCardInfo(30, bytes, sizeof bytes) == 8);
    CHECK(what, VR7400_GetCardInfo(5, bytes, 17) == 63);
}

/* Writes the sample card's two files with the Windows cardkit-files.exe beside
 * this program and returns the open parameter it prints. */
static int cardFiles(const char* folder, char* param, int size) {
    char command[MAX_PATH * 2 + 64];
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    *strrchr(self, '\\') = '\0';
    snprintf(command, sizeof command, "\"\"%s\\cardkit-files.exe\" --dir \"%s\"\"", self, folder);
    FILE* pipe = _popen(command, "r");
    if (!pipe)
        return 0;
    const int ok = fgets(param, size, pipe) != NULL;
    _pclose(pipe);
    param[strcspn(param, "\r\n")] = '\0';
    return ok && param[0] == '{';
}

static void readThrough(int type, const char* param, const char* samId, const char* reader) {
    char what[128];
    snprintf(what, sizeof what, "%s open", reader);
    const int opened = VR7400_OpenDevice(type, param);
    if (opened != 0) {
        printf("  open returned %d\n", opened);
        fail(what, "VR7400_OpenDevice");
        return;
    }
    snprintf(what, sizeof what, "%s read", reader);
    CHECK(what, VR7400_GetDeviceStatus() == 0);
    CHECK(what, VR7400_ReadCard() == 0);
    checkFields(reader, samId);
    snprintf(what, sizeof what, "%s close", reader);
    CHECK(what, VR7400_CloseDevice() == 0);
    CHECK(what, VR7400_ReadCard() == 1);
}

int main(void) {
    char what[] = "set-up";
    if (GetACP() != 936) {
        printf("FAIL set-up: ANSI code page %u, not 936 (run under LANG=zh_CN.UTF-8)\n", GetACP());
        return 1;
    }
    CHECK(what, VR7400_ReadCard() == VR7400_ERR_OPEN_PORT);
    CHECK(what, VR7400_OpenDevice(5, "{}") == VR7400_ERR_PARAMETER);

    /* Result texts in code page 936, like the fields. */
    char text[256];
    const char* message = VR7400_ResultText(VR7400_SAM_OK);
    CHECK("result text",
          ansiToUtf8(message, (int)strlen(message), text, sizeof text) > 0 &&
              strcmp(text, "\xE6\x93\x8D\xE4\xBD\x9C\xE6\x88\x90\xE5\x8A\x9F") == 0); /* 操作成功 */

    char folder[MAX_PATH];
    char param[2048];
    GetTempPathA(MAX_PATH, folder);
    snprintf(folder + strlen(folder), MAX_PATH - strlen(folder), "capi-%lu", GetCurrentProcessId());
    if (!CreateDirectoryA(folder, NULL) || !cardFiles(folder, param, sizeof param)) {
        printf("FAIL set-up: cannot write the card files into %s\n", folder);
        return 1;
    }
    readThrough(16, param, "", "file reader");
    CHECK("file reader close", RemoveDirectoryA(folder)); /* the reader removed its files */

    readThrough(1, "{\"port\":-1}", StandInSamId, "sdtapi reader");
    readThrough(1, "{\"port\":-1,\"saveFile\":1}", StandInSamId, "sdtapi reader (files)");

    printf(failures ? "FAIL\n" : "PASS\n");
    return failures ? 1 : 0;
}
