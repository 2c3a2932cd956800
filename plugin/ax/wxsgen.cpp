// npcardbridge-wxs x86|x64 REGISTRY.wxi KEYS.txt: writes the registration of
// npCardBridge.dll for the Windows installer from the same list that
// DllRegisterServer writes, so the two cannot differ. REGISTRY.wxi holds a
// WiX RegistryValue element for each value; KEYS.txt names the keys that hold
// no value, one a line, which the installer's Registry table creates itself
// (wixl has no element for them).
#include "axfactory.h"
#include "axregistrylist.h"

#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {
// The installed DLL, as an installer's formatted text (INSTALLDIR ends in '\').
constexpr const char* InstalledDll = "[INSTALLDIR]npCardBridge.dll";

QString xmlAttribute(const QString& text) {
    return text.toHtmlEscaped();
}

bool save(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) < 0 || !file.commit()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv) {
    const QString arch = argc == 4 ? QString::fromLatin1(argv[1]) : QString();
    if (arch != QLatin1String("x86") && arch != QLatin1String("x64")) {
        std::fprintf(stderr, "usage: %s x86|x64 REGISTRY.wxi KEYS.txt\n", argv[0]);
        return 2;
    }
    const auto architecture =
        arch == QLatin1String("x64") ? AxRegistry::Architecture::X64 : AxRegistry::Architecture::X86;
    QString wxi;
    QString keys;
    QTextStream values(&wxi);
    QTextStream bare(&keys);
    values << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<!-- Written by npcardbridge-wxs: the entries DllRegisterServer writes. -->\n"
              "<Include>\n";
    for (const AxRegistry::Entry& entry :
         AxRegistry::entries(axFactory(), QLatin1String(InstalledDll), architecture)) {
        const QString key = QStringLiteral("Software\\Classes\\") + entry.key;
        if (entry.name.isEmpty() && entry.value.isEmpty()) {
            bare << key << '\n';
            continue;
        }
        values << "  <RegistryValue Root=\"HKLM\" Key=\"" << xmlAttribute(key) << '"';
        if (!entry.name.isEmpty())
            values << " Name=\"" << xmlAttribute(entry.name) << '"';
        values << " Type=\"string\" Value=\"" << xmlAttribute(entry.value) << "\"/>\n";
    }
    values << "</Include>\n";
    values.flush();
    bare.flush();
    return save(QString::fromLocal8Bit(argv[2]), wxi.toUtf8()) &&
                   save(QString::fromLocal8Bit(argv[3]), keys.toUtf8())
               ? 0
               : 1;
}
