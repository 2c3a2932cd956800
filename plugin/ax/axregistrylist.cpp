/*
 * Builds the flat list of registry entries that describes the server, from the factory's ids and
 * classes, the DLL's path and an architecture. The registry itself is not touched here: keys are
 * relative to Software\Classes, and the caller decides what to do with the list. The type library
 * and the application id come first, then for each class its CLSID key, its two ProgIDs and its
 * two interfaces. Every entry goes through one local helper, which also records the topmost key
 * that removal may delete.
 */
#include "axregistrylist.h"

#include "axfactory.h"

#include <QMetaObject>
#include <QPair>
#include <QUuid>

namespace AxRegistry {

namespace {
// Dispatch interfaces are marshalled by the automation marshaller (PSDispatch).
constexpr const char* DispatchProxy = "{00020420-0000-0000-C000-000000000046}";

// QUuid prints its hex digits in lower case; raising them gives keys and values one spelling
// throughout the list.
QString braced(const QUuid& id) {
    return id.toString(QUuid::WithBraces).toUpper();
}
} // namespace

QList<Entry> entries(const AxFactory& factory, const QString& dllPath, Architecture architecture) {
    const QString library = braced(factory.typeLibraryId());
    const QString application = braced(factory.applicationId());
    const QString version =
        QStringLiteral("%1.%2").arg(AxFactory::VersionMajor).arg(AxFactory::VersionMinor);
    const QString module = QString::fromLatin1(factory.module());
    QList<Entry> list;
    // `owned` becomes ownedFrom, and `below` is the path under it, empty for the owned key itself.
    // An owned "CLSID\{X}" with "ProgID" below gives the key "CLSID\{X}\ProgID". Shared parents
    // such as "CLSID" must not be passed as `owned`, or removal could delete them once empty.
    auto add = [&list](const QString& owned, const QString& below, const QString& name,
                       const QString& value) {
        list << Entry{below.isEmpty() ? owned : owned + '\\' + below, name, value, owned};
    };

    const QString typeLib = QStringLiteral("TypeLib\\") + library;
    const QString libVersion = version + '\\';
    add(typeLib, version, QString(), QString::fromLatin1(factory.libraryDescription()));
    // The locale is a hexadecimal number without prefix. Version 1.0 and locale 0 for X64 would
    // give "1.0\0\win64" below the library's key.
    add(typeLib, libVersion + QString::number(AxFactory::Locale, 16) +
                           (architecture == Architecture::X64 ? QStringLiteral("\\win64")
                                                              : QStringLiteral("\\win32")),
        QString(), dllPath);
    // "0" sets none of the library flags (restricted, control, hidden).
    add(typeLib, libVersion + QStringLiteral("FLAGS"), QString(), QStringLiteral("0"));
    // The DLL's folder with its final '\\', as an installer's "[INSTALLDIR]" gives it.
    add(typeLib, libVersion + QStringLiteral("HELPDIR"), QString(),
        dllPath.left(qMax(dllPath.lastIndexOf('\\'), dllPath.lastIndexOf(']')) + 1));

    add(QStringLiteral("AppID\\") + application, QString(), QString(), module);

    for (const AxClass& axClass : factory.classes()) {
        // The class name feeds the description, both ProgIDs and the interface names, so renaming
        // a class changes what scripts must ask for.
        const QString name = QString::fromLatin1(axClass.metaObject->className());
        const QString description = name + QStringLiteral(" Class");
        const QString clsid =
            QStringLiteral("CLSID\\") + braced(AxFactory::classId(axClass.metaObject));
        const QString progId = module + '.' + name;
        // For module M, class C and major version 1, progId is "M.C" and this is "M.C.1". The
        // CurVer key below leads from the first to the second.
        const QString versionedProgId = progId + '.' + QString::number(AxFactory::VersionMajor);
        add(clsid, QString(), QString(), description);
        add(clsid, QString(), QStringLiteral("AppID"), application);
        add(clsid, QStringLiteral("InprocServer32"), QString(), dllPath);
        // Has COM create each object in a single-threaded apartment, where its calls arrive on one
        // thread.
        add(clsid, QStringLiteral("InprocServer32"), QStringLiteral("ThreadingModel"),
            QStringLiteral("Apartment"));
        add(clsid, QStringLiteral("ProgID"), QString(), versionedProgId);
        add(clsid, QStringLiteral("VersionIndependentProgID"), QString(), progId);
        add(clsid, QStringLiteral("TypeLib"), QString(), library);
        add(clsid, QStringLiteral("Version"), QString(), version);
        // Name and value are both empty, so only the key is created; its presence alone marks the
        // class as a control.
        add(clsid, QStringLiteral("Control"), QString(), QString());

        add(versionedProgId, QString(), QString(), description);
        add(versionedProgId, QStringLiteral("CLSID"), QString(),
            braced(AxFactory::classId(axClass.metaObject)));
        add(progId, QString(), QString(), description);
        add(progId, QStringLiteral("CLSID"), QString(),
            braced(AxFactory::classId(axClass.metaObject)));
        add(progId, QStringLiteral("CurVer"), QString(), versionedProgId);

        // Two dispatch interfaces for each class: class C gets "IC" and, for its events,
        // "ICEvents".
        const QList<QPair<QUuid, QString>> interfaces = {
            {AxFactory::interfaceId(axClass.metaObject), 'I' + name},
            {AxFactory::eventsId(axClass.metaObject), 'I' + name + QStringLiteral("Events")}};
        for (const auto& [id, interfaceName] : interfaces) {
            const QString key = QStringLiteral("Interface\\") + braced(id);
            add(key, QString(), QString(), interfaceName);
            add(key, QStringLiteral("ProxyStubClsid32"), QString(), QLatin1String(DispatchProxy));
            // The automation marshaller finds the interface's description through the library id
            // here and the version in the next entry.
            add(key, QStringLiteral("TypeLib"), QString(), library);
            add(key, QStringLiteral("TypeLib"), QStringLiteral("Version"), version);
        }
    }
    return list;
}

} // namespace AxRegistry
