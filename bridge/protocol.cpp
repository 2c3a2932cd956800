/*
 * Turns a page's JSON text into a request and the bridge's answers into JSON text. A message
 * passes through parse, which checks the id first, then the version, then the member and its
 * arguments, and returns at the first fault with the error to send back. Answers take the opposite
 * path: message starts the object, the caller adds its own keys, and compact writes it out.
 * fromJson and toJson convert the values on both paths and keep null and undefined apart. Nothing
 * is stored between calls.
 */
#include "protocol.h"

#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace BridgeProtocol {

namespace {
// One row of the table that fromOutcome searches by failure; kind and code go into the answer as
// they stand.
struct FailureName {
    Script::Failure failure;
    ErrorKind kind;
    const char* code;
};

// The mapping's refusals: the page's mistakes, or the bridge's own fault.
constexpr FailureName FailureNames[] = {
    {Script::Failure::UnknownMember, ErrorKind::Input, "UnknownMember"},
    {Script::Failure::WrongArgumentCount, ErrorKind::Input, "WrongArgumentCount"},
    {Script::Failure::WrongArgumentType, ErrorKind::Input, "WrongArgumentType"},
    {Script::Failure::ReadOnly, ErrorKind::Input, "ReadOnly"},
    {Script::Failure::ObjectGone, ErrorKind::Internal, "ObjectGone"},
    {Script::Failure::InvocationFailed, ErrorKind::Internal, "InvocationFailed"},
};

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Every answer starts here, so each carries the version and its type.
QJsonObject message(const char* type) {
    return QJsonObject{{"v", Version}, {"type", QLatin1String(type)}};
}

// Names and values are paired by position. A name with no value at its index yields an undefined
// value, and inserting that leaves the key out of the object.
QJsonObject stateObject(const State& state) {
    QJsonObject object;
    for (int i = 0; i < state.names.size(); ++i)
        object.insert(state.names.at(i), toJson(state.values.value(i)));
    return object;
}

// Parsed.ok keeps its default of false, so the request in it is good only for its id, which the
// error answer echoes.
Parsed refused(const QJsonValue& id, const Error& error) {
    Parsed parsed;
    parsed.request.id = id;
    parsed.error = error;
    return parsed;
}
} // namespace

Parsed parse(const QString& text) {
    QString jsonError;
    const QJsonDocument document = JsonText::parse(text.toUtf8(), &jsonError);
    return parse(document, jsonError);
}

// Both overloads end here. The order of the checks decides which error a page sees when several
// things are wrong, and every refusal after the id check can carry the page's id.
Parsed parse(const QJsonDocument& document, const QString& jsonError) {
    if (document.isNull())
        return refused(QJsonValue::Null,
                       badMessage(QStringLiteral("the message is no JSON: %1").arg(jsonError)));
    // A valid document may still be an array, such as [1], and an array has no keys to read.
    if (!document.isObject())
        return refused(QJsonValue::Null, badMessage(QStringLiteral("a request is a JSON object")));
    const QJsonObject object = document.object();

    // A missing id becomes null, so the answer always has an id to echo.
    QJsonValue id = object.value(QLatin1String("id"));
    if (id.isUndefined())
        id = QJsonValue::Null;
    // A boolean, array or object id is refused and not echoed: the answer to it carries null.
    if (!id.isNull() && !id.isDouble() && !id.isString())
        return refused(QJsonValue::Null,
                       badMessage(QStringLiteral("\"id\" must be a number or a string")));

    // The version is optional. A request without "v" is read as the current one.
    const QJsonValue version = object.value(QLatin1String("v"));
    if (!version.isUndefined() && version != QJsonValue(Version))
        return refused(id, Error{ErrorKind::Input, QStringLiteral("UnsupportedVersion"),
                                 QStringLiteral("this bridge speaks version %1 of the message "
                                                "format only")
                                     .arg(Version)});

    const QJsonValue call = object.value(QLatin1String("call"));
    const QJsonValue get = object.value(QLatin1String("get"));
    // Equal means both are missing or both are there. {} gives true == true and {"call": "A",
    // "get": "B"} gives false == false, and both are refused; exactly one key passes.
    if (call.isUndefined() == get.isUndefined())
        return refused(id, badMessage(QStringLiteral(
                               "a request names a method in \"call\" or a property in \"get\"")));
    const QJsonValue member = call.isUndefined() ? get : call;
    if (!member.isString() || member.toString().isEmpty())
        return refused(id, badMessage(QStringLiteral("\"%1\" must be a member's name")
                                          .arg(call.isUndefined() ? "get" : "call")));

    Parsed parsed;
    parsed.request.id = id;
    parsed.request.member = member.toString();
    if (call.isUndefined()) {
        parsed.request.kind = Request::Kind::Get;
    } else {
        parsed.request.kind = Request::Kind::Call;
        const QJsonValue args = object.value(QLatin1String("args"));
        if (!args.isUndefined() && !args.isArray())
            return refused(id, badMessage(QStringLiteral("\"args\" must be an array")));
        // Missing "args" converts to an empty array, so the call simply has no arguments.
        for (const QJsonValue& argument : args.toArray())
            parsed.request.arguments << fromJson(argument);
        const QJsonValue onRequest = object.value(QLatin1String("onRequest"));
        if (!onRequest.isUndefined() && !onRequest.isArray())
            return refused(id, badMessage(QStringLiteral("\"onRequest\" must be an array")));
        // An entry that is no string is not refused; it becomes an empty name.
        for (const QJsonValue& name : onRequest.toArray())
            parsed.request.onRequest << name.toString();
    }
    // Set only after the last check, so ok guarantees a non-empty member and arguments already
    // converted.
    parsed.ok = true;
    return parsed;
}

// "properties" lists every name in the state, even one whose undefined value keeps it out of
// "state".
QString hello(const QString& object, const QStringList& methods, const State& state) {
    QJsonObject answer = message("hello");
    answer.insert("object", object);
    answer.insert("methods", QJsonArray::fromStringList(methods));
    answer.insert("properties", QJsonArray::fromStringList(state.names));
    answer.insert("state", stateObject(state));
    return compact(answer);
}

QString result(const QJsonValue& id, const QVariant& value, const State* state) {
    QJsonObject answer = message("result");
    answer.insert("id", id);
    const QJsonValue json = toJson(value);
    // An invalid variant, as from a method without a result, gives no "value" key, while a null
    // result gives "value": null.
    if (!json.isUndefined())
        answer.insert("value", json);
    if (state)
        answer.insert("state", stateObject(*state));
    return compact(answer);
}

QString error(const QJsonValue& id, const Error& error) {
    QJsonObject answer = message("error");
    answer.insert("id", id);
    answer.insert("error", QJsonObject{{"kind", kindName(error.kind)},
                                       {"code", error.code},
                                       {"message", error.message}});
    return compact(answer);
}

// Looks the failure up in the table. The outcome's message is passed on unchanged in either case.
Error fromOutcome(const Script::Outcome& outcome) {
    for (const FailureName& entry : FailureNames) {
        if (entry.failure == outcome.failure)
            return Error{entry.kind, QLatin1String(entry.code), outcome.message};
    }
    // A failure without a row counts as the bridge's own fault, so the page is not told to mend
    // its request.
    return Error{ErrorKind::Internal, QStringLiteral("InvocationFailed"), outcome.message};
}

Error busy(const QString& message) {
    return Error{ErrorKind::Busy, QStringLiteral("Busy"), message};
}

Error badMessage(const QString& message) {
    return Error{ErrorKind::Input, QStringLiteral("BadMessage"), message};
}

QVariant fromJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        // A variant holding nullptr differs from an invalid one, which stands for undefined.
        // toJson relies on this to turn null back into null.
        return QVariant::fromValue(nullptr);
    case QJsonValue::Undefined:
        return QVariant();
    default:
        // Numbers arrive as doubles; the mapping takes whole ones for integers and text.
        return value.toVariant();
    }
}

QJsonValue toJson(const QVariant& value) {
    // The reverse of fromJson: the two special cases are picked out by type id before Qt's general
    // conversion sees the value.
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QJsonValue(QJsonValue::Undefined);
    case QMetaType::Nullptr:
        return QJsonValue(QJsonValue::Null);
    default:
        return QJsonValue::fromVariant(value);
    }
}

QString kindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Input:
        return QStringLiteral("input");
    case ErrorKind::Busy:
        return QStringLiteral("busy");
    case ErrorKind::Internal:
        break;
    }
    // Internal leaves the switch to end here, so the function returns a name for any value.
    // Without a default case, a compiler that checks enum switches can point out a kind added
    // later.
    return QStringLiteral("internal");
}

} // namespace BridgeProtocol
