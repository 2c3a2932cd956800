#pragma once

#include "samplecards.h"
#include "vr7400reader.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

// Opens the composer and the decoding steps of the base class to the tests.
class Composer : public VR7400Reader {
public:
    using VR7400Reader::drawCardImg;
    using VR7400Reader::parseBaseInfo;
    using VR7400Reader::parsePicInfo;
    using VR7400Reader::parseTextInfo;

    explicit Composer(const QString& card = QStringLiteral("tester")) {
        parseTextInfo(CardKit::textBlock(CardKit::sampleCard(card)));
    }
};

inline QImage fromBase64Jpeg(const QString& text) {
    return QImage::fromData(QByteArray::fromBase64(text.toLatin1()), "JPEG");
}

// Open parameter of the file reader for a pair of files.
inline QString fileReaderParam(const QString& text, const QString& photo) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"wzFileName", text}, {"zpFileName", photo}, {"encrypt", 0}})
            .toJson(QJsonDocument::Compact));
}
