// A small JSON reader for the scenario texts that steer this stand-in. No Qt
// exists for the Windows toolchain, so this covers what scenarios use: objects,
// arrays, strings (with escapes and \u sequences), numbers, true, false, null.
#ifndef JSON_LITE_H
#define JSON_LITE_H

typedef enum { JSON_NULL, JSON_BOOL, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT } JsonType;

typedef struct JsonNode {
    JsonType type;
    char* key;  // member name inside an object, UTF-8
    char* text; // JSON_STRING value, UTF-8
    double number;
    int boolean;
    struct JsonNode* child; // first element or member
    struct JsonNode* next;  // next sibling
} JsonNode;

// Parses a complete JSON text; returns NULL on any syntax error.
JsonNode* json_parse(const char* text);
void json_free(JsonNode* node);

// Member of an object by name, or NULL.
const JsonNode* json_member(const JsonNode* object, const char* key);
// Typed look-ups with a fallback for a missing member or another type.
const char* json_string(const JsonNode* object, const char* key, const char* fallback);
int json_int(const JsonNode* object, const char* key, int fallback);
int json_bool(const JsonNode* object, const char* key, int fallback);

#endif
