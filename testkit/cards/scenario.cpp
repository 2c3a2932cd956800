/*
 * Reads the scenario settings and serves the parts callers ask for. Nothing is cached: each call
 * reads the environment variable, and its file if it names one, again, so a change takes effect at
 * the next call.
 */
#include "scenario.h"

#include <QFile>
#include <QJsonDocument>

namespace CardKit {

QJsonObject scenario() {
    const QByteArray value = qgetenv(ScenarioVariable).trimmed();
    if (value.isEmpty())
        return QJsonObject();
    QByteArray text = value;
    // A leading brace marks inline JSON; anything else is taken as a path.
    if (!value.startsWith('{')) {
        QFile file(QString::fromLocal8Bit(value));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        text = file.readAll();
    }
    // Text that is not a JSON object gives an empty object, so defaults apply.
    return QJsonDocument::fromJson(text).object();
}

QJsonObject scenarioSection(const QString& component) {
    return scenario().value(component).toObject();
}

const SampleCard& scenarioCard() {
    return sampleCard(scenario().value("card").toString(QStringLiteral("tester")));
}

void recordCall(const QString& line) {
    const QString path = scenario().value("callLog").toString();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

} // namespace CardKit
