/*
 * Carries out the one-shot read and status commands through the C interface: open, query the
 * status, fetch fields, close. Results go into the report, while failures are printed on the spot
 * and their code is returned. Once the open has succeeded, every way out closes the device first.
 * A card image given in the options goes to another function before any reader is opened.
 */
#include "cardfields.h"
#include "commands.h"
#include "failure.h"
#include "text.h"

#include "photoclaim.h"
#include "vr7400api.h"

namespace {
// Opens the reader type through the C interface; prints the failure.
int openReader(const Options& options) {
    const int result = VR7400_OpenDevice(options.type, options.param.toUtf8().constData());
    if (result != 0)
        Failure::open(options.type, result);
    return result;
}
} // namespace

int readCommand(const Options& options, Report& report) {
    if (!options.cardImage.isEmpty())
        return readWithCardImage(options, report);
    int result = openReader(options);
    if (result != 0)
        return result;
    // The status query also fetches the security module's identifier.
    result = VR7400_GetDeviceStatus();
    if (result != 0) {
        Failure::reader(Text::tr("device status"), result);
        VR7400_CloseDevice();
        return result;
    }
    QByteArray photoPath;
    // Field 10 supplies the photo's path. It has to be fetched before VR7400_ReadCard, because the
    // claim must see the name as it was before the read; with an empty path written() stays false.
    fetchCardField(10, &photoPath);
    const PhotoClaim photo(QString::fromLocal8Bit(photoPath));
    result = VR7400_ReadCard();
    if (result != 0) {
        Failure::reader(Text::tr("reading the card"), result);
        VR7400_CloseDevice();
        return result;
    }
    // Asked once, so that the fields and the closing note agree about the photo.
    const bool photoWritten = photo.written();
    // The first field that fails ends the loop, and its code also suppresses the notes below. Rows
    // added before it stay in the report.
    for (int i = 0; i < CardFieldCount && result == 0; ++i) {
        QByteArray bytes;
        result = fetchCardField(CardFields[i].index, &bytes);
        if (result != 0) {
            Failure::reader(Text::tr("fetching field %1").arg(CardFields[i].index), result);
            break;
        }
        addCardField(CardFields[i], bytes, photoWritten, report);
    }
    VR7400_CloseDevice();
    if (result == 0)
        report.note(photoFileNote(photo.path(), photoWritten));
    if (result == 0)
        warnWithoutDecoder(report);
    return result;
}

int statusCommand(const Options& options, Report& report) {
    int result = openReader(options);
    if (result != 0)
        return result;
    result = VR7400_GetDeviceStatus();
    QByteArray samId;
    if (result == 0)
        fetchCardField(9, &samId);
    // Closed before the outcome is examined, so one call serves both. `result` still holds the
    // status query's code, and the identifier was fetched while the device was open.
    VR7400_CloseDevice();
    if (result != 0) {
        Failure::reader(Text::tr("device status"), result);
        return result;
    }
    report.add("status", "status", QStringLiteral("ready"));
    report.add("samId", "SAM id", QString::fromLocal8Bit(samId));
    return 0;
}
