/*
 * Finds the test scenario through the CARDKIT_SCENARIO environment variable and logs calls to a
 * file that the scenario names. Loading turns the variable into UTF-8, then parses it directly
 * when it begins with "{" and otherwise treats it as a path. Reading and logging both open their
 * files through the same path conversion, so Unix paths work in either place. Nothing is kept
 * between calls.
 */
#include "scenario.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

enum { MAX_SCENARIO_FILE = 1 << 20 };

static char* wide_to_utf8(const wchar_t* wide) {
    // Length -1 makes the size include the terminating zero, so the buffer needs no extra byte.
    // The caller frees the result.
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    char* out = size > 0 ? (char*)malloc((size_t)size) : NULL;
    if (out)
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, NULL, NULL);
    return out;
}

wchar_t* scenario_wide_path(const char* utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    if (size <= 0)
        return NULL;
    // For "/tmp/a.json" size is 12 with the terminator and prefix is 2, so 14 wide characters are
    // allocated and the text lands after "Z:".
    int prefix = utf8[0] == '/' ? 2 : 0;
    wchar_t* out = (wchar_t*)malloc(sizeof(wchar_t) * (size_t)(size + prefix));
    if (!out)
        return NULL;
    if (prefix) {
        out[0] = L'Z';
        out[1] = L':';
    }
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out + prefix, size);
    return out;
}

static char* read_file(const char* utf8Path) {
    wchar_t* path = scenario_wide_path(utf8Path);
    if (!path)
        return NULL;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    free(path);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    char* text = NULL;
    DWORD size = GetFileSize(file, NULL);
    if (size != INVALID_FILE_SIZE && size <= MAX_SCENARIO_FILE) {
        text = (char*)malloc(size + 1);
        DWORD got = 0;
        if (text && ReadFile(file, text, size, &got, NULL)) {
            // ReadFile adds no terminator; ending at got rather than size keeps unread bytes out
            // of the string.
            text[got] = '\0';
        } else {
            free(text);
            text = NULL;
        }
    }
    CloseHandle(file);
    return text;
}

JsonNode* scenario_load(void) {
    // The returned size includes the terminator, so 0 means unset, while an empty value passes
    // here and ends with a NULL root.
    DWORD size = GetEnvironmentVariableW(L"CARDKIT_SCENARIO", NULL, 0);
    if (size == 0)
        return NULL;
    wchar_t* value = (wchar_t*)malloc(sizeof(wchar_t) * size);
    if (!value)
        return NULL;
    GetEnvironmentVariableW(L"CARDKIT_SCENARIO", value, size);
    char* utf8 = wide_to_utf8(value);
    free(value);
    if (!utf8)
        return NULL;
    const char* start = utf8;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n')
        ++start;
    JsonNode* root = NULL;
    if (*start == '{') {
        root = json_parse(start);
    } else if (*start) {
        char* text = read_file(start);
        if (text) {
            // A UTF-8 byte order mark is not JSON; editors on Windows add one.
            const char* json = strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
            root = json_parse(json);
            free(text);
        }
    }
    free(utf8);
    if (root && root->type != JSON_OBJECT) {
        json_free(root);
        root = NULL;
    }
    return root;
}

void scenario_record_call(const JsonNode* scenario, const char* line) {
    const char* logPath = json_string(scenario, "callLog", NULL);
    if (!logPath || !*logPath)
        return;
    wchar_t* path = scenario_wide_path(logPath);
    if (!path)
        return;
    // FILE_APPEND_DATA without FILE_WRITE_DATA puts each write at the end of the file, and
    // OPEN_ALWAYS creates a missing log.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    free(path);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line, (DWORD)strlen(line), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    CloseHandle(file);
}
