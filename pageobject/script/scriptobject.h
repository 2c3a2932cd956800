#pragma once

#include <QList>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

// The script face of one QObject, independent of any transport: its public
// slots and invokable methods become callable methods, its scriptable
// properties readable values. Every front end (browser plug-in, ActiveX,
// loopback bridge) puts its own value format on top of this one mapping.
//
// Script values travel as QVariant: undefined is an invalid QVariant, null is
// QVariant::fromValue(nullptr), then bool, int, double and QString. Arguments
// are converted to the declared parameter types by fixed rules (see
// convertArgument); nothing is written through the mapping.
namespace Script {

// Why a call or a read did not happen, sorted by what the caller can do.
enum class Failure {
    None,
    UnknownMember,      // no such method or property: the page asked for something else
    WrongArgumentCount, // the page must fix the call
    WrongArgumentType,  // the page must fix the call
    ReadOnly,           // properties are never written through scripts
    ObjectGone,         // the object was deleted (its page is closing)
    InvocationFailed,   // the meta-object refused the call
};

struct Outcome {
    Failure failure = Failure::None;
    QVariant value;    // the result; invalid for a void method
    QString message;   // one sentence for the page when failed
    int argument = -1; // WrongArgumentType: the index of the first argument that did not fit
    bool ok() const { return failure == Failure::None; }
};

class ObjectMap {
public:
    // The members exposed are those declared from the object's own class up to
    // the class named by its class information "ToSuperClass" (inclusive), or
    // up to but not including QObject when there is none.
    explicit ObjectMap(QObject* object);
    // The same members described from a class alone, for front ends that
    // declare them ahead of any object (type libraries); calls and reads then
    // fail with ObjectGone.
    explicit ObjectMap(const QMetaObject* meta);

    QObject* object() const { return object_; }
    // The class name used in messages.
    QString className() const { return className_; }

    // Names in declaration order; an overloaded method is listed once.
    QStringList methodNames() const;
    QStringList propertyNames() const;
    // The exposed members themselves, in declaration order.
    QList<QMetaMethod> methods() const { return methods_; }
    QList<QMetaProperty> properties() const { return properties_; }
    bool hasMethod(const QString& name) const;
    bool hasProperty(const QString& name) const;

    Outcome call(const QString& name, const QVariantList& arguments);
    Outcome read(const QString& name) const;
    // Always refused: ReadOnly for a property, UnknownMember otherwise.
    Outcome write(const QString& name, const QVariant& value) const;

    // Converts one script value to `typeId` (a type scripts may pass). Strings
    // take strings and whole numbers (written in decimal); integers take whole
    // numbers within range; doubles take numbers; bools take bools; QVariant
    // takes anything. False when the value does not fit.
    static bool convertArgument(const QVariant& value, int typeId, QVariant* converted);
    // "a string", "a number", "null", ... for messages.
    static QString describe(const QVariant& value);
    // Whether scripts can pass or receive values of this type.
    static bool isScriptType(int typeId);

private:
    void collect(const QMetaObject* meta, const QObject* object);
    Outcome failed(Failure failure, const QString& message) const;
    Outcome invoke(const QMetaMethod& method, const QVariantList& arguments);

    QPointer<QObject> object_;
    QString className_;
    QList<QMetaMethod> methods_;
    QList<QMetaProperty> properties_;
};

} // namespace Script
