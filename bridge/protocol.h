#pragma once

#include "scriptobject.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>

// The bridge's message format, version 1: JSON text messages between a page
// and the bridge. The page sends
//   {"id": 7, "call": "WriteCard", "args": ["460001234567890", "13800100500"]}
//   {"id": 8, "get": "Name"}
// and the bridge answers each with the same id:
//   {"v": 1, "type": "result", "id": 7, "value": 0, "state": {...}}
//   {"v": 1, "type": "error", "id": 8, "error": {"kind": ..., "code": ..., "message": ...}}
// On connecting it sends {"v": 1, "type": "hello", "object": ..., "methods":
// [...], "properties": [...], "state": {...}}. "state" holds every property's
// value after the call; "value" is absent for a method without a result. A
// call may name properties it reads on request ("onRequest": ["CardImage"]),
// which its answer's state then leaves out.
namespace BridgeProtocol {

constexpr int Version = 1;
// Text messages above this size close the connection (WebSocket code 1009).
constexpr int MaxMessageBytes = 64 * 1024;

// What the page can do about an error: fix its request, try again later, or
// nothing (the bridge is at fault).
enum class ErrorKind { Input, Busy, Internal };

struct Error {
    ErrorKind kind = ErrorKind::Input;
    QString code;    // a name a program can test, e.g. "WrongArgumentType"
    QString message; // one sentence for the developer
};

struct Request {
    enum class Kind { Call, Get };
    Kind kind = Kind::Call;
    QJsonValue id; // echoed in the answer; null when the page sent none
    QString member;
    QVariantList arguments; // script values (see Script::ObjectMap)
    // A call's "onRequest": properties the page reads when it wants them, left
    // out of the answer's state (the card image: composed only when read).
    QStringList onRequest;
};

// One text message from the page: a request, or the error to answer it with.
// The id is read even from a request that is otherwise wrong.
struct Parsed {
    bool ok = false;
    Request request;
    Error error;
};
Parsed parse(const QString& text);
// The same for a message already parsed (null: not JSON, for the reason `jsonError`).
Parsed parse(const QJsonDocument& document, const QString& jsonError);

// A member's value and the state of every property, by name, in the order given.
struct State {
    QStringList names;
    QVariantList values;
};

QString hello(const QString& object, const QStringList& methods, const State& state);
// The answer to a call carries the state; the answer to a read does not.
QString result(const QJsonValue& id, const QVariant& value, const State* state = nullptr);
QString error(const QJsonValue& id, const Error& error);

// The error for a call or read the script mapping refused.
Error fromOutcome(const Script::Outcome& outcome);
Error busy(const QString& message);
Error badMessage(const QString& message);

// Script values and JSON: undefined has no JSON form (the key is left out).
QVariant fromJson(const QJsonValue& value);
QJsonValue toJson(const QVariant& value);

QString kindName(ErrorKind kind);

} // namespace BridgeProtocol
