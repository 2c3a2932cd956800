/*
 * Parses the JSON open parameter and renders it for the log. Both functions go through
 * JsonText::parse, so both refuse a text with a repeated key; loggableOpenParam() then sends the
 * tree through the masked() overloads, which call each other down to the leaves.
 */
#include "openparam.h"
#include "readerlog.h"

#include "jsontext.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
const QString PasswordKey = QStringLiteral("userPwd");
const QString PasswordMask = QStringLiteral("******");

QString withheld(const QString& param) {
    return QStringLiteral("<%1 characters withheld>").arg(param.size());
}

QJsonValue masked(const QJsonValue& value);

QJsonObject masked(QJsonObject object) {
    // The mask replaces the whole value whatever its type, at any depth: {"a":[{"userPwd":1}]}
    // becomes {"a":[{"userPwd":"******"}]}.
    for (auto it = object.begin(); it != object.end(); ++it)
        it.value() = it.key() == PasswordKey ? QJsonValue(PasswordMask) : masked(it.value());
    return object;
}

QJsonArray masked(QJsonArray array) {
    for (auto it = array.begin(); it != array.end(); ++it)
        *it = masked(QJsonValue(*it));
    return array;
}

QJsonValue masked(const QJsonValue& value) {
    if (value.isObject())
        return masked(value.toObject());
    if (value.isArray())
        return masked(value.toArray());
    return value;
}
} // namespace

// On failure `object` keeps its old content. A top-level array still counts as parsed and gives an
// empty object.
bool parseOpenParam(const QString& param, QJsonObject* object) {
    QString error;
    const QJsonDocument doc = JsonText::parse(param.toUtf8(), &error);
    if (doc.isNull()) {
        qCWarning(readerLog).nospace().noquote()
            << "parse " << withheld(param) << " error " << error;
        return false;
    }
    *object = doc.object();
    return true;
}

QString loggableOpenParam(const QString& param) {
    // Empty text is no JSON and would otherwise be logged as withheld.
    if (param.isEmpty())
        return param;
    QString error;
    const QJsonDocument doc = JsonText::parse(param.toUtf8(), &error);
    if (doc.isNull())
        return withheld(param) + QStringLiteral(" (not JSON: ") + error + ')';
    const QJsonDocument shown =
        doc.isArray() ? QJsonDocument(masked(doc.array())) : QJsonDocument(masked(doc.object()));
    return QString::fromUtf8(shown.toJson(QJsonDocument::Compact));
}
