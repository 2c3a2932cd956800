/*
 * Reads the COM identifiers of the offered classes from the class information of their Qt
 * meta-objects, afresh at each call, and finds the class that answers to a class id.
 */
#include "axfactory.h"

#include <QMetaClassInfo>
#include <QMetaObject>

namespace {
// A missing key and a value that is no UUID both end as the null QUuid. Qt searches the base
// classes too, so a subclass without its own entry takes the inherited one.
QUuid idFromClassInfo(const QMetaObject* meta, const char* key) {
    const int index = meta->indexOfClassInfo(key);
    return index < 0 ? QUuid() : QUuid(meta->classInfo(index).value());
}
} // namespace

AxFactory::AxFactory(const QByteArray& module, const QUuid& typeLibraryId,
                     const QUuid& applicationId, const QList<AxClass>& classes)
    : module_(module), typeLibraryId_(typeLibraryId), applicationId_(applicationId),
      classes_(classes) {}

QByteArray AxFactory::libraryDescription() const {
    return module_ + ' ' + QByteArray::number(VersionMajor) + '.' +
           QByteArray::number(VersionMinor) + " Type Library";
}

const AxClass* AxFactory::classFor(const QUuid& classId) const {
    for (const AxClass& axClass : classes_) {
        // Without the null test, a null request would match a class that declares no id.
        if (!classId.isNull() && classId == AxFactory::classId(axClass.metaObject) &&
            creatable(axClass.metaObject))
            return &axClass;
    }
    return nullptr;
}

QUuid AxFactory::classId(const QMetaObject* meta) {
    return idFromClassInfo(meta, "ClassID");
}

QUuid AxFactory::interfaceId(const QMetaObject* meta) {
    return idFromClassInfo(meta, "InterfaceID");
}

QUuid AxFactory::eventsId(const QMetaObject* meta) {
    return idFromClassInfo(meta, "EventsID");
}

// The comparison ignores case, so "No" refuses as well.
bool AxFactory::creatable(const QMetaObject* meta) {
    const int index = meta->indexOfClassInfo("Creatable");
    return index < 0 || qstricmp(meta->classInfo(index).value(), "no") != 0;
}
