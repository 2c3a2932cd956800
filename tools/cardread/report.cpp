/*
 * Gathers rows and notes, then prints them to standard output as aligned text in the order they
 * were added, or as one JSON object built from the rows alone. A key added twice keeps its last
 * value in JSON but shows as two lines of text.
 */
#include "report.h"

#include "logtext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <limits>

QString terminalText(const QString& text) {
    return LogText::loggable(text, std::numeric_limits<int>::max());
}

void Report::add(const QString& key, const QString& label, const QJsonValue& value,
                 const QString& shown) {
    rows_.append({key, label, value, shown});
}

void Report::note(const QString& line) {
    notes_.append(line);
}

void Report::print(bool json) const {
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    if (json) {
        out << QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
        return;
    }
    // The longest label sets the column: with "ICCID" (5) and "IMSI 2G record" (14), values start
    // after 16 characters.
    int width = 0;
    for (const ReportRow& row : rows_)
        width = qMax(width, row.label.size());
    for (const ReportRow& row : rows_) {
        QString shown = row.shown;
        // QJsonValue::toString() is empty for anything but a string, so numbers and booleans take
        // the way through QVariant.
        if (shown.isEmpty())
            shown = row.value.isString() ? row.value.toString() : row.value.toVariant().toString();
        out << row.label.leftJustified(width + 2) << terminalText(shown) << '\n';
    }
    for (const QString& line : notes_)
        out << terminalText(line) << '\n';
}

QJsonObject Report::toJson() const {
    QJsonObject object;
    for (const ReportRow& row : rows_)
        object.insert(row.key, row.value);
    return object;
}
