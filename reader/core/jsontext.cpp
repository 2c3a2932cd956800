#include "jsontext.h"

#include <QSet>

#include <vector>

namespace JsonText {

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The string that starts at the quote at `at`, its escapes decoded; `at` ends past the closing
// quote (or at the end of a text that has none).
QString readString(const QByteArray& text, int& at) {
    QString value;
    int run = ++at; // start of the bytes copied as they are
    auto flush = [&](int end) {
        if (end > run)
            value += QString::fromUtf8(text.constData() + run, end - run);
    };
    while (at < text.size()) {
        const char c = text.at(at);
        if (c == '"') {
            flush(at++);
            return value;
        }
        if (c != '\\') {
            ++at;
            continue;
        }
        flush(at);
        const char escaped = at + 1 < text.size() ? text.at(at + 1) : '\0';
        at = qMin(at + 2, text.size()); // a text may end inside an escape
        switch (escaped) {
        case 'b':
            value += QLatin1Char('\b');
            break;
        case 'f':
            value += QLatin1Char('\f');
            break;
        case 'n':
            value += QLatin1Char('\n');
            break;
        case 'r':
            value += QLatin1Char('\r');
            break;
        case 't':
            value += QLatin1Char('\t');
            break;
        case 'u': {
            int code = 0;
            for (int i = 0; i < 4 && at < text.size(); ++i, ++at) {
                const int digit = hexDigit(text.at(at));
                if (digit < 0)
                    break;
                code = code * 16 + digit;
            }
            // A surrogate half is one UTF-16 unit here as in the parser, so a pair compares equal
            // to the same character written out.
            value += QChar(ushort(code));
            break;
        }
        default:
            value += QLatin1Char(escaped); // '"', '\\', '/'; anything else the parser refuses
            break;
        }
        run = at;
    }
    flush(text.size());
    return value;
}
} // namespace

int repeatedKeyOffset(const QByteArray& utf8, QString* key) {
    struct Level {
        bool object;
        bool expectingKey;
        QSet<QString> keys;
    };
    std::vector<Level> levels;
    int at = 0;
    while (at < utf8.size()) {
        const char c = utf8.at(at);
        switch (c) {
        case '{':
        case '[':
            levels.push_back(Level{c == '{', c == '{', {}});
            ++at;
            break;
        case '}':
        case ']':
            if (!levels.empty())
                levels.pop_back();
            ++at;
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().expectingKey = true;
            ++at;
            break;
        case ':':
            if (!levels.empty())
                levels.back().expectingKey = false;
            ++at;
            break;
        case '"': {
            const int start = at;
            const QString name = readString(utf8, at);
            if (!levels.empty() && levels.back().expectingKey) {
                Level& level = levels.back();
                level.expectingKey = false;
                if (level.keys.contains(name)) {
                    if (key)
                        *key = name;
                    return start;
                }
                level.keys.insert(name);
            }
            break;
        }
        default:
            ++at;
            break;
        }
    }
    return -1;
}

QJsonDocument parse(const QByteArray& utf8, QString* error) {
    if (error)
        error->clear();
    const int offset = repeatedKeyOffset(utf8);
    if (offset >= 0) {
        // Not the key itself: callers log this for texts they must not show.
        if (error)
            *error = QStringLiteral("a key repeated at offset %1").arg(offset);
        return QJsonDocument();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError && error)
        *error =
            QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
    return document;
}

} // namespace JsonText
