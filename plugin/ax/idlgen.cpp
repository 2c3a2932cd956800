// npcardbridge-idl OUTPUT: writes the plug-in's interface definition, from the
// same meta-objects and code as the DLL's DumpIDL, for the build to compile
// into the type library.
#include "axfactory.h"
#include "axidl.h"

#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.idl\n", argv[0]);
        return 2;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(AxIdl::write(axFactory())) < 0 ||
        !file.commit()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    return 0;
}
