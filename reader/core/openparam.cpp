#include "openparam.h"

#include <QDebug>
#include <QJsonDocument>

bool parseOpenParam(const QString& param, QJsonObject* object) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(param.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().nospace().noquote() << "parse " << param << " error " << error.errorString();
        return false;
    }
    *object = doc.object();
    return true;
}
