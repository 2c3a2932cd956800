#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// Text from a card, a file or a service as the text output shows it: every control character
// (C0, DEL, C1, the line separators) written as \xNN or \u{NNNN}, so that no field can send
// escape sequences to the terminal or start a line of its own.
QString terminalText(const QString& text);

// What a command found, printed as aligned text or as one JSON object; the text form passes every
// value and note through terminalText.
struct ReportRow {
    QString key;      // JSON key
    QString label;    // text label
    QJsonValue value; // JSON value
    QString shown;    // text shown; empty: the value as text
};

class Report {
public:
    void add(const QString& key, const QString& label, const QJsonValue& value,
             const QString& shown = QString());
    // A line of text output only (e.g. where a file went).
    void note(const QString& line);
    void print(bool json) const;
    QJsonObject toJson() const;
    bool isEmpty() const { return rows_.isEmpty(); }

private:
    QList<ReportRow> rows_;
    QStringList notes_;
};
