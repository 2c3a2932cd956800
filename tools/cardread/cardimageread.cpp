/*
 * Carries out a read that also composes a picture of the card. readWithCardImage builds a reader
 * object for the chosen type, sets it up before opening, reads the card into the report, closes
 * the device and then writes the picture to the user's file. A step that fails is recorded with
 * Failure and its code returned at once, so the caller only has to test for non-zero.
 */
#include "cardfields.h"
#include "commands.h"
#include "failure.h"
#include "vr7400api.h"

#include "filereader.h"
#include "jsontext.h"
#include "imagefile.h"
#include "photoclaim.h"
#include "photofile.h"
#include "sharedidcardreader.h"
#include "vr7400hidreader.h"
#include "vr7400readerrouton.h"
#include "vr7400readersdt.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

namespace {
// JPEG quality of the card image; composing is on whenever it is above 0.
constexpr int CardImageQuality = 90;

// The reader kinds of the C interface, constructed the same way.
std::unique_ptr<VR7400Reader> newReader(int type, const QString& param) {
    switch (type) {
    case 1:
        return std::make_unique<VR7400ReaderSdt>();
    case 2:
        // toInt(1) gives 1 when continueRead is absent or not a number, so the parameter may leave
        // it out.
        return std::make_unique<VR7400ReaderRouton>(
            JsonText::parse(param.toUtf8()).object().value("continueRead").toInt(1));
    case 16:
        return std::make_unique<FileReader>();
    case 32:
        return std::make_unique<VR7400HidReader>();
    case 64:
        return std::make_unique<SharedIdCardReader>();
    default:
        return nullptr;
    }
}

// Hands the result through unchanged and records it under the step's name when it is not 0, so a
// call can be wrapped and tested in one go.
int checked(const QString& what, int result) {
    if (result != 0)
        Failure::reader(what, result);
    return result;
}

// The report is touched only after the status check and the read have both succeeded, so a failure
// leaves it as it was.
int readInto(VR7400Reader& reader, Report& report) {
    int result = checked(QStringLiteral("device status"), reader.getDeviceStatus());
    if (result != 0)
        return result;
    // As the C interface does: an earlier read's photo must not pass for this card's.
    const PhotoClaim photo(reader.getSaveBmpFilePath());
    result = checked(QStringLiteral("reading the card"), reader.readCard());
    if (result != 0)
        return result;
    // Asked once, after the read, so that the fields and the note below judge the photo alike.
    const bool photoWritten = photo.written();
    for (int i = 0; i < CardFieldCount; ++i)
        addCardField(CardFields[i], readerField(reader, CardFields[i].index), photoWritten, report);
    report.note(photoFileNote(photo.path(), photoWritten));
    warnWithoutDecoder(report);
    return 0;
}

// The picture arrives as Base64 text. Empty text counts as a picture that was not composed and
// fails before anything at the path is touched.
int writeCardImage(const QString& base64, const QString& path, Report& report) {
    if (base64.isEmpty()) {
        Failure::reader(QStringLiteral("composing the card image"), VR7400_ERR_CARD_IMAGE);
        return VR7400_ERR_CARD_IMAGE;
    }
    QString error;
    if (!ImageFile::write(path, QByteArray::fromBase64(base64.toLatin1()), &error)) {
        Failure::file(QStringLiteral("writing %1").arg(path), error, VR7400_ERR_FILE);
        return VR7400_ERR_FILE;
    }
    report.note(QStringLiteral("card image written to %1").arg(QFileInfo(path).absoluteFilePath()));
    return 0;
}
} // namespace

int readWithCardImage(const Options& options, Report& report) {
    const std::unique_ptr<VR7400Reader> reader = newReader(options.type, options.param);
    if (!reader) {
        Failure::reader(QStringLiteral("card image from reader type %1").arg(options.type),
                        VR7400_ERR_UNSUPPORTED);
        return VR7400_ERR_UNSUPPORTED;
    }
    reader->setSaveBmpFilePath(PhotoFile::temporaryPath());
    reader->setDrawCardImgQuality(CardImageQuality);
    reader->setWatermarkFile(options.watermark);

    int result = reader->openDevice(options.param);
    if (result != 0) {
        Failure::open(options.type, result);
        return result;
    }
    result = readInto(*reader, report);
    // Closed before the result is looked at, so that a failed read closes the device too.
    reader->closeDevice();
    if (result != 0)
        return result;
    // A picture that cannot be written fails the whole command: the report is filled by now, but
    // finish() in main.cpp then prints the failure in its place.
    return writeCardImage(reader->getCardImg(), options.cardImage, report);
}
