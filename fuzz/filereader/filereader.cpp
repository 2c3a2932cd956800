// The file reader's text file, as another program leaves it: the card's text
// block, scrambled or not, of any length. Read through the C interface with
// every field fetched, as a program does; the reader deletes its files when
// it closes. The files are written for every input into a folder in memory
// (/dev/shm where there is one), so that the disk's cost of creating and
// deleting them does not hold the run back.
//
// Input: one byte of flags, then the text file. Flag bit 0 sets "encrypt" to
// 1; bits 1-2 choose the photo file beside it: none, a BMP, a JPEG, or a file
// that is no image. The photo goes to Qt's image readers, not to code of ours,
// so it is not fuzzed (an image header alone can ask those for gigabytes).
#include "fuzzsupport.h"
#include "vr7400api.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

const int FieldIndexes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 21, 22};
constexpr int PhotoField = 11;

struct Photo {
    const char* name;
    QByteArray bytes;
};
QList<Photo> photos;

// The folder of the two files: in memory where the system offers a file system
// there, else the scratch folder.
QString filesDir() {
    static const QTemporaryDir inMemory(QStringLiteral("/dev/shm/fuzz-filereader-XXXXXX"));
    return inMemory.isValid() ? inMemory.path() : FuzzSupport::scratchDir();
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    // Small: the image readers and the JPEG writer are Qt's, and time spent there finds nothing.
    QImage portrait(8, 10, QImage::Format_RGB888);
    portrait.fill(Qt::darkCyan);
    photos = {{nullptr, QByteArray()},
              {"zp.bmp", encoded(portrait, "BMP")},
              {"zp.jpg", encoded(portrait, "JPG")},
              {"zp.bmp", QByteArray("no image")}};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input input(data, size);
    const uint8_t flags = input.byte();
    const QByteArray text = input.rest();
    const Photo& photo = photos.at((flags >> 1) & 3);

    const QDir folder(filesDir());
    const QString textPath = folder.filePath("wz.txt");
    const QString photoPath = folder.filePath(photo.name ? photo.name : "missing.bmp");
    if (!writeFile(textPath, text) || (photo.name && !writeFile(photoPath, photo.bytes)))
        return 0;
    const QJsonObject param{
        {"wzFileName", textPath}, {"zpFileName", photoPath}, {"encrypt", flags & 1}};
    const QByteArray json = QJsonDocument(param).toJson(QJsonDocument::Compact);

    FUZZ_ASSERT(VR7400_OpenDevice(16, json.constData()) == 0);
    // Bytes after the card's text block are ignored: any text file reads.
    FUZZ_ASSERT(VR7400_ReadCard() == 0);
    static char buffer[64 * 1024];
    for (int index : FieldIndexes) {
        const int fetched = VR7400_GetCardInfo(index, buffer, int(sizeof buffer));
        FUZZ_ASSERT(fetched == 0 || (index == PhotoField && fetched == 63));
    }
    FUZZ_ASSERT(VR7400_CloseDevice() == 0);
    // Closing deletes both files.
    FUZZ_ASSERT(!QFile::exists(textPath) && !QFile::exists(photoPath));
    return 0;
}
