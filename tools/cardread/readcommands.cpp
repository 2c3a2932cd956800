#include "cardfields.h"
#include "commands.h"

#include "vr7400api.h"

#include <QFileInfo>
#include <QJsonValue>

namespace {
// Opens the reader type through the C interface; prints the failure.
int openReader(const Options& options) {
    const int result = VR7400_OpenDevice(options.type, options.param.toUtf8().constData());
    if (result != 0)
        printOpenFailure(options.type, result);
    return result;
}

void addField(const CardField& field, const QByteArray& bytes, Report& report) {
    if (field.binary) {
        report.add(field.key, field.label, QString::fromLatin1(bytes.toBase64()),
                   QStringLiteral("%1 bytes").arg(bytes.size()));
        return;
    }
    const QString text = QString::fromLocal8Bit(bytes);
    if (field.index == 11)
        report.add(field.key, field.label, text, QStringLiteral("%1 characters").arg(text.size()));
    else
        report.add(field.key, field.label, text);
}
} // namespace

int readCommand(const Options& options, Report& report) {
    int result = openReader(options);
    if (result != 0)
        return result;
    // The status query also fetches the security module's identifier.
    result = VR7400_GetDeviceStatus();
    if (result != 0) {
        printFailure(QStringLiteral("device status"), result);
        VR7400_CloseDevice();
        return result;
    }
    result = VR7400_ReadCard();
    if (result != 0) {
        printFailure(QStringLiteral("reading the card"), result);
        VR7400_CloseDevice();
        return result;
    }
    QString photoFile;
    for (int i = 0; i < CardFieldCount && result == 0; ++i) {
        QByteArray bytes;
        result = fetchCardField(CardFields[i].index, &bytes);
        if (result != 0) {
            printFailure(QStringLiteral("fetching field %1").arg(CardFields[i].index), result);
            break;
        }
        addField(CardFields[i], bytes, report);
        if (CardFields[i].index == 10)
            photoFile = QString::fromLocal8Bit(bytes);
    }
    VR7400_CloseDevice();
    if (result == 0) {
        report.note(QFileInfo::exists(photoFile)
                        ? QStringLiteral("photo written to %1").arg(photoFile)
                        : QStringLiteral("no photo written (the photo could not be decoded)"));
    }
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
    VR7400_CloseDevice();
    if (result != 0) {
        printFailure(QStringLiteral("device status"), result);
        return result;
    }
    report.add("status", "status", QStringLiteral("ready"));
    report.add("samId", "SAM id", QString::fromLocal8Bit(samId));
    return 0;
}
