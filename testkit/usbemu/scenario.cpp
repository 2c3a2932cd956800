/*
 * Parses the scenario anew on each call and keeps nothing between calls, so a changed environment
 * variable or file takes effect at the next one.
 */
#include "scenario.h"

#include <QFile>
#include <QJsonDocument>

namespace UsbEmu {

QJsonObject scenario() {
    const QByteArray value = qgetenv("CARDKIT_SCENARIO").trimmed();
    if (value.isEmpty())
        return {};
    QByteArray text = value;
    if (!value.startsWith('{')) {
        QFile file(QFile::decodeName(value));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        text = file.readAll();
    }
    // Malformed JSON also ends as an empty object.
    return QJsonDocument::fromJson(text).object();
}

QJsonObject scenarioSection(const QString& component) {
    return scenario().value(component).toObject();
}

} // namespace UsbEmu
