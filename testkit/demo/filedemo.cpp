// Reads a card through the C interface, the way an integrator's program does,
// and prints the record. Usage: file-demo TYPE PARAM PHOTO_OUT
#include "vr7400api.h"

#include <QByteArray>
#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace {
const char* const FieldNames[] = {"name",        "sex",         "nation",     "born",
                                  "address",     "card number", "issued at",  "valid from",
                                  "valid until", "SAM id",      "photo file", "photo (Base64 JPEG)",
                                  "sex code",    "nation code"};

QByteArray field(int index) {
    QByteArray buffer(64 * 1024, '\0');
    if (VR7400_GetCardInfo(index, buffer.data(), buffer.size() - 1) != 0)
        return QByteArray();
    return QByteArray(buffer.constData()); // the buffer was cleared: up to the first zero
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: file-demo TYPE PARAM PHOTO_OUT\n");
        return 2;
    }
    int result = VR7400_OpenDevice(std::atoi(argv[1]), argv[2]);
    if (result == 0)
        result = VR7400_ReadCard();
    if (result != 0) {
        std::fprintf(stderr, "read failed: %d\n", result);
        VR7400_CloseDevice();
        return 1;
    }
    for (int i = 0; i < 14; ++i) {
        const QByteArray value = field(i);
        if (i == 11)
            std::printf("%-20s %d characters\n", FieldNames[i], int(value.size()));
        else
            std::printf("%-20s %s\n", FieldNames[i], value.constData());
    }
    QFile photo(QString::fromLocal8Bit(argv[3]));
    if (photo.open(QIODevice::WriteOnly))
        photo.write(QByteArray::fromBase64(field(11)));
    std::printf("photo written to     %s\n", argv[3]);
    return VR7400_CloseDevice();
}
