#include "filereader.h"
#include "openparam.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSettings>

namespace {
// Settings file beside the application; the offset must match the program
// that writes the scrambled text files.
constexpr const char* SettingsFile = "VR7400Reader.ini";
constexpr const char* OffsetKey = "FileReader/scrambleOffset";
constexpr int DefaultScrambleOffset = 0x33;
} // namespace

FileReader::FileReader(QObject* parent) : VR7400Reader(parent), textFile(nullptr), encrypt(0) {
    setReaderType(16);
}

FileReader::~FileReader() {
    delete textFile;
}

int FileReader::scrambleOffset() {
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(SettingsFile);
    bool ok = false;
    const int offset =
        QSettings(path, QSettings::IniFormat).value(OffsetKey, DefaultScrambleOffset).toInt(&ok);
    return ok ? offset & 0xFF : DefaultScrambleOffset;
}

int FileReader::openDevice(const QString& param) {
    QJsonObject object;
    if (!parseOpenParam(param, &object))
        return 8;
    zpFileName = object.value("zpFileName").toString();
    wzFileName = object.value("wzFileName").toString();
    encrypt = object.value("encrypt").toInt(0);

    if (textFile)
        return 161;

    qDebug().nospace().noquote() << "wz filename " << wzFileName;
    textFile = new QFile(wzFileName, this);
    if (!textFile->open(QIODevice::ReadOnly)) {
        qWarning().nospace().noquote() << "open wz file error " << wzFileName;
        delete textFile;
        textFile = nullptr;
        return 9;
    }
    return 0;
}

int FileReader::closeDevice() {
    if (textFile) {
        if (!textFile->remove())
            qWarning().nospace().noquote() << "rm wz file error " << textFile->fileName();
        delete textFile;
        textFile = nullptr;
    }
    if (!QFile::remove(zpFileName))
        qWarning().nospace().noquote() << "rm zp file error " << zpFileName;
    return 0;
}

int FileReader::getDeviceStatus() {
    return textFile ? 0 : 9;
}

int FileReader::readCard() {
    ClearProperties();
    if (!textFile)
        return 9;

    QImage photo(zpFileName);
    if (photo.isNull()) {
        qWarning().nospace().noquote() << "zp image is null " << zpFileName;
    } else {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!photo.save(&buffer, "JPG", 90)) {
            qCritical().nospace().noquote() << "save image to JPG error !";
            return 160;
        }
        setPicture(QString::fromLatin1(jpeg.toBase64()));
    }

    QByteArray text = textFile->readAll();
    qDebug().nospace().noquote() << " file reader encrypt " << encrypt;
    if (encrypt == 1) {
        const char offset = char(scrambleOffset());
        for (char& byte : text)
            byte = char(byte - offset);
    }
    parseTextInfo(text);
    drawCardImg(photo);
    return 0;
}
