#pragma once

#include <QList>
#include <QString>

class AxFactory;

// The one list of registry entries of an ActiveX server: what DllRegisterServer
// writes and what the Windows installer's Registry table holds (the build prints
// it with npcardbridge-wxs). Qt Core only, so that the native build can run it.
namespace AxRegistry {

struct Entry {
    QString key;   // below Software\Classes
    QString name;  // empty: the key's default value
    QString value; // REG_SZ; with an empty name too: the key alone
    // The first key of `key` that registration creates ("CLSID\{...}"): it and
    // the keys below it go when they are left empty.
    QString ownedFrom;
};

// Whose registry view the type library names: "win32" or "win64".
enum class Architecture { X86, X64 };
constexpr Architecture NativeArchitecture =
    sizeof(void*) == 8 ? Architecture::X64 : Architecture::X86;

// The entries for a server at `dllPath`, a Windows path ("C:\...\npCardBridge.dll"),
// or an installer's formatted one ("[INSTALLDIR]npCardBridge.dll").
QList<Entry> entries(const AxFactory& factory, const QString& dllPath,
                     Architecture architecture = NativeArchitecture);

} // namespace AxRegistry
