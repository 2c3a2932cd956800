#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the critical lines logged while it lives, so a test can compare
// the whole list (ignoreMessage cannot tell that nothing else was logged).
class CriticalLog {
public:
    CriticalLog() {
        lines().clear();
        previous = qInstallMessageHandler(&collect);
    }
    ~CriticalLog() { qInstallMessageHandler(previous); }
    QStringList criticals() const { return lines(); }

private:
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg)
            lines() << text;
    }
    QtMessageHandler previous;
};
