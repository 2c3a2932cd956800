/*
 * Turns the text of one script step into a Step with a member name and NPVariant values, and turns
 * values back into console text. Parsing moves one cursor through the text: the member name comes
 * first, then an optional argument list or assignment, then nothing but blanks. String literals
 * are stored apart from the values and tied to them by pointer after the whole text has been
 * accepted. A failure is reported as false together with an error text.
 */
#include "script.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace NpHost {

namespace {
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    void skipBlanks() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    bool atEnd() {
        skipBlanks();
        return pos_ == text_.size();
    }
    // Consumes `c` if it comes next. Otherwise only blanks are passed, so the caller can go on to
    // try another character, as parseStep does with ( and then =.
    bool take(char c) {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Returns an empty string, without consuming anything but blanks, when a digit or a sign comes
    // next. literal() relies on this to fall through to number() for 12, -3 or .5.
    std::string identifier() {
        skipBlanks();
        const size_t start = pos_;
        if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
            return std::string();
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                       text_[pos_] == '_' || text_[pos_] == '$'))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // One literal into `value`; string contents go to `strings`.
    bool literal(NPVariant* value, std::vector<std::string>* strings, std::string* error) {
        skipBlanks();
        if (pos_ >= text_.size())
            return fail("a value is missing", error);
        if (text_[pos_] == '"') {
            std::string s;
            if (!string(&s, error))
                return false;
            // Only the type is set here. parseStep fills in pointer and length later, pairing
            // string values with `strings` by their order, so each string value needs exactly one
            // entry.
            strings->push_back(s);
            value->type = NPVariantType_String;
            return true;
        }
        const std::string word = identifier();
        if (!word.empty()) {
            if (word == "true" || word == "false") {
                value->type = NPVariantType_Bool;
                value->value.boolValue = word == "true";
            } else if (word == "null") {
                value->type = NPVariantType_Null;
            } else if (word == "undefined") {
                value->type = NPVariantType_Void;
            } else {
                return fail("unknown value " + word, error);
            }
            return true;
        }
        return number(value, error);
    }

private:
    bool fail(const std::string& text, std::string* error) {
        *error = text;
        return false;
    }
    // strtod stops at the first character that is no part of a number, and the cursor advances by
    // what it consumed. 5 and 5.0 both become int32 5, while 1.5 and 2147483648 stay doubles.
    bool number(NPVariant* value, std::string* error) {
        const char* start = text_.c_str() + pos_;
        char* end = nullptr;
        const double d = std::strtod(start, &end);
        if (end == start)
            return fail("cannot read a value at: " + text_.substr(pos_), error);
        pos_ += size_t(end - start);
        // As a JavaScript engine passes numbers: small whole ones as int32.
        if (std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0) {
            value->type = NPVariantType_Int32;
            value->value.intValue = int32_t(d);
        } else {
            value->type = NPVariantType_Double;
            value->value.doubleValue = d;
        }
        return true;
    }
    // Expects the cursor on the opening quote and leaves it behind the closing one. An escaped
    // quote is consumed together with its backslash, so it does not end the loop.
    bool string(std::string* out, std::string* error) {
        ++pos_; // opening quote
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            // A backslash at the very end of the text leaves the loop, and the check below then
            // reports an unterminated string.
            if (pos_ >= text_.size())
                break;
            c = text_[pos_++];
            switch (c) {
            case 'n':
                out->push_back('\n');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'u': {
                if (pos_ + 4 > text_.size())
                    return fail("short \\u escape", error);
                const unsigned code =
                    unsigned(std::strtoul(text_.substr(pos_, 4).c_str(), nullptr, 16));
                pos_ += 4;
                appendUtf8(code, out);
                break;
            }
            default:
                out->push_back(c);
            }
        }
        if (pos_ >= text_.size())
            return fail("unterminated string", error);
        ++pos_; // closing quote
        return true;
    }
    // Writes one to three bytes by the size of the code: 0xE9 gives C3 A9, and 0x4E2D gives E4 B8
    // AD.
    static void appendUtf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            out->push_back(char(code));
        } else if (code < 0x800) {
            out->push_back(char(0xC0 | (code >> 6)));
            out->push_back(char(0x80 | (code & 0x3F)));
        } else {
            out->push_back(char(0xE0 | (code >> 12)));
            out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // A reference, not a copy: the string given to the constructor must outlive the parser.
    const std::string& text_;
    size_t pos_ = 0;
};
} // namespace

// Resets the step first, so nothing from an earlier parse remains. The kind stays Read when
// neither ( nor = follows the name. After a failure the step may be partly filled.
bool parseStep(const std::string& text, Step* step, std::string* error) {
    *step = Step();
    if (text == "Object.keys") {
        step->kind = Step::Keys;
        return true;
    }
    Parser parser(text);
    step->member = parser.identifier();
    if (step->member.empty()) {
        *error = "a step starts with a member name: " + text;
        return false;
    }
    if (parser.take('(')) {
        step->kind = Step::Call;
        // Trying ) first allows an empty argument list. After a comma a literal is required, so
        // f(1,) fails in literal().
        if (!parser.take(')')) {
            do {
                NPVariant value{};
                if (!parser.literal(&value, &step->strings, error))
                    return false;
                step->values.push_back(value);
            } while (parser.take(','));
            if (!parser.take(')')) {
                *error = "expected ) in: " + text;
                return false;
            }
        }
    } else if (parser.take('=')) {
        step->kind = Step::Write;
        NPVariant value{};
        if (!parser.literal(&value, &step->strings, error))
            return false;
        step->values.push_back(value);
    }
    if (!parser.atEnd()) {
        *error = "unexpected text in: " + text;
        return false;
    }
    // Point the string values at their text, now that `strings` no longer moves.
    size_t next = 0;
    // `next` advances on string values alone: for ("a", 1, "b"), values 0 and 2 take strings 0 and
    // 1. The pointers lead into this very Step, so a copy of it would still point at the
    // original's strings.
    for (NPVariant& value : step->values) {
        if (value.type == NPVariantType_String) {
            const std::string& s = step->strings[next++];
            value.value.stringValue.UTF8Characters = s.data();
            value.value.stringValue.UTF8Length = uint32_t(s.size());
        }
    }
    return true;
}

std::string quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    return out + "\"";
}

std::string render(const NPVariant& value) {
    switch (value.type) {
    case NPVariantType_Void:
        return "undefined";
    case NPVariantType_Null:
        return "null";
    case NPVariantType_Bool:
        return value.value.boolValue ? "true" : "false";
    case NPVariantType_Int32:
        return std::to_string(value.value.intValue);
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // at most 24 characters. It adds no terminating zero, hence the end pointer.
    case NPVariantType_Double: {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value.value.doubleValue).ptr;
        return std::string(text, end);
    }
    case NPVariantType_String:
        return quote(std::string(value.value.stringValue.UTF8Characters,
                                 value.value.stringValue.UTF8Length));
    case NPVariantType_Object:
        return "[object]";
    }
    return "?";
}

} // namespace NpHost
