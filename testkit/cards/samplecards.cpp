#include "samplecards.h"

#include "wltencoder.h"

#include <QFile>
#include <QPainter>
#include <QtEndian>

namespace CardKit {

namespace {
SampleCard makeCard(SampleCard card) {
    card.cardNo += cardNoCheckDigit(card.cardNo);
    return card;
}

// Field widths of the text block, in characters, in block order.
struct Field {
    QString SampleCard::*member;
    int width;
};
const Field Fields[] = {
    {&SampleCard::name, 15},     {&SampleCard::sex, 1},          {&SampleCard::nation, 2},
    {&SampleCard::born, 8},      {&SampleCard::address, 35},     {&SampleCard::cardNo, 18},
    {&SampleCard::issuedAt, 15}, {&SampleCard::effectedDate, 8}, {&SampleCard::expiredDate, 8},
};
constexpr int TextBlockChars = 128;

} // namespace

QByteArray withLengths(const QList<QByteArray>& blocks) {
    QByteArray message;
    for (const QByteArray& block : blocks) {
        char length[2];
        qToBigEndian<quint16>(quint16(block.size()), length);
        message.append(length, 2);
    }
    for (const QByteArray& block : blocks)
        message.append(block);
    return message;
}

const QList<SampleCard>& sampleCards() {
    static const QList<SampleCard> cards = {
        makeCard({"tester", "张示例", "1", "01", "19900307",
                  "北京市东城区示例大街一百二十三号样本小区四号楼五单元六〇一室",
                  "11010119900307001", "北京市公安局东城分局", "20150301", "20350301"}),
        makeCard({"longterm", "王样", "2", "03", "19580515", "上海市黄浦区测试路8号",
                  "31010119580515002", "上海市公安局黄浦分局", "20080515", "长期      "}),
    };
    return cards;
}

const SampleCard& sampleCard(const QString& id) {
    for (const SampleCard& card : sampleCards()) {
        if (card.id == id)
            return card;
    }
    return sampleCards().first();
}

QChar cardNoCheckDigit(const QString& first17) {
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17 && i < first17.size(); ++i)
        sum += first17.at(i).digitValue() * weights[i];
    return QLatin1Char("10X98765432"[sum % 11]);
}

QByteArray textBlock(const SampleCard& card) {
    QString text;
    for (const Field& field : Fields)
        text += (card.*field.member).leftJustified(field.width, QLatin1Char(' '), true);
    text = text.leftJustified(TextBlockChars, QLatin1Char(' '));
    QByteArray block;
    for (const QChar c : text)
        block.append(char(c.cell())).append(char(c.row()));
    return block;
}

QImage portrait(const SampleCard& card) {
    // Shapes only: painting text needs a GUI application object.
    const bool second = card.id != sampleCards().first().id;
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(second ? QColor(150, 40, 60) : QColor(30, 60, 120)); // jacket
    painter.drawEllipse(QRect(6, 92, 90, 70));
    painter.setBrush(QColor(235, 200, 170)); // neck and face
    painter.drawRect(QRect(42, 78, 18, 18));
    painter.drawEllipse(QRect(28, 24, 46, 60));
    painter.setBrush(second ? QColor(110, 110, 110) : QColor(30, 25, 20)); // hair
    painter.drawChord(QRect(26, 18, 50, 44), 0, 180 * 16);
    painter.setBrush(QColor(20, 20, 20)); // eyes
    painter.drawEllipse(QRect(40, 48, 6, 4));
    painter.drawEllipse(QRect(56, 48, 6, 4));
    painter.setBrush(QColor(180, 80, 80)); // mouth
    painter.drawRect(QRect(45, 68, 12, 3));
    painter.end();
    return image;
}

QByteArray wltPhoto(const SampleCard& card) {
    return WltEncoder::encode(portrait(card));
}

QByteArray fingerprint(const SampleCard& card) {
    QByteArray data(1024, '\0');
    const int seed = card.cardNo.right(4).toInt();
    for (int i = 0; i < data.size(); ++i)
        data[i] = (i % 17 == 0) ? '\0' : char((i * 37 + seed) % 251);
    data[0] = 'C';
    data[1] = char(0x01);
    return data;
}

QByteArray baseMessage(const SampleCard& card) {
    return withLengths({textBlock(card), wltPhoto(card)});
}

QByteArray baseMessageWithFingerprint(const SampleCard& card) {
    return withLengths({textBlock(card), wltPhoto(card), fingerprint(card)});
}

bool writeReaderFiles(const SampleCard& card, const QString& textPath, const QString& photoPath,
                      bool scrambled, int offset) {
    QByteArray text = textBlock(card);
    if (scrambled) {
        for (char& byte : text)
            byte = char(byte + offset);
    }
    QFile file(textPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    return portrait(card).save(photoPath);
}

} // namespace CardKit
