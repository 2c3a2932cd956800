#pragma once

#include "scenario.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

// Steers a desk-reader stand-in through the shared scenario and reads back the
// calls it received. Also gives the process a temporary folder of its own, so
// that the reader's card files never meet another test's.
class DeskScenario {
public:
    explicit DeskScenario(const QString& section)
        : section(section), logPath(work.filePath("calls.log")) {
        qputenv("TMPDIR", QFile::encodeName(work.path()));
        set({});
    }

    // The section's keys, plus common keys such as "card" or "noCard".
    void set(const QJsonObject& keys, QJsonObject common = {}) {
        common.insert(section, keys);
        common.insert("callLog", logPath);
        qputenv(CardKit::ScenarioVariable, QJsonDocument(common).toJson(QJsonDocument::Compact));
    }

    void clearCalls() { QFile::remove(logPath); }

    QStringList calls() const {
        QFile log(logPath);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // The function names of the calls, in order.
    QStringList functions() const {
        QStringList names;
        for (const QString& call : calls())
            names << call.section(' ', 0, 0);
        return names;
    }

    // The ports of the calls to `function`, in order.
    QList<int> portsOf(const QString& function) const {
        QList<int> ports;
        for (const QString& call : calls())
            if (call.section(' ', 0, 0) == function)
                ports << call.section(' ', 1, 1).toInt();
        return ports;
    }

    static QString tempFile(const QString& name) {
        return QDir::toNativeSeparators(QDir::temp().absoluteFilePath(name));
    }

private:
    QTemporaryDir work;
    QString section;
    QString logPath;
};

inline QList<int> portRange(int first, int last) {
    QList<int> ports;
    for (int port = first; port <= last; ++port)
        ports << port;
    return ports;
}
