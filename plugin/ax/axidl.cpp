/*
 * Writes the interface definition as text, straight from meta-objects: no object of a class is
 * made. write() puts down the library header, then the fixed records and enumerations, then three
 * blocks for each class: dispatch interface, events interface and component class. Members and
 * their dispatch ids come from AxMembers::of, which the running object uses as well, and the
 * interface ids come from AxFactory. The pieces are joined without further checks, so each helper
 * must end its block with its own closing brace and blank line where one is wanted.
 */
#include "axidl.h"

#include "axfactory.h"
#include "axmembers.h"

#include <QMetaEnum>
#include <QMetaObject>
#include <QUuid>

namespace AxIdl {

namespace {
// Braces off, upper case: the form of uuid() attributes.
QByteArray uuidText(const QUuid& id) {
    // QUuid writes lower-case digits, hence the upper-casing.
    return id.toByteArray(QUuid::WithoutBraces).toUpper();
}

// Quotes inside the text are not escaped, so the callers pass plain names and descriptions.
QByteArray quoted(const QByteArray& text) {
    return '"' + text + '"';
}

// The records and enumerations of Qt's geometry and widget behaviour that the
// layer puts into every type library, whether a class uses them or not.
QByteArray geometryRecords() {
    return "\t/* Records and enumerations of Qt types that controls may use. */\n"
           "\ttypedef struct QRect {\n"
           "\t\tint left;\n\t\tint top;\n\t\tint right;\n\t\tint bottom;\n"
           "\t} QRect;\n\n"
           "\ttypedef struct QSize {\n"
           "\t\tint width;\n\t\tint height;\n"
           "\t} QSize;\n\n"
           "\ttypedef struct QPoint {\n"
           "\t\tint x;\n\t\tint y;\n"
           "\t} QPoint;\n\n";
}

// Writes one line per key, such as "NoFocus = 0,". Keys that share a value each get their line.
QByteArray enumeration(const char* name, const QMetaEnum& values) {
    QByteArray text = "\tenum " + QByteArray(name) + " {\n";
    for (int i = 0; i < values.keyCount(); ++i) {
        // The comma depends on a following key: with three keys, i = 0 and 1 get one and i = 2
        // does not.
        text += "\t\t" + QByteArray(values.key(i)) + " = " + QByteArray::number(values.value(i)) +
                (i + 1 < values.keyCount() ? ",\n" : "\n");
    }
    return text + "\t};\n\n";
}

QByteArray dispatchInterface(const QMetaObject* meta) {
    const QByteArray className = meta->className();
    const Script::ObjectMap map(meta);
    // Two texts are gathered because a dispinterface lists its properties before its methods,
    // while the members come in id order. A property of a later revision has an id above those of
    // the methods and still lands in the first section.
    QByteArray properties, methods;
    for (const AxMembers::Member& member : AxMembers::of(map)) {
        // The bracket stays open here: a property closes it with ", readonly]", a method with "]".
        // The first property of type QString thus starts "[id(1), readonly] BSTR".
        const QByteArray id = "[id(" + QByteArray::number(qlonglong(member.dispId)) + ")";
        if (member.kind == AxMembers::Member::Property) {
            properties += "\t\t" + id + ", readonly] " + typeName(member.type) + ' ' +
                          member.name.toLatin1() + ";\n";
            continue;
        }
        // parameterTypes and parameterNames run in parallel, one entry each per parameter, so one
        // index serves both.
        QByteArrayList parameters;
        for (int i = 0; i < member.parameterTypes.size(); ++i)
            parameters << "[in] " + typeName(member.parameterTypes.at(i)) + ' ' +
                              member.parameterNames.at(i).toLatin1();
        methods += "\t\t" + id + "] " + typeName(member.type) + ' ' + member.name.toLatin1() + '(' +
                   parameters.join(", ") + ");\n";
    }
    return "\t[\n\t\tuuid(" + uuidText(AxFactory::interfaceId(meta)) + "),\n\t\thelpstring(" +
           quoted(className + " Interface") + ")\n\t]\n\tdispinterface I" + className +
           " {\n\tproperties:\n" + properties + "\tmethods:\n" + methods + "\t};\n\n";
}

QByteArray eventsInterface(const QMetaObject* meta) {
    // The classes declare no signals: the interface has no members.
    const QByteArray className = meta->className();
    // This id is the one AxObject::FindConnectionPoint compares with; a sink finds its connection
    // point by it.
    return "\t[\n\t\tuuid(" + uuidText(AxFactory::eventsId(meta)) + "),\n\t\thelpstring(" +
           quoted(className + " Events Interface") + ")\n\t]\n\tdispinterface I" + className +
           "Events {\n\tproperties:\n\tmethods:\n\t};\n\n";
}

QByteArray componentClass(const QMetaObject* meta) {
    const QByteArray className = meta->className();
    QByteArray attributes = "\t[\n\t\tuuid(" + uuidText(AxFactory::classId(meta)) +
                            "),\n\t\tversion(" + QByteArray::number(AxFactory::VersionMajor) + '.' +
                            QByteArray::number(AxFactory::VersionMinor) + "),\n\t\thelpstring(" +
                            quoted(className + " Class") + "),\n";
    // Follows the same rule as AxFactory::classFor, so the library marks as noncreatable the
    // classes that classFor passes over.
    if (!AxFactory::creatable(meta))
        attributes += "\t\tnoncreatable,\n";
    // The names repeat those written by dispatchInterface and eventsInterface, "I<class>" and
    // "I<class>Events", and must change together with them. The "source" attribute marks the
    // interface that the object calls and the host implements.
    return attributes + "\t\taggregatable\n\t]\n\tcoclass " + className + " {\n" +
           "\t\t[default] dispinterface I" + className + ";\n" + "\t\t[default, source] " +
           "dispinterface I" + className + "Events;\n\t};\n";
}
} // namespace

// The integer types keep their width and sign: "hyper" is IDL's 64-bit integer, for qlonglong. An
// empty result means that the type has no IDL form here.
QByteArray typeName(int metaType) {
    switch (metaType) {
    case QMetaType::Void:
        return "void";
    case QMetaType::QString:
        return "BSTR";
    case QMetaType::Bool:
        return "VARIANT_BOOL";
    case QMetaType::Int:
        return "int";
    case QMetaType::UInt:
        return "unsigned int";
    case QMetaType::LongLong:
        return "hyper";
    case QMetaType::ULongLong:
        return "unsigned hyper";
    case QMetaType::Double:
        return "double";
    case QMetaType::Float:
        return "float";
    case QMetaType::QVariant:
        return "VARIANT";
    default:
        return QByteArray();
    }
}

QByteArray write(const AxFactory& factory) {
    QByteArray text = "/* Interface definition of " + factory.module() +
                      ", written from the meta-objects of its classes. */\n\n"
                      "import \"oaidl.idl\";\n\n";
    // The library is found again by its own id, while AxObject::typeInfoOf looks inside it for the
    // interface and class ids.
    text += "[\n\tuuid(" + uuidText(factory.typeLibraryId()) + "),\n\tversion(" +
            QByteArray::number(AxFactory::VersionMajor) + '.' +
            QByteArray::number(AxFactory::VersionMinor) + "),\n\tlcid(" +
            QByteArray::number(qulonglong(AxFactory::Locale)) + "),\n\thelpstring(" +
            quoted(factory.libraryDescription()) + ")\n]\n";
    // stdole2.tlb supplies IDispatch, on which a dispinterface rests, so its import stands before
    // the classes.
    text += "library " + factory.libraryName() + " {\n\timportlib(\"stdole2.tlb\");\n\n";
    text += geometryRecords();
    text += enumeration("MousePointer", QMetaEnum::fromType<Qt::CursorShape>());
    text += enumeration("FocusPolicy", QMetaEnum::fromType<Qt::FocusPolicy>());
    // The component class names both interfaces, so they are written ahead of it.
    for (const AxClass& axClass : factory.classes())
        text += dispatchInterface(axClass.metaObject) + eventsInterface(axClass.metaObject) +
                componentClass(axClass.metaObject);
    return text + "};\n";
}

} // namespace AxIdl
