/*
 * Turns the fields of a card record into report entries, driven by one table of index, key, label
 * and kind. The bytes come either from the C interface, where the length has to be found by trial,
 * or from a reader object's getters, and both ways use the same index numbers. The bytes and their
 * table row then go to addCardField, which picks the form they take in the report. The decoder
 * warning reads the filled report back, so it belongs after the photo fields are added.
 */
#include "cardfields.h"

#include "failure.h"
#include "vr7400api.h"
#include "vr7400reader.h"

#include <QJsonObject>
#include <QJsonValue>

// The first number is the interface's index, not the row's position: picData is the fifteenth row
// but has index 21. A new row also needs a case in readerField, which otherwise returns empty
// bytes for it. Rows that leave out the last value get whenPresent false.
const CardField CardFields[] = {
    {0, "name", "name", false},
    {1, "sex", "sex", false},
    {2, "nation", "nation", false},
    {3, "born", "date of birth", false},
    {4, "address", "address", false},
    {5, "cardNo", "card number", false},
    {6, "issuedAt", "issued by", false},
    {7, "effectedDate", "valid from", false},
    {8, "expiredDate", "valid until", false},
    {9, "samId", "SAM id", false},
    {10, "photoFile", "photo file", false},
    {11, "picture", "photo (Base64 JPEG)", false},
    {12, "sexCode", "sex code", false},
    {13, "nationCode", "nation code", false},
    {21, "picData", "raw photo", true},
    {22, "fpData", "fingerprint", true},
    {VR7400_FIELD_CARD_KIND, "cardKind", "card kind", false, true},
    {VR7400_FIELD_ENGLISH_NAME, "englishName", "English name", false, true},
    {VR7400_FIELD_NATIONALITY, "nationality", "nationality", false, true},
    {VR7400_FIELD_PASS_NUMBER, "passNumber", "pass number", false, true},
    {VR7400_FIELD_ISSUE_COUNT, "issueCount", "issue count", false, true},
    {VR7400_FIELD_CARD_VERSION, "cardVersion", "card version", false, true},
    {VR7400_FIELD_AUTHORITY_CODE, "authorityCode", "authority code", false, true},
};
// Counted here because the header declares the array without a size, so sizeof cannot work on it
// elsewhere.
const int CardFieldCount = int(sizeof CardFields / sizeof CardFields[0]);

namespace {
constexpr int LargestField = 64 * 1024 * 1024;

// 0 when a buffer of `length` bytes takes the field whole.
int fits(int index, int length) {
    QByteArray buffer(length, '\0');
    return VR7400_GetCardInfo(index, buffer.data(), length);
}
} // namespace

// Doubles the length until the field fits, then halves the gap. For 300 bytes, 256 is too short
// and 512 fits; the search then narrows 256..512 down to 300. Each probe fetches the field again,
// so the current record must not change meanwhile. On an error *bytes stays untouched.
int fetchCardField(int index, QByteArray* bytes) {
    // Smallest length the interface accepts: the byte count, or 1 for 0 bytes.
    int small = 0;
    int large = 1;
    int result;
    while ((result = fits(index, large)) == VR7400_ERR_BUFFER_SHORT) {
        // Doubling from 1 lands exactly on this limit, so 64 MiB is still tried before giving up.
        if (large >= LargestField)
            return VR7400_ERR_BUFFER_SHORT;
        small = large;
        large *= 2;
    }
    if (result != 0)
        return result;
    // From here on `small` is too short (or 0) and `large` fits; when they are neighbours, `large`
    // is the answer.
    while (large - small > 1) {
        const int middle = small + (large - small) / 2;
        if (fits(index, middle) == 0)
            large = middle;
        else
            small = middle;
    }

    QByteArray buffer(large, '\0');
    VR7400_GetCardInfo(index, buffer.data(), large);
    if (large == 1) {
        // One byte or none: a field of one byte overwrites either filling.
        QByteArray other(1, '\xff');
        VR7400_GetCardInfo(index, other.data(), 1);
        // An untouched byte keeps both fillings, 00 and ff, which means an empty field. A real 00
        // byte gives 00 twice and is kept.
        if (buffer.at(0) == '\0' && other.at(0) == '\xff')
            buffer.clear();
    }
    *bytes = buffer;
    return 0;
}

QByteArray readerField(VR7400Reader& reader, int index) {
    // As the C interface hands them out: text in the local 8-bit encoding.
    switch (index) {
    case 0:
        return reader.getName().toLocal8Bit();
    case 1:
        return reader.getSexDesc().toLocal8Bit();
    case 2:
        return reader.getNationDesc().toLocal8Bit();
    case 3:
        return reader.getBorn().toLocal8Bit();
    case 4:
        return reader.getAddress().toLocal8Bit();
    case 5:
        return reader.getCardNo().toLocal8Bit();
    case 6:
        return reader.getIssuedAt().toLocal8Bit();
    case 7:
        return reader.getEffectedDate().toLocal8Bit();
    case 8:
        return reader.getExpiredDate().toLocal8Bit();
    case 9:
        return reader.getFullSamIdStr().toLocal8Bit();
    case 10:
        return reader.getSaveBmpFilePath().toLocal8Bit();
    case 11:
        return reader.getPicture().toLocal8Bit();
    case 12:
        return reader.getSex().toLocal8Bit();
    case 13:
        return reader.getNation().toLocal8Bit();
    // The raw fields skip the text conversion, since their bytes are not characters.
    case 21:
        return reader.getPicData();
    case 22:
        return reader.getFpData();
    case VR7400_FIELD_CARD_KIND:
        return reader.getCardKind().toLocal8Bit();
    case VR7400_FIELD_ENGLISH_NAME:
        return reader.getEnglishName().toLocal8Bit();
    case VR7400_FIELD_NATIONALITY:
        return reader.getNationality().toLocal8Bit();
    case VR7400_FIELD_PASS_NUMBER:
        return reader.getPassNumber().toLocal8Bit();
    case VR7400_FIELD_ISSUE_COUNT:
        return reader.getIssueCount().toLocal8Bit();
    case VR7400_FIELD_CARD_VERSION:
        return reader.getCardVersion().toLocal8Bit();
    case VR7400_FIELD_AUTHORITY_CODE:
        return reader.getAuthorityCode().toLocal8Bit();
    default:
        return QByteArray();
    }
}

void addCardField(const CardField& field, const QByteArray& bytes, bool photoWritten,
                  Report& report) {
    if (field.whenPresent && bytes.isEmpty())
        return;
    // The entry stays in the report with an empty value, unlike the whenPresent fields, which are
    // left out.
    if (field.index == 10 && !photoWritten) {
        report.add(field.key, field.label, QString());
        return;
    }
    if (field.binary) {
        // Base64 keeps zero bytes intact in the report; the size noted is that of the raw bytes,
        // not of the longer Base64 text.
        report.add(field.key, field.label, QString::fromLatin1(bytes.toBase64()),
                   QStringLiteral("%1 bytes").arg(bytes.size()));
        return;
    }
    // Reverses the toLocal8Bit of readerField.
    const QString text = QString::fromLocal8Bit(bytes);
    if (field.index == 11)
        report.add(field.key, field.label, text, QStringLiteral("%1 characters").arg(text.size()));
    else
        report.add(field.key, field.label, text);
}

void warnWithoutDecoder(const Report& report) {
    const QJsonObject record = report.toJson();
    // These keys must match the table's. A missing key reads as empty text, so a record without a
    // raw photo gives no warning.
    if (!record.value("picData").toString().isEmpty() && record.value("picture").toString().isEmpty())
        Failure::warn(QStringLiteral("the photo decoder libwlt.so was not found: read without photo"));
}

QString photoFileNote(const QString& path, bool written) {
    return written ? QStringLiteral("photo written to %1").arg(path)
                   : QStringLiteral("no photo file written by this read");
}
