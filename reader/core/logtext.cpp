/*
 * Copies at most `limit` UTF-16 units, escaping those that would break the line, then notes how
 * many were left out. quoted() wraps that result and so keeps the same rules.
 */
#include "logtext.h"

namespace LogText {

namespace {
bool breaksTheLine(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}
} // namespace

QString loggable(const QString& text, int limit) {
    // A negative limit keeps nothing. The limit counts input units, so escapes can make the result
    // longer: one NUL becomes the four characters \x00.
    int kept = qMax(0, qMin(limit, text.size()));
    // Never keep half a surrogate pair.
    if (kept > 0 && kept < text.size() && text.at(kept - 1).isHighSurrogate())
        --kept;
    QString result;
    result.reserve(kept + 32);
    for (int i = 0; i < kept; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!breaksTheLine(c))
            result += QChar(c);
        else if (c <= 0xff)
            result += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else
            result += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    if (kept < text.size())
        result += QStringLiteral("...(%1 more characters)").arg(text.size() - kept);
    return result;
}

QString quoted(const QString& text, int limit) {
    return text.isEmpty() ? QStringLiteral("(none)") : '"' + loggable(text, limit) + '"';
}

} // namespace LogText
