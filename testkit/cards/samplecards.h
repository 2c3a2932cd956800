#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// Fictional card holders shared by every stand-in, emulator, test and demo.
namespace CardKit {

struct SampleCard {
    QString id;
    QString name;
    QString sex;
    QString nation;
    QString born;
    QString address;
    QString cardNo;
    QString issuedAt;
    QString effectedDate;
    QString expiredDate; // as the card holds it, blanks included
    // The other kinds of card: the card-type character ("" for a resident
    // identity card, "I", "J" or "Y") and the fields only they carry, empty
    // where a card's list stops early.
    QString kind{};
    QString englishName{};
    QString nationality{};
    QString passNumber{};
    QString issueCount{};
    QString cardVersion{};
    QString authorityCode{};
};

// "tester": 18-character number with a valid check digit, 8-digit expiry and
// an address long enough for three card-image lines.
// "longterm": a two-character name and the expiry "长期" padded with blanks.
// "foreigner": a 2017 foreign permanent resident ID card ("I"), English name
// longer than 15 characters, Chinese name, number of nationality and 12 digits.
// "permit": a residence permit for Hong Kong, Macao and Taiwan residents ("J"),
// number beginning 810000 with a valid check character, pass number, issue count.
// "foreigner2023": a 2023 foreign permanent resident ID card ("Y"), 18-digit
// number beginning with 9, its English name where a resident card has the address.
const QList<SampleCard>& sampleCards();
// The card with that id; "tester" for an unknown id.
const SampleCard& sampleCard(const QString& id = QStringLiteral("tester"));

// Check digit of the first 17 characters of a citizen number (ISO 7064 MOD 11-2).
QChar cardNoCheckDigit(const QString& first17);

// The 256-byte UCS-2 little-endian text block in the layout of the card's
// kind, fields padded with blanks.
QByteArray textBlock(const SampleCard& card);
// A synthetic 102 x 126 portrait on a white background, drawn by our own code.
QImage portrait(const SampleCard& card);
// The portrait in the photo-decoder stand-in's format (1024 bytes).
QByteArray wltPhoto(const SampleCard& card);
// 1024 bytes of made-up fingerprint data (zeros included, as real data has).
QByteArray fingerprint(const SampleCard& card);

// The blocks' lengths (16-bit big-endian each), then the blocks: the base message's layout.
QByteArray withLengths(const QList<QByteArray>& blocks);
// Text length, photo length (16-bit big-endian), text block, photo.
QByteArray baseMessage(const SampleCard& card);
// Text, photo and fingerprint lengths, then the three blocks.
QByteArray baseMessageWithFingerprint(const SampleCard& card);

// The two files the file reader takes: the text block (each byte raised by
// `offset` when scrambled) and the portrait as an image (format by suffix).
bool writeReaderFiles(const SampleCard& card, const QString& textPath, const QString& photoPath,
                      bool scrambled, int offset);

} // namespace CardKit
