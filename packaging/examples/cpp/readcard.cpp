// Reads a card with a reader class, here the file reader: readcard PARAMETER
#include <QCoreApplication>
#include <cstdio>
#include <filereader.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    FileReader reader; // or VR7400HidReader, VR7400ReaderSdt, ...
    int result = reader.openDevice(QString::fromUtf8(argc > 1 ? argv[1] : "{}"));
    if (result == 0 && (result = reader.readCard()) == 0)
        std::printf("%s %s, photo %lld bytes of Base64 JPEG\n", qUtf8Printable(reader.getName()),
                    qUtf8Printable(reader.getCardNo()), qlonglong(reader.getPicture().size()));
    reader.closeDevice();
    return result;
}
