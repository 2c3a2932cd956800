/*
 * Keeps the record of one card and the photo, port and path settings of a reader, and gives the
 * default answer for each device operation. Setters for text that may hold any character repair
 * broken surrogates before storing, while many getters trim the padding only on the way out, so
 * the stored members may still carry it. A reader kind derives from this class, overrides the
 * operations it can do and fills the record, which the C interface then reads field by field.
 * ClearProperties empties the record between cards. Nothing here locks; the C interface serialises
 * its own calls.
 */
#include "vr7400reader.h"
#include "readerlog.h"

#include "photodecoder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {
// Texts that may carry any character are stored as UTF-8 would carry them:
// an unpaired surrogate from the card becomes U+FFFD before anyone sees it.
QString utf8RoundTrip(const QString& value) {
    QString clean = value;
    // The replacement is one unit for one unit, so the length stays fixed while the loop runs.
    // D83D DE00 is a valid pair and stays; D83D 0041 becomes FFFD 0041.
    for (int i = 0; i < clean.size(); ++i) {
        const QChar c = clean.at(i);
        // A valid pair is stepped over whole, or its low half would look unpaired on the next
        // round. A high surrogate in the last position fails the bounds test and falls through to
        // the replacement.
        if (c.isHighSurrogate() && i + 1 < clean.size() && clean.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            clean[i] = QChar::ReplacementCharacter;
    }
    return clean;
}

QString applicationDir() {
    // Qt knows the application folder only once an application object exists; without one the
    // answer is an empty string.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}
} // namespace

VR7400Reader::VR7400Reader(QObject* parent)
    : QObject(parent), readerType(0), openedPort(1001), drawCardImgQuality(-2), pictureQuality(-1) {
    PhotoDecoder::bind();
    // Taken once, at construction, so the application object has to exist by then.
    // VR7400_OpenDevice creates one before it constructs a reader.
    appDir = applicationDir();
}

VR7400Reader::~VR7400Reader() {
    // The device is not closed here: the derived part is already gone, so a virtual closeDevice
    // would reach the base version and just answer 163. The C interface closes before it deletes.
    qCDebug(readerLog).nospace().noquote() << "destroy vr7400reader";
}

VR7400Reader* VR7400Reader::createReader(int) {
    return nullptr;
}

QString VR7400Reader::getName() const {
    return name.trimmed();
}
QString VR7400Reader::getSex() const {
    return sex;
}
QString VR7400Reader::getNation() const {
    return nation;
}
QString VR7400Reader::getBorn() const {
    return born.trimmed();
}
QString VR7400Reader::getAddress() const {
    return address.trimmed();
}
QString VR7400Reader::getCardNo() const {
    return cardNo;
}
QString VR7400Reader::getIssuedAt() const {
    return issuedAt.trimmed();
}
QString VR7400Reader::getEffectedDate() const {
    return effectedDate.trimmed();
}
QString VR7400Reader::getExpiredDate() const {
    return expiredDate.trimmed();
}
QString VR7400Reader::getPicture() const {
    return picture;
}
QString VR7400Reader::getCardImg() const {
    return cardImg;
}
QString VR7400Reader::getCardReaderId() const {
    return cardReaderId.trimmed();
}
QString VR7400Reader::getFullSamIdStr() const {
    return fullSamIdStr;
}
QByteArray VR7400Reader::getFpData() const {
    return fpData;
}
QByteArray VR7400Reader::getPicData() const {
    return picData;
}
QString VR7400Reader::getSaveBmpFilePath() const {
    return saveBmpFilePath;
}
int VR7400Reader::getDrawCardImgQuality() const {
    return drawCardImgQuality;
}
int VR7400Reader::getPictureQuality() const {
    return pictureQuality;
}
int VR7400Reader::getReaderType() const {
    return readerType;
}
int VR7400Reader::getOpenedPort() const {
    // Keeps the low 32 bits of the 64-bit member: -1 comes back as -1, and 0x1000003E9 would come
    // back as 1001.
    return static_cast<int>(static_cast<quint32>(openedPort));
}
QString VR7400Reader::getCardKind() const {
    return cardKind;
}
QString VR7400Reader::getEnglishName() const {
    return englishName.trimmed();
}
QString VR7400Reader::getNationality() const {
    return nationality.trimmed();
}
QString VR7400Reader::getPassNumber() const {
    return passNumber.trimmed();
}
QString VR7400Reader::getIssueCount() const {
    return issueCount.trimmed();
}
QString VR7400Reader::getCardVersion() const {
    return cardVersion.trimmed();
}
QString VR7400Reader::getAuthorityCode() const {
    return authorityCode.trimmed();
}

void VR7400Reader::setName(const QString& value) {
    name = utf8RoundTrip(value);
}
void VR7400Reader::setSex(const QString& value) {
    sex = value;
}
void VR7400Reader::setNation(const QString& value) {
    nation = value;
}
void VR7400Reader::setNationDesc(const QString& value) {
    nationDesc = value;
}
void VR7400Reader::setBorn(const QString& value) {
    born = value;
}
void VR7400Reader::setAddress(const QString& value) {
    address = utf8RoundTrip(value);
}
void VR7400Reader::setCardNo(const QString& value) {
    cardNo = value;
}
void VR7400Reader::setIssuedAt(const QString& value) {
    issuedAt = utf8RoundTrip(value);
}
void VR7400Reader::setEffectedDate(const QString& value) {
    effectedDate = value;
}
void VR7400Reader::setExpiredDate(const QString& value) {
    // Repaired like free text, unlike the first day of validity, because this field can hold words
    // instead of a date.
    expiredDate = utf8RoundTrip(value);
}
void VR7400Reader::setFullSamIdStr(const QString& value) {
    fullSamIdStr = value;
}
void VR7400Reader::setWatermarkFile(const QString& value) {
    watermarkFile = value;
}
void VR7400Reader::setOpenedPort(int value) {
    openedPort = value;
}
void VR7400Reader::setDrawCardImgQuality(int value) {
    drawCardImgQuality = value;
}
void VR7400Reader::setPictureQuality(int value) {
    pictureQuality = value;
}
void VR7400Reader::setReaderType(int value) {
    readerType = value;
}

void VR7400Reader::setCardKind(const QString& value) {
    cardKind = utf8RoundTrip(value);
}
void VR7400Reader::setEnglishName(const QString& value) {
    englishName = utf8RoundTrip(value);
}
void VR7400Reader::setNationality(const QString& value) {
    nationality = utf8RoundTrip(value);
}
void VR7400Reader::setPassNumber(const QString& value) {
    passNumber = utf8RoundTrip(value);
}
void VR7400Reader::setIssueCount(const QString& value) {
    issueCount = utf8RoundTrip(value);
}
void VR7400Reader::setCardVersion(const QString& value) {
    cardVersion = utf8RoundTrip(value);
}
void VR7400Reader::setAuthorityCode(const QString& value) {
    authorityCode = utf8RoundTrip(value);
}

void VR7400Reader::setPicture(const QString& value) {
    // Only the length is logged, not the photo text.
    qCDebug(readerLog).nospace().noquote() << "picture size " << value.size();
    picture = value;
}

void VR7400Reader::setCardImg(const QString& value) {
    qCDebug(readerLog).nospace().noquote() << "img size " << value.size();
    cardImg = value;
}

void VR7400Reader::setCardReaderId(const QString& value) {
    // Pads on the left to ten characters, so "1234" becomes "0000001234"; a longer value is kept
    // whole.
    cardReaderId = value.rightJustified(10, QLatin1Char('0'));
}

void VR7400Reader::setSaveBmpFilePath(const QString& value) {
    // An empty path stays empty instead of turning into the application folder. A relative one is
    // fixed when set: "photo.bmp" with the program in /opt/app is stored as /opt/app/photo.bmp.
    if (value.isEmpty() || QFileInfo(value).isAbsolute())
        saveBmpFilePath = value;
    else
        saveBmpFilePath = QDir(applicationDir()).absoluteFilePath(value);
}

// The reader's own identifiers, port, path and quality settings survive, since they do not change
// with the card. The raw byte members, cardImg and nationDesc are not touched here either.
void VR7400Reader::ClearProperties() {
    name.clear();
    sex.clear();
    nation.clear();
    born.clear();
    address.clear();
    cardNo.clear();
    issuedAt.clear();
    effectedDate.clear();
    expiredDate.clear();
    picture.clear();
    // Empty is also the value for a resident identity card, so a cleared record reads as that
    // kind.
    cardKind.clear();
    englishName.clear();
    nationality.clear();
    passNumber.clear();
    issueCount.clear();
    cardVersion.clear();
    authorityCode.clear();
}

// Operations a reader kind does not support answer 163 ("不支持的设备").
int VR7400Reader::openDevice(const QString&) {
    // VR7400_OpenDevice takes this as a failed open and deletes the reader, so a kind must
    // override this method to be usable there.
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::closeDevice() {
    // VR7400_CloseDevice hands this code to its caller but still deletes the reader.
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::getDeviceStatus() {
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::readCard() {
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::findCard() {
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::readICCID(QString&) {
    // The output argument is left as the caller passed it, so only the result code tells that
    // nothing was read.
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::readIMSI(char, QByteArray&) {
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::checkSAMBlack() {
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::writeIMSI(const QString&, const QString&) {
    return VR7400_ERR_UNSUPPORTED;
}
int VR7400Reader::writeSMSC(const QString&) {
    return VR7400_ERR_UNSUPPORTED;
}

int VR7400Reader::readSamID() {
    qCWarning(readerLog).nospace().noquote() << "VR7400Reader::getSamID not support";
    return VR7400_ERR_UNSUPPORTED;
}
