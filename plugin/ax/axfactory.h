#pragma once

#include <QByteArray>
#include <QList>
#include <QUuid>

#include "scriptclass.h"

// One class a plug-in offers to ActiveX hosts: the same pair of meta-object
// and maker as for browsers. Its class information "ClassID", "InterfaceID"
// and "EventsID" name it to COM.
using AxClass = ScriptClass;

// What a plug-in declares to ActiveX hosts: the module's name, its type
// library and application identifiers and its classes. The plug-in defines
// axFactory() to return its one factory; the COM server, the registration and
// the interface definition all read it.
class AxFactory {
public:
    AxFactory(const QByteArray& module, const QUuid& typeLibraryId, const QUuid& applicationId,
              const QList<AxClass>& classes);

    // "npCardBridge": the type library is "<module>Lib", ProgIDs "<module>.<class>".
    const QByteArray& module() const { return module_; }
    QByteArray libraryName() const { return module_ + "Lib"; }
    // "npCardBridge 1.0 Type Library"
    QByteArray libraryDescription() const;
    const QUuid& typeLibraryId() const { return typeLibraryId_; }
    const QUuid& applicationId() const { return applicationId_; }
    static constexpr int VersionMajor = 1;
    static constexpr int VersionMinor = 0;
    static constexpr unsigned long Locale = 1033; // US English

    const QList<AxClass>& classes() const { return classes_; }
    // The creatable class with this class id, or null.
    const AxClass* classFor(const QUuid& classId) const;

    // From a class's class information; null when it has none.
    static QUuid classId(const QMetaObject* meta);
    static QUuid interfaceId(const QMetaObject* meta);
    static QUuid eventsId(const QMetaObject* meta);
    // Creatable unless the class information "Creatable" says "no".
    static bool creatable(const QMetaObject* meta);

private:
    QByteArray module_;
    QUuid typeLibraryId_;
    QUuid applicationId_;
    QList<AxClass> classes_;
};

// Defined once by the plug-in.
const AxFactory& axFactory();
