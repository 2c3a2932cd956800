// Stand-in for the operator's card-reading library NVCA_IDCard.dll: a simulated
// reader with the fictional card of sample_card.c, steered by the scenario
// (see scenario.h) and exporting ordinals 1 to 6 without names.
//
// Scenario keys (sub-object "nvca"; all optional):
//   "open", "close", "status", "read": {"result": int, "message": text} forces
//       that call's result and message text instead of the simulation.
//   "fields": {"<field number>": text} replaces a field's text.
//   "fieldErrors": {"<field number>": {"result": int, "message": text}} makes
//       that field fail: the code is returned, the message written, the field
//       buffer left untouched.
//   "fingerprint": hex text of the bytes field 114 writes ("" writes none).
//   "identifier": text of ordinal 6.
// Common keys: "card" ("longterm" gives the expiry "长期"), "noCard" (a read
// finds no card), "callLog" (one line per call: function name, then the
// arguments; a buffer argument appears as "zeroed" when all bytes of its
// documented size are zero on entry, "dirty" otherwise, "null" for none).
//
// Codes of the simulation: 0 success, 131001 card read, 131002 no card,
// -1 device not open, -2 no card read yet, -3 unknown field number.

#define NVCA_IDCARD_BUILD
#include "NVCA_IDCard.h"

#include "sample_card.h"
#include "scenario.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

enum { NVCA_NO_CARD = 131002, NVCA_NOT_OPEN = -1, NVCA_NOT_READ = -2, NVCA_UNKNOWN_FIELD = -3 };

static const char defaultIdentifier[] = "6A1C47B2-9F3D-4E8A-B5D0-27C4E1F8A903";

// Reader state of the simulation; the library serves one dialog thread.
static int deviceOpen;
static int cardRead;

typedef struct {
    JsonNode* root;
    const JsonNode* nvca;
} Scenario;

static Scenario load_scenario(void) {
    Scenario s;
    s.root = scenario_load();
    s.nvca = json_member(s.root, "nvca");
    return s;
}

static const char* buffer_state(const char* buffer, size_t size) {
    if (!buffer)
        return "null";
    for (size_t i = 0; i < size; ++i) {
        if (buffer[i])
            return "dirty";
    }
    return "zeroed";
}

// Writes UTF-8 text in the ANSI code page, as the library's callers expect,
// keeping within `capacity` bytes including the closing zero.
static void put_text(char* out, size_t capacity, const char* utf8) {
    if (!out || capacity == 0)
        return;
    out[0] = '\0';
    int wideSize = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    if (wideSize <= 0)
        return;
    wchar_t* wide = (wchar_t*)malloc(sizeof(wchar_t) * (size_t)wideSize);
    if (!wide)
        return;
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, wideSize);
    int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, (int)capacity, NULL, NULL);
    if (n == 0) // too long: cut rather than leave a half-written buffer unterminated
        out[capacity - 1] = '\0';
    free(wide);
}

// The scenario's forced outcome for a call, if it names one.
static int forced(const Scenario* s, const char* call, int* result, const char** message) {
    const JsonNode* f = json_member(s->nvca, call);
    if (!f || f->type != JSON_OBJECT)
        return 0;
    *result = json_int(f, "result", 0);
    *message = json_string(f, "message", "");
    return 1;
}

static int finish(Scenario* s, char* message, int result, const char* text) {
    put_text(message, NVCA_MESSAGE_SIZE, text);
    json_free(s->root);
    return result;
}

NVCA_API int NVCA_OpenDevice(int port, char* message) {
    Scenario s = load_scenario();
    char line[128];
    snprintf(line, sizeof line, "NVCA_OpenDevice %d %s", port,
             buffer_state(message, NVCA_MESSAGE_SIZE));
    scenario_record_call(s.root, line);
    int result = 0;
    const char* text = "设备打开成功";
    forced(&s, "open", &result, &text);
    deviceOpen = result == 0;
    cardRead = 0;
    return finish(&s, message, result, text);
}

NVCA_API int NVCA_CloseDevice(char* message) {
    Scenario s = load_scenario();
    char line[128];
    snprintf(line, sizeof line, "NVCA_CloseDevice %s", buffer_state(message, NVCA_MESSAGE_SIZE));
    scenario_record_call(s.root, line);
    int result = 0;
    const char* text = "设备关闭成功";
    forced(&s, "close", &result, &text);
    if (result == 0)
        deviceOpen = cardRead = 0;
    return finish(&s, message, result, text);
}

NVCA_API int NVCA_GetDeviceStatus(char* message) {
    Scenario s = load_scenario();
    char line[128];
    snprintf(line, sizeof line, "NVCA_GetDeviceStatus %s",
             buffer_state(message, NVCA_MESSAGE_SIZE));
    scenario_record_call(s.root, line);
    int result = deviceOpen ? 0 : NVCA_NOT_OPEN;
    const char* text = deviceOpen ? "设备正常" : "设备未打开";
    forced(&s, "status", &result, &text);
    return finish(&s, message, result, text);
}

NVCA_API int NVCA_ReadCard(char* message) {
    Scenario s = load_scenario();
    char line[128];
    snprintf(line, sizeof line, "NVCA_ReadCard %s", buffer_state(message, NVCA_MESSAGE_SIZE));
    scenario_record_call(s.root, line);
    int result;
    const char* text;
    if (!deviceOpen) {
        result = NVCA_NOT_OPEN;
        text = "设备未打开";
    } else if (json_bool(s.root, "noCard", 0)) {
        result = NVCA_NO_CARD;
        text = "未检测到卡片";
    } else {
        result = NVCA_CARD_READ;
        text = "读卡成功";
    }
    forced(&s, "read", &result, &text);
    cardRead = result == NVCA_CARD_READ;
    return finish(&s, message, result, text);
}

static size_t parse_hex(const char* hex, unsigned char* out, size_t capacity) {
    size_t n = 0;
    while (n < capacity && hex[0] && hex[1]) {
        unsigned byte;
        if (sscanf(hex, "%2x", &byte) != 1)
            break;
        out[n++] = (unsigned char)byte;
        hex += 2;
    }
    return n;
}

// Saves the portrait where field 10 says it is.
static void save_photo(const char* path) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* b64 = sample_photo_base64();
    size_t len = strlen(b64);
    unsigned char* bytes = (unsigned char*)malloc(len);
    if (!bytes)
        return;
    size_t n = 0;
    unsigned acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len && b64[i] != '='; ++i) {
        const char* pos = strchr(alphabet, b64[i]);
        if (!pos)
            continue;
        acc = (acc << 6) | (unsigned)(pos - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes[n++] = (unsigned char)(acc >> bits);
        }
    }
    FILE* f = fopen(path, "wb");
    if (f) {
        fwrite(bytes, 1, n, f);
        fclose(f);
    }
    free(bytes);
}

NVCA_API int NVCA_GetCardField(int field, char* text, char* message) {
    Scenario s = load_scenario();
    size_t textSize = field == 11 ? NVCA_PHOTO_SIZE : NVCA_FIELD_SIZE;
    char line[160];
    snprintf(line, sizeof line, "NVCA_GetCardField %d %s %s", field, buffer_state(text, textSize),
             buffer_state(message, NVCA_MESSAGE_SIZE));
    scenario_record_call(s.root, line);

    char key[16];
    snprintf(key, sizeof key, "%d", field);
    const JsonNode* failure = json_member(json_member(s.nvca, "fieldErrors"), key);
    if (failure) {
        return finish(&s, message, json_int(failure, "result", NVCA_UNKNOWN_FIELD),
                      json_string(failure, "message", ""));
    }
    if (!cardRead)
        return finish(&s, message, NVCA_NOT_READ, "请先读卡");

    if (field == 114) {
        unsigned char fp[SAMPLE_FINGERPRINT_SIZE];
        size_t n = SAMPLE_FINGERPRINT_SIZE;
        const char* hex = json_string(s.nvca, "fingerprint", NULL);
        if (hex)
            n = parse_hex(hex, fp, sizeof fp);
        else
            sample_fingerprint(fp);
        if (text)
            memcpy(text, fp, n);
        return finish(&s, message, 0, "读取成功");
    }

    const char* value = json_string(json_member(s.nvca, "fields"), key, NULL);
    const char* card = json_string(s.root, "card", "tester");
    char photoPath[MAX_PATH + 16];
    if (!value && field == 10) {
        DWORD n = GetTempPathA(MAX_PATH, photoPath);
        if (n > 0 && n < MAX_PATH) {
            strcat(photoPath, sample_field(card, 10));
            save_photo(photoPath);
            value = photoPath;
        }
    }
    if (!value)
        value = sample_field(card, field);
    if (!value)
        return finish(&s, message, NVCA_UNKNOWN_FIELD, "不支持的字段");
    put_text(text, textSize, value);
    return finish(&s, message, 0, "读取成功");
}

NVCA_API int NVCA_GetIdentifier(char* identifier) {
    Scenario s = load_scenario();
    char line[128];
    snprintf(line, sizeof line, "NVCA_GetIdentifier %s",
             buffer_state(identifier, NVCA_IDENTIFIER_SIZE));
    scenario_record_call(s.root, line);
    put_text(identifier, NVCA_IDENTIFIER_SIZE,
             json_string(s.nvca, "identifier", defaultIdentifier));
    json_free(s.root);
    return 0;
}
