/*
 * Turns JSON text into a tree of heap nodes and answers typed look-ups on it. One cursor moves
 * through the text by recursive descent: parse_value picks a branch by the first character and
 * parse_container calls it back for each element, linking results as child and sibling lists. A
 * failure returns NULL up the whole chain, and each level releases what it had built. Look-ups
 * return pointers into the tree, so they hold only until json_free is called on it.
 */
#include "json_lite.h"

#include <stdlib.h>
#include <string.h>

// Shared by every parse step of one text. On failure p stays wherever parsing stopped, because
// nothing resumes after an error.
typedef struct {
    const char* p;
    int depth;
} Cursor;

// Bounds the recursion between parse_value and parse_container: 64 nested containers parse, a 65th
// fails the text.
enum { MAX_DEPTH = 64 };

static JsonNode* parse_value(Cursor* c);

static void skip_blanks(Cursor* c) {
    while (*c->p == ' ' || *c->p == '\t' || *c->p == '\n' || *c->p == '\r')
        ++c->p;
}

// Zero-filled memory matters here: json_free can take a half-built node, since unset key, text,
// child and next are NULL.
static JsonNode* new_node(JsonType type) {
    JsonNode* n = (JsonNode*)calloc(1, sizeof(JsonNode));
    if (n)
        n->type = type;
    return n;
}

// The closing zero also gives -1, which is what stops read_hex4 from running past the end of the
// text.
static int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

static int read_hex4(const char* p, unsigned* out) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_digit(p[i]);
        if (d < 0)
            return 0;
        v = v * 16 + (unsigned)d;
    }
    *out = v;
    return 1;
}

// Writes one to four bytes and returns the position after them. For example 0x957F becomes E9 95
// BF.
static char* put_utf8(char* out, unsigned cp) {
    if (cp < 0x80) {
        *out++ = (char)cp;
    } else if (cp < 0x800) {
        *out++ = (char)(0xC0 | (cp >> 6));
        *out++ = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = (char)(0xE0 | (cp >> 12));
        *out++ = (char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (char)(0x80 | (cp & 0x3F));
    } else {
        *out++ = (char)(0xF0 | (cp >> 18));
        *out++ = (char)(0x80 | ((cp >> 12) & 0x3F));
        *out++ = (char)(0x80 | ((cp >> 6) & 0x3F));
        *out++ = (char)(0x80 | (cp & 0x3F));
    }
    return out;
}

// Reads a string literal at the cursor (which points at the opening quote).
// The decoded text is never longer than the literal, so one allocation of the
// literal's length suffices.
static char* parse_string(Cursor* c) {
    const char* start = ++c->p;
    const char* end = start;
    // Finds the closing quote first, stepping over escaped characters so that \" does not end the
    // literal. The end[1] test keeps a final backslash from skipping the closing zero.
    while (*end && *end != '"') {
        if (*end == '\\' && end[1])
            ++end;
        ++end;
    }
    if (*end != '"')
        return NULL;
    char* text = (char*)malloc((size_t)(end - start) + 1);
    if (!text)
        return NULL;
    char* out = text;
    const char* p = start;
    while (p < end) {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        ++p;
        switch (*p) {
        case '"':
            *out++ = '"';
            break;
        case '\\':
            *out++ = '\\';
            break;
        case '/':
            *out++ = '/';
            break;
        case 'b':
            *out++ = '\b';
            break;
        case 'f':
            *out++ = '\f';
            break;
        case 'n':
            *out++ = '\n';
            break;
        case 'r':
            *out++ = '\r';
            break;
        case 't':
            *out++ = '\t';
            break;
        case 'u': {
            unsigned cp;
            // p is on the 'u', so four digits inside the literal need end - p to be at least 5.
            if (end - p < 5 || !read_hex4(p + 1, &cp)) {
                free(text);
                return NULL;
            }
            p += 4;
            if (cp >= 0xD800 && cp < 0xDC00 && end - p >= 7 && p[1] == '\\' && p[2] == 'u') {
                unsigned low;
                if (read_hex4(p + 3, &low) && low >= 0xDC00 && low < 0xE000) {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                }
            }
            out = put_utf8(out, cp);
            break;
        }
        default:
            free(text);
            return NULL;
        }
        ++p;
    }
    *out = '\0';
    c->p = end + 1;
    return text;
}

// Handles objects and arrays alike; only objects read a key and colon before each value. The
// cursor must be on the opening bracket.
static JsonNode* parse_container(Cursor* c, JsonType type) {
    char close = type == JSON_OBJECT ? '}' : ']';
    JsonNode* node = new_node(type);
    // A plain free is enough, as the node has no children yet.
    if (!node || ++c->depth > MAX_DEPTH) {
        free(node);
        return NULL;
    }
    ++c->p;
    skip_blanks(c);
    // Points at the link to fill next, so elements are appended in text order without walking the
    // list.
    JsonNode** tail = &node->child;
    if (*c->p == close) {
        ++c->p;
        --c->depth;
        return node;
    }
    for (;;) {
        char* key = NULL;
        skip_blanks(c);
        if (type == JSON_OBJECT) {
            if (*c->p != '"' || !(key = parse_string(c)))
                goto fail;
            skip_blanks(c);
            if (*c->p != ':') {
                free(key);
                goto fail;
            }
            ++c->p;
        }
        // After a comma another element must follow: in "[1,]" this call meets ']' and fails the
        // container.
        JsonNode* item = parse_value(c);
        if (!item) {
            free(key);
            goto fail;
        }
        // From here the node owns the key; on the earlier error paths it has to be freed by hand.
        item->key = key;
        *tail = item;
        tail = &item->next;
        skip_blanks(c);
        if (*c->p == ',') {
            ++c->p;
            continue;
        }
        if (*c->p == close) {
            ++c->p;
            --c->depth;
            return node;
        }
        goto fail;
    }
fail:
    // Also frees the elements linked so far.
    json_free(node);
    return NULL;
}

static JsonNode* parse_value(Cursor* c) {
    skip_blanks(c);
    switch (*c->p) {
    case '{':
        return parse_container(c, JSON_OBJECT);
    case '[':
        return parse_container(c, JSON_ARRAY);
    case '"': {
        char* text = parse_string(c);
        JsonNode* n = text ? new_node(JSON_STRING) : NULL;
        // Covers both a bad literal and a failed node allocation; free accepts NULL in the first
        // case.
        if (!n) {
            free(text);
            return NULL;
        }
        n->text = text;
        return n;
    }
    case 't':
    case 'f':
    case 'n': {
        static const struct {
            const char* word;
            JsonType type;
            int value;
        } words[] = {{"true", JSON_BOOL, 1}, {"false", JSON_BOOL, 0}, {"null", JSON_NULL, 0}};
        // Only the prefix is compared. Trailing letters, as in "nullx", are rejected by the
        // caller, which expects a comma, a closing bracket or the end.
        for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
            size_t len = strlen(words[i].word);
            if (strncmp(c->p, words[i].word, len) == 0) {
                JsonNode* n = new_node(words[i].type);
                if (n)
                    n->boolean = words[i].value;
                c->p += len;
                return n;
            }
        }
        return NULL;
    }
    default: {
        char* end;
        double v = strtod(c->p, &end);
        // Nothing converted means no value starts here, such as a stray bracket or the end of the
        // text.
        if (end == c->p)
            return NULL;
        JsonNode* n = new_node(JSON_NUMBER);
        if (n)
            n->number = v;
        c->p = end;
        return n;
    }
    }
}

JsonNode* json_parse(const char* text) {
    if (!text)
        return NULL;
    Cursor c = {text, 0};
    JsonNode* root = parse_value(&c);
    skip_blanks(&c);
    // Anything but blanks after the first value makes the whole text invalid, so the finished tree
    // is dropped.
    if (root && *c.p != '\0') {
        json_free(root);
        return NULL;
    }
    return root;
}

// Siblings are freed in the loop and only children by recursion, so stack use follows nesting, not
// list length. It frees following siblings too, so pass the root. NULL does nothing.
void json_free(JsonNode* node) {
    while (node) {
        JsonNode* next = node->next;
        json_free(node->child);
        free(node->key);
        free(node->text);
        free(node);
        node = next;
    }
}

// A NULL or non-object argument gives NULL, which lets look-ups be nested without checks between
// them.
const JsonNode* json_member(const JsonNode* object, const char* key) {
    if (!object || object->type != JSON_OBJECT)
        return NULL;
    const JsonNode* found = NULL;
    for (const JsonNode* n = object->child; n; n = n->next) {
        if (strcmp(n->key, key) == 0)
            found = n; // the last duplicate wins, as in most JSON readers
    }
    return found;
}

const char* json_string(const JsonNode* object, const char* key, const char* fallback) {
    const JsonNode* n = json_member(object, key);
    return n && n->type == JSON_STRING ? n->text : fallback;
}

// The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
int json_int(const JsonNode* object, const char* key, int fallback) {
    const JsonNode* n = json_member(object, key);
    return n && n->type == JSON_NUMBER ? (int)n->number : fallback;
}

// Only true and false count; a number such as 1 yields the fallback.
int json_bool(const JsonNode* object, const char* key, int fallback) {
    const JsonNode* n = json_member(object, key);
    return n && n->type == JSON_BOOL ? n->boolean : fallback;
}
