/*
 * Builds, from a QObject's meta-object, the list of methods and properties scripts may reach, and
 * carries out calls and reads against that list. The constructors fill the lists once through
 * collect; later lookups go by name over them and do not ask the meta-object for members again. A
 * call picks overloads by argument count, converts the arguments to the declared types and hands
 * them to invoke, which runs the slot directly. Errors come back as an Outcome with a message. The
 * object is held by a QPointer, so calls and reads test it before anything else.
 */
#include "scriptobject.h"

#include <QMetaClassInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Script {

namespace {
// Whole numbers a double holds exactly.
constexpr double ExactIntegerLimit = 9007199254740992.0; // 2^53

// Gives the class whose member counts mark where the exposed members begin. The class information
// is also found when a base class declares it. The result is null when the named class has no
// superclass, and collect then starts at index 0. A name that matches no class in the chain falls
// back to QObject.
const QMetaObject* firstExcluded(const QMetaObject* meta) {
    const int info = meta->indexOfClassInfo("ToSuperClass");
    if (info >= 0) {
        const QByteArray stop = meta->classInfo(info).value();
        for (const QMetaObject* m = meta; m; m = m->superClass()) {
            if (stop == m->className())
                return m->superClass();
        }
    }
    return &QObject::staticMetaObject;
}

// Accepts an int or a double without a fraction: 3.0 passes, while 3.5, NaN, infinity and values
// beyond 2^53 in either direction fail. On failure *number is left as it was, so callers must look
// at the result first.
bool wholeNumber(const QVariant& value, double* number) {
    if (value.userType() == QMetaType::Int) {
        *number = value.toInt();
        return true;
    }
    if (value.userType() != QMetaType::Double)
        return false;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > ExactIntegerLimit)
        return false;
    *number = d;
    return true;
}

// Used with 32-bit types, whose limits a double holds exactly. With a signed 64-bit type the
// maximum would round up to 2^63, and that value, one too large, would pass.
template <typename T> bool fitsInteger(double number) {
    return number >= double(std::numeric_limits<T>::min()) &&
           number <= double(std::numeric_limits<T>::max());
}

QString typeWord(int typeId) {
    switch (typeId) {
    case QMetaType::QString:
        return QStringLiteral("a string");
    case QMetaType::Bool:
        return QStringLiteral("a boolean");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QStringLiteral("a whole number");
    case QMetaType::Double:
    case QMetaType::Float:
        return QStringLiteral("a number");
    default:
        return QString::fromLatin1(QMetaType::typeName(typeId));
    }
}

// One unsuitable parameter or return type hides the whole method; signals are left out as well. A
// slot with default arguments appears in the meta-object once per possible argument count, and
// each of these entries is judged separately.
bool exposable(const QMetaMethod& method) {
    if (method.access() != QMetaMethod::Public)
        return false;
    if (method.methodType() != QMetaMethod::Slot && method.methodType() != QMetaMethod::Method)
        return false;
    if (method.returnType() != QMetaType::Void && !ObjectMap::isScriptType(method.returnType()))
        return false;
    // moc records a const QString& parameter as plain QString, so it passes; a non-const reference
    // keeps its own type name and does not.
    for (int i = 0; i < method.parameterCount(); ++i) {
        if (!ObjectMap::isScriptType(method.parameterType(i)))
            return false; // references and types scripts cannot make
    }
    return true;
}
} // namespace

ObjectMap::ObjectMap(QObject* object) : object_(object) {
    if (object)
        collect(object->metaObject(), object);
}

// With object_ left null, the name lists are filled but hasMethod and hasProperty answer false.
ObjectMap::ObjectMap(const QMetaObject* meta) {
    if (meta)
        collect(meta, nullptr);
}

void ObjectMap::collect(const QMetaObject* meta, const QObject* object) {
    className_ = QString::fromLatin1(meta->className());
    const QMetaObject* stop = firstExcluded(meta);
    // Meta-object indexes run from the base classes down, and the counts include inherited
    // members. If the excluded class has 5 methods and this one 9 in all, indexes 5 to 8 are
    // examined.
    const int firstMethod = stop ? stop->methodCount() : 0;
    const int firstProperty = stop ? stop->propertyCount() : 0;
    for (int i = firstMethod; i < meta->methodCount(); ++i) {
        if (exposable(meta->method(i)))
            methods_ << meta->method(i);
    }
    // A SCRIPTABLE function is asked here once; a later change in its answer does not alter the
    // list.
    for (int i = firstProperty; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Without an object, SCRIPTABLE given as a function counts as its default.
        if (property.isReadable() && property.isScriptable(object) &&
            isScriptType(property.userType()))
            properties_ << property;
    }
}

QStringList ObjectMap::methodNames() const {
    QStringList names;
    for (const QMetaMethod& method : methods_) {
        const QString name = QString::fromLatin1(method.name());
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QStringList ObjectMap::propertyNames() const {
    QStringList names;
    for (const QMetaProperty& property : properties_)
        names << QString::fromLatin1(property.name());
    return names;
}

// The QPointer turns null when the object is deleted, so a name that was found before is then no
// longer reported.
bool ObjectMap::hasMethod(const QString& name) const {
    return object_ && methodNames().contains(name);
}

bool ObjectMap::hasProperty(const QString& name) const {
    return object_ && propertyNames().contains(name);
}

Outcome ObjectMap::failed(Failure failure, const QString& message) const {
    Outcome outcome;
    outcome.failure = failure;
    outcome.message = message;
    return outcome;
}

// Overloads with the right argument count are tried in declaration order and the first whose
// arguments all convert is run; there is no search for a closer match. With f(QString) declared
// before f(int), a page calling f(5) reaches the string version with "5". Reordering slots can
// therefore change which one runs.
Outcome ObjectMap::call(const QString& name, const QVariantList& arguments) {
    if (!object_)
        return failed(Failure::ObjectGone, QStringLiteral("%1 is gone").arg(className_));
    QList<QMetaMethod> candidates;
    // Collects the distinct parameter counts of every method with this name. It stays empty only
    // when the name is unknown, which separates that failure from a wrong count.
    QList<int> counts;
    for (const QMetaMethod& method : methods_) {
        if (QString::fromLatin1(method.name()) != name)
            continue;
        if (!counts.contains(method.parameterCount()))
            counts << method.parameterCount();
        if (method.parameterCount() == arguments.size())
            candidates << method;
    }
    if (counts.isEmpty())
        return failed(Failure::UnknownMember,
                      QStringLiteral("%1 has no method %2").arg(className_, name));
    if (candidates.isEmpty()) {
        // Sorted for the message: counts 3, 1 and 2 read "takes 1, 2 or 3 arguments".
        std::sort(counts.begin(), counts.end());
        QStringList allowed;
        for (int count : counts)
            allowed << QString::number(count);
        const QString takes = allowed.size() == 1
                                  ? allowed.first()
                                  : allowed.mid(0, allowed.size() - 1).join(QStringLiteral(", ")) +
                                        QStringLiteral(" or ") + allowed.last();
        return failed(Failure::WrongArgumentCount,
                      QStringLiteral("%1.%2 takes %3 argument%4, not %5")
                          .arg(className_, name, takes,
                               takes == QLatin1String("1") ? QString() : QStringLiteral("s"))
                          .arg(arguments.size()));
    }
    // Still ok() until an overload fails, so the message describes the first one declared. The
    // final return is reached only after every candidate has failed, and there is at least one.
    Outcome firstMismatch;
    for (const QMetaMethod& method : candidates) {
        QVariantList converted;
        int bad = -1;
        for (int i = 0; i < arguments.size() && bad < 0; ++i) {
            QVariant value;
            if (convertArgument(arguments.at(i), method.parameterType(i), &value))
                converted << value;
            else
                bad = i;
        }
        if (bad < 0)
            return invoke(method, converted);
        if (firstMismatch.ok()) {
            const QString parameter = QString::fromLatin1(method.parameterNames().value(bad));
            firstMismatch = failed(
                Failure::WrongArgumentType,
                QStringLiteral("%1.%2: argument %3%4 must be %5, not %6")
                    .arg(className_, name)
                    .arg(bad + 1)
                    .arg(parameter.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(parameter),
                         typeWord(method.parameterType(bad)), describe(arguments.at(bad))));
            firstMismatch.argument = bad;
        }
    }
    return firstMismatch;
}

Outcome ObjectMap::invoke(const QMetaMethod& method, const QVariantList& arguments) {
    // QMetaMethod::invoke takes at most ten arguments, as typed pointers.
    if (arguments.size() > 10)
        return failed(Failure::InvocationFailed,
                      QStringLiteral("%1.%2 has too many parameters for scripts")
                          .arg(className_, QString::fromLatin1(method.name())));
    // The generic arguments hold bare pointers into these variants, so the list must stay alive
    // and unchanged until the call returns.
    QVariantList values = arguments; // storage the generic arguments point into
    QGenericArgument generic[10];
    for (int i = 0; i < values.size(); ++i) {
        // Each value must already have exactly the declared type, as convertArgument leaves it,
        // because the slot reads the memory behind the pointer as that type. A QVariant parameter
        // needs the address of the variant itself, not of its content.
        const int type = method.parameterType(i);
        void* data =
            type == QMetaType::QVariant ? static_cast<void*>(&values[i]) : values[i].data();
        generic[i] = QGenericArgument(QMetaType::typeName(type), data);
    }
    const int returnType = method.returnType();
    QVariant result;
    if (returnType != QMetaType::Void && returnType != QMetaType::QVariant)
        result = QVariant(returnType, nullptr);
    // For other types the slot writes into the default-constructed value that result already
    // holds.
    QGenericReturnArgument returned; // none for a void method
    if (returnType == QMetaType::QVariant)
        returned = QGenericReturnArgument("QVariant", &result);
    else if (returnType != QMetaType::Void)
        returned = QGenericReturnArgument(QMetaType::typeName(returnType), result.data());
    // A direct connection runs the slot before invoke returns, while the argument pointers are
    // valid, and fills in the result. Unused entries of the array have no type name, which ends
    // the argument list.
    const bool invoked = method.invoke(object_.data(), Qt::DirectConnection, returned, generic[0],
                                       generic[1], generic[2], generic[3], generic[4], generic[5],
                                       generic[6], generic[7], generic[8], generic[9]);
    if (!invoked)
        return failed(Failure::InvocationFailed,
                      QStringLiteral("%1.%2 could not be called")
                          .arg(className_, QString::fromLatin1(method.name())));
    Outcome outcome;
    outcome.value = result;
    return outcome;
}

Outcome ObjectMap::read(const QString& name) const {
    if (!object_)
        return failed(Failure::ObjectGone, QStringLiteral("%1 is gone").arg(className_));
    for (const QMetaProperty& property : properties_) {
        if (QString::fromLatin1(property.name()) == name) {
            Outcome outcome;
            outcome.value = property.read(object_.data());
            return outcome;
        }
    }
    return failed(Failure::UnknownMember,
                  QStringLiteral("%1 has no property %2").arg(className_, name));
}

// Once the object is gone hasProperty is false, so the answer is UnknownMember even for a listed
// property.
Outcome ObjectMap::write(const QString& name, const QVariant&) const {
    if (hasProperty(name))
        return failed(Failure::ReadOnly,
                      QStringLiteral("%1.%2 is read-only").arg(className_, name));
    return failed(Failure::UnknownMember,
                  QStringLiteral("%1 has no property %2").arg(className_, name));
}

// Decides which members are exposed. A type added here also needs a case in convertArgument, or
// methods taking it would be listed while every call to them failed.
bool ObjectMap::isScriptType(int typeId) {
    switch (typeId) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QVariant:
        return true;
    default:
        return false;
    }
}

// Undefined and null fit only a QVariant parameter, and text is not parsed: "5" is refused for an
// integer.
bool ObjectMap::convertArgument(const QVariant& value, int typeId, QVariant* converted) {
    double number = 0;
    const bool whole = wholeNumber(value, &number);
    switch (typeId) {
    case QMetaType::QVariant:
        *converted = value;
        return true;
    // Going through qint64 writes all the digits: 1234567.0 becomes "1234567", where formatting
    // the double by default would give "1.23457e+06". 1.5 is refused.
    case QMetaType::QString:
        if (value.userType() == QMetaType::QString)
            *converted = value;
        else if (whole)
            *converted = QString::number(qint64(number));
        else
            return false;
        return true;
    case QMetaType::Bool:
        if (value.userType() != QMetaType::Bool)
            return false;
        *converted = value;
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        // Tests the type rather than wholeNumber, since fractions are welcome here. The convert
        // call then stores a real float for a float parameter.
        if (value.userType() != QMetaType::Int && value.userType() != QMetaType::Double)
            return false;
        *converted = QVariant(value.toDouble());
        return converted->convert(typeId);
    case QMetaType::Int:
        if (!whole || !fitsInteger<qint32>(number))
            return false;
        *converted = QVariant(int(number));
        return true;
    // 4294967295 fits; -1 and 4294967296 do not.
    case QMetaType::UInt:
        if (!whole || !fitsInteger<quint32>(number))
            return false;
        *converted = QVariant(uint(number));
        return true;
    // No range test is needed, as wholeNumber has already limited the value to 2^53; the unsigned
    // case adds only the sign.
    case QMetaType::LongLong:
        if (!whole)
            return false;
        *converted = QVariant(qlonglong(number));
        return true;
    case QMetaType::ULongLong:
        if (!whole || number < 0)
            return false;
        *converted = QVariant(qulonglong(number));
        return true;
    default:
        return false;
    }
}

// Int and double share one word, so passing 1.5 for an integer reads "must be a whole number, not
// a number".
QString ObjectMap::describe(const QVariant& value) {
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("undefined");
    case QMetaType::Nullptr:
        return QStringLiteral("null");
    case QMetaType::Bool:
        return QStringLiteral("a boolean");
    case QMetaType::Int:
    case QMetaType::Double:
        return QStringLiteral("a number");
    case QMetaType::QString:
        return QStringLiteral("a string");
    default:
        return QStringLiteral("an object");
    }
}

} // namespace Script
