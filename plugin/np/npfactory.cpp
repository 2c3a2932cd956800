/*
 * Turns the "MIMEType" class information of the plug-in's classes into a lookup table and one
 * joined description. The constructor builds both, splitting each text with mimeTypes(), and
 * classFor() then searches the table.
 */
#include "npfactory.h"

#include <QMetaClassInfo>
#include <QMetaObject>

namespace {
QByteArray classMimeInfo(const QMetaObject* meta) {
    const int index = meta->indexOfClassInfo("MIMEType");
    return index >= 0 ? QByteArray(meta->classInfo(index).value()) : QByteArray();
}
} // namespace

NpFactory::NpFactory(const QByteArray& name, const QByteArray& description,
                     const QList<NpClass>& classes)
    : name_(name), description_(description) {
    QList<QByteArray> entries;
    for (const NpClass& npClass : classes) {
        const QByteArray info = classMimeInfo(npClass.metaObject);
        for (const NpMimeType& mime : mimeTypes(info))
            types_ << qMakePair(mime.type.toLower(), npClass);
        if (!info.isEmpty())
            entries << info;
    }
    mimeDescription_ = entries.join(';');
}

QList<NpMimeType> NpFactory::mimeTypes(const QByteArray& classInfo) {
    QList<NpMimeType> types;
    for (const QByteArray& entry : classInfo.split(';')) {
        const QList<QByteArray> parts = entry.split(':');
        const QByteArray type = parts.value(0).trimmed();
        // An entry "a/b:x:one:two" gives type a/b, extension x and description "one:two"; fields
        // that are lacking stay empty.
        if (!type.isEmpty())
            types << NpMimeType{type, parts.value(1).trimmed(), parts.mid(2).join(':').trimmed()};
    }
    return types;
}

const NpClass* NpFactory::classFor(const QByteArray& mimeType) const {
    const QByteArray wanted = mimeType.trimmed().toLower();
    // The first match in class order wins. The pointer leads into types_, so it must not outlive
    // the factory.
    for (const auto& type : types_) {
        if (type.first == wanted)
            return &type.second;
    }
    return nullptr;
}
