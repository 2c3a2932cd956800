#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// What a command found, printed as aligned text or as one JSON object.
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
