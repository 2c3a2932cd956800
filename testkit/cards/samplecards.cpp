/*
 * Builds the made-up cards and turns each into the forms a reader delivers: text block, photo,
 * fingerprint data and whole messages. The card's kind picks a field table, and the table alone
 * decides which members go into the text block and where. The message functions encode the blocks
 * afresh and join them behind their lengths. The same card gives the same text and fingerprint
 * bytes each time, since both derive only from its fields.
 */
#include "samplecards.h"

#include "wltencoder.h"

#include <QFile>
#include <QPainter>
#include <QVector>
#include <QtEndian>

namespace CardKit {

namespace {
// Completes a card written with a 17-character number by appending the computed check character,
// so the list below must leave that character out. Kind "I" keeps its number as written.
SampleCard makeCard(SampleCard card) {
    // The 2017 foreigner's number carries no check character of this kind.
    if (card.kind != QLatin1String("I"))
        card.cardNo += cardNoCheckDigit(card.cardNo);
    return card;
}

// Field widths of the text block, in characters, in block order, for each
// kind of card; a null member is filling (blanks). Kept apart from the
// reader's own table, so that a wrong entry on either side fails a test.
struct Field {
    // A pointer to member, so one loop can fetch any field from any card.
    QString SampleCard::*member;
    int width;
};
using C = SampleCard;
// These widths add up to 110 characters; textBlock() fills the other 18 with blanks, which leaves
// the place of the kind character blank for a resident card.
const QVector<Field> ResidentFields = {
    {&C::name, 15},     {&C::sex, 1},          {&C::nation, 2},
    {&C::born, 8},      {&C::address, 35},     {&C::cardNo, 18},
    {&C::issuedAt, 15}, {&C::effectedDate, 8}, {&C::expiredDate, 8},
};
// In this table and the two after it, 124 characters come before the kind, so it lands at the same
// place, byte 248 of the block, in all three. A changed width must be balanced by another to keep
// it there.
const QVector<Field> Foreigner2017Fields = {
    {&C::englishName, 60}, {&C::sex, 1},           {&C::cardNo, 15},     {&C::nationality, 3},
    {&C::name, 15},        {&C::effectedDate, 8},  {&C::expiredDate, 8}, {&C::born, 8},
    {&C::cardVersion, 2},  {&C::authorityCode, 4}, {&C::kind, 1},
};
const QVector<Field> PermitFields = {
    {&C::name, 15},       {&C::sex, 1},        {nullptr, 2},        {&C::born, 8},
    {&C::address, 35},    {&C::cardNo, 18},    {&C::issuedAt, 15},  {&C::effectedDate, 8},
    {&C::expiredDate, 8}, {&C::passNumber, 9}, {&C::issueCount, 2}, {nullptr, 3},
    {&C::kind, 1},
};
// Where the 2023 card keeps its nationality code and the earlier card's number
// is not known; the sample puts its nationality after the validity, where the
// reader must leave it in the raw text, and "98" in the nation's place, which
// the reader must not show as a nation.
const QVector<Field> Foreigner2023Fields = {
    {&C::name, 15},        {&C::sex, 1},         {&C::nation, 2},    {&C::born, 8},
    {&C::englishName, 35}, {&C::cardNo, 18},     {&C::issuedAt, 15}, {&C::effectedDate, 8},
    {&C::expiredDate, 8},  {&C::nationality, 3}, {nullptr, 11},      {&C::kind, 1},
};
constexpr int TextBlockChars = 128;

// An empty or unknown kind falls back to the resident layout.
const QVector<Field>& fieldsOf(const SampleCard& card) {
    if (card.kind == QLatin1String("I"))
        return Foreigner2017Fields;
    if (card.kind == QLatin1String("J"))
        return PermitFields;
    if (card.kind == QLatin1String("Y"))
        return Foreigner2023Fields;
    return ResidentFields;
}

} // namespace

// Writes all the lengths first and the blocks after them, in the same order. Blocks of 256 and
// 1024 bytes begin 01 00 04 00. A length has 16 bits, so a block must stay below 65536 bytes.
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
    // Built once, on the first call, and kept until the program ends, so references to its cards
    // stay valid.
    static const QList<SampleCard> cards = {
        makeCard({"tester", "张示例", "1", "01", "19900307",
                  "北京市东城区示例大街一百二十三号样本小区四号楼五单元六〇一室",
                  "11010119900307001", "北京市公安局东城分局", "20150301", "20350301"}),
        makeCard({"longterm", "王样", "2", "03", "19580515", "上海市黄浦区测试路8号",
                  "31010119580515002", "上海市公安局黄浦分局", "20080515", "长期      "}),
        makeCard({"foreigner", "文示例", "1", "", "19860412", "", "CAN310086041201", "", "20180601",
                  "20280531", "I", "EXAMPLEMAN JONATHAN FREDERICK", "CAN", "", "", "01", "1500"}),
        makeCard({"permit", "陈示港", "2", "", "19920815",
                  "广东省深圳市福田区示例路八号样本大厦十二楼", "81000019920815002",
                  "深圳市公安局福田分局", "20240301", "20290301", "J", "", "", "H12345678", "01"}),
        makeCard({"foreigner2023", "林示例", "1", "98", "19800220", "", "91110084019800221",
                  "国家移民管理局", "20240101", "20340101", "Y", "SAMPLELIN ALEXANDER", "CAN"}),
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

// The weighted digit sum modulo 11 picks a character from the string. For 11010119900307001 the
// sum is 154, the remainder 0 and the character '1'; remainder 2 gives 'X'.
QChar cardNoCheckDigit(const QString& first17) {
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17 && i < first17.size(); ++i)
        sum += first17.at(i).digitValue() * weights[i];
    return QLatin1Char("10X98765432"[sum % 11]);
}

QByteArray textBlock(const SampleCard& card) {
    QString text;
    for (const Field& field : fieldsOf(card)) {
        const QString value = field.member ? card.*field.member : QString();
        // The last argument cuts a value that is too long, so no field can shift the ones after
        // it.
        text += value.leftJustified(field.width, QLatin1Char(' '), true);
    }
    text = text.leftJustified(TextBlockChars, QLatin1Char(' '));
    QByteArray block;
    // Low byte first: the character "1" becomes 31 00.
    for (const QChar c : text)
        block.append(char(c.cell())).append(char(c.row()));
    return block;
}

// The first card gets one set of colours and the others share a second, so the portraits of those
// others are identical.
QImage portrait(const SampleCard& card) {
    // Shapes only: painting text needs a GUI application object.
    const bool second = card.id != sampleCards().first().id;
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(second ? QColor(150, 40, 60) : QColor(30, 60, 120)); // jacket
    // Reaches below the 126-pixel image, so just the top of the ellipse shows, as shoulders.
    painter.drawEllipse(QRect(6, 92, 90, 70));
    painter.setBrush(QColor(235, 200, 170)); // neck and face
    painter.drawRect(QRect(42, 78, 18, 18));
    painter.drawEllipse(QRect(28, 24, 46, 60));
    painter.setBrush(second ? QColor(110, 110, 110) : QColor(30, 25, 20)); // hair
    // Qt counts angles in sixteenths of a degree; this is the upper half of the ellipse.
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

// The pattern depends on the last four characters of the card number, so cards differ. For
// "tester" these are 0011, the seed is 11 and byte 2 is 2 * 37 + 11 = 85. An ending in X does not
// convert and gives seed 0.
QByteArray fingerprint(const SampleCard& card) {
    QByteArray data(1024, '\0');
    const int seed = card.cardNo.right(4).toInt();
    for (int i = 0; i < data.size(); ++i)
        data[i] = (i % 17 == 0) ? '\0' : char((i * 37 + seed) % 251);
    // The first two bytes are fixed and must be set after the loop, which fills them as well.
    data[0] = 'C';
    data[1] = char(0x01);
    return data;
}

QByteArray baseMessage(const SampleCard& card) {
    // The order of the list is the order of both lengths and blocks. With a 1024-byte photo the
    // message has 4 + 256 + 1024 = 1284 bytes.
    return withLengths({textBlock(card), wltPhoto(card)});
}

QByteArray baseMessageWithFingerprint(const SampleCard& card) {
    // A third length makes the header 6 bytes, so the text starts two bytes later than in
    // baseMessage().
    return withLengths({textBlock(card), wltPhoto(card), fingerprint(card)});
}

bool writeReaderFiles(const SampleCard& card, const QString& textPath, const QString& photoPath,
                      bool scrambled, int offset) {
    QByteArray text = textBlock(card);
    if (scrambled) {
        // Adds modulo 256, so with offset 1 a byte FF becomes 00; a reader gets the text back by
        // subtracting the same offset.
        for (char& byte : text)
            byte = char(byte + offset);
    }
    QFile file(textPath);
    // A short write counts as failure, and the portrait is then not written.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    return portrait(card).save(photoPath);
}

} // namespace CardKit
