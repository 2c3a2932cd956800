#include "idcardreader.h"

#include "configfile.h"
#include "originpolicy.h"
#include "sdtports.h"
#include "vr7400api.h"
#include "vr7400hidreader.h"
#include "vr7400readersdt.h"

#include <QDebug>
#include <QDir>
#include <QSettings>

namespace {
constexpr const char* ConfigGroup = "Plugin";
constexpr const char* ReaderTypeKey = "readerType";

// "readerType" bits: 32 the maker's USB reader, 1 or 2 the sdtapi reader.
constexpr int UsbReaderBit = VR7400_TYPE_USB;
constexpr int SdtReaderMask = VR7400_TYPE_SDT | VR7400_TYPE_ROUTON;
constexpr int DefaultReaderType = UsbReaderBit;

constexpr const char* LongTermValidity = "长期";
constexpr const char* LongTermDate = "20990101";
} // namespace

IDCardReader::IDCardReader(QObject* parent) : IDCardReader(nullptr, nullptr, parent) {}

IDCardReader::IDCardReader(VR7400HidReader* sharedUsb, VR7400ReaderSdt* sharedSdt,
                           QObject* parent)
    : QObject(parent), sharedReaders(sharedUsb && sharedSdt) {
    qDebug().noquote() << "IDCardReader construct ";
    settings = new QSettings(ConfigFile::besideProgram(), QSettings::IniFormat, this);
    ConfigFile::readAsUtf8(*settings);
    settings->beginGroup(QLatin1String(ConfigGroup));
    sdtReader = sharedReaders ? sharedSdt : new VR7400ReaderSdt(this);
    usbReader = sharedReaders ? sharedUsb : new VR7400HidReader(this);
}

IDCardReader::~IDCardReader() {
    qDebug().noquote() << "deleted idcardreader";
    currentReader = nullptr;
    if (sharedReaders)
        return; // the front end's
    // The USB reader's destructor leaves its device claimed; give it back
    // before the page goes, so other programs can open the reader.
    usbReader->closeDevice();
    delete usbReader;
    delete sdtReader;
}

void IDCardReader::setPageOrigin(const QString& origin) {
    pageOrigins_ = QStringList{origin};
}

void IDCardReader::setPageOrigins(const QStringList& pages) {
    pageOrigins_ = pages;
}

void IDCardReader::setSiteList(const OriginPolicy& policy) {
    siteList_ = policy;
}

void IDCardReader::setCardImageQuality(int quality) {
    usbReader->setDrawCardImgQuality(quality);
    sdtReader->setDrawCardImgQuality(quality);
}

QString IDCardReader::cardImage() const {
    return field(&VR7400Reader::getCardImg);
}

AxAggregated* IDCardReader::createAggregate() {
    return createSafetyMarking();
}

OriginPolicy IDCardReader::siteListFromFile() {
    const QList<ConfigFile::Problem> problems = ConfigFile::check(settings->fileName());
    QStringList texts;
    for (const ConfigFile::Problem& problem : problems)
        texts << problem.text;
    const bool trusted = ConfigFile::trusted(problems, QLatin1String(ConfigGroup));
    if (texts != loggedProblems_) {
        for (const QString& text : texts)
            qWarning().noquote() << text;
        if (!trusted)
            qWarning().noquote() << "IDCardReader allows local pages only until"
                                 << ConfigFile::FileName << "is mended";
        loggedProblems_ = texts;
    }
    // A spoilt list may say less or more than the operator meant: fail closed.
    return trusted ? OriginPolicy::fromSettings(*settings) : OriginPolicy();
}

namespace {
QStringList& configFiles() {
    static QStringList paths;
    return paths;
}
} // namespace

void IDCardReader::setConfigFiles(const QStringList& paths) {
    configFiles() = paths;
}

namespace {
// A "readerType" value this object understands: a number made of the bits
// above only (0 chooses no reader). Anything else is refused, not guessed at.
bool knownReaderType(const QVariant& value, int* type) {
    bool number = false;
    *type = value.toString().trimmed().toInt(&number);
    return number && *type >= 0 && (*type & ~(UsbReaderBit | SdtReaderMask)) == 0;
}

// The refusal logged last, for the whole process: each is logged once, not at
// every call of every object.
QString& loggedRefusal() {
    static QString text;
    return text;
}
} // namespace

int IDCardReader::configuredReaderType() {
    // Read anew each time: the operator may have changed a file since the last call.
    const QStringList& paths = configFiles();
    QVariant value = DefaultReaderType;
    QString source;
    for (auto path = paths.crbegin(); path != paths.crend(); ++path) {
        QSettings file(*path, QSettings::IniFormat);
        ConfigFile::readAsUtf8(file);
        file.beginGroup(QLatin1String(ConfigGroup));
        if (file.contains(QLatin1String(ReaderTypeKey))) {
            value = file.value(QLatin1String(ReaderTypeKey));
            source = *path;
            break;
        }
    }
    if (paths.isEmpty()) {
        settings->sync();
        if (settings->contains(QLatin1String(ReaderTypeKey))) {
            value = settings->value(QLatin1String(ReaderTypeKey));
            source = settings->fileName();
        }
    }
    int type = 0;
    if (knownReaderType(value, &type)) {
        readerTypeProblem_.clear();
        return type;
    }
    readerTypeProblem_ =
        QStringLiteral("readerType %1 in [%2] of %3 is no reader type: write 32 (the maker's "
                       "USB reader), 1 (a desk reader through sdtapi) or their sum 33")
            .arg(value.toStringList().join(QLatin1Char(',')), QLatin1String(ConfigGroup),
                 QDir::toNativeSeparators(source));
    if (loggedRefusal() != readerTypeProblem_) {
        qWarning().noquote() << "IDCardReader refuses" << readerTypeProblem_;
        loggedRefusal() = readerTypeProblem_;
    }
    return 0;
}

bool IDCardReader::pageAllowed() {
    const OriginPolicy policy = siteList_ ? *siteList_ : siteListFromFile();
    const QStringList pages = pageOrigins_.isEmpty() ? QStringList{QString()} : pageOrigins_;
    for (const QString& page : pages) {
        if (policy.allows(page))
            continue;
        const QString origin = OriginPolicy::originOf(page);
        qWarning().noquote() << "IDCardReader refuses the page: origin not allowed:"
                             << (origin.isEmpty() ? QStringLiteral("(none)") : origin);
        return false;
    }
    return true;
}

int IDCardReader::ListReaderCard() {
    return chooseReader(true);
}

namespace {
// Results that say the maker's reader is gone or no longer answers.
bool deviceFailed(int result) {
    return result == VR7400_ERR_OPEN_PORT || result == VR7400_ERR_TIMEOUT ||
           result == VR7400_ERR_TRANSFER;
}
} // namespace

int IDCardReader::chooseReader(bool askKeptReader) {
    readerType = configuredReaderType();
    currentReader = nullptr;
    if (!pageAllowed())
        return 0;
    keptHandleUsed = false;
    if (readerType & UsbReaderBit) {
        bool open = false;
        if (sharedReaders && usbReader->isOpen()) {
            // A page asking whether a reader is there gets the reader's own answer, so an
            // unplugged one is noticed; an operation finds that out by itself (and is retried
            // on a fresh handle), so it spares the two exchanges.
            const int status = askKeptReader ? usbReader->getDeviceStatus() : 0;
            if (status == 0) {
                currentReader = usbReader;
                keptHandleUsed = true;
                return 1;
            }
            if (deviceFailed(status))
                usbReader->closeDevice();
            else
                open = true; // it answers, but not as it should: kept, and not chosen
        }
        if (!open) {
            usbReader->closeDevice();
            if (usbReader->openDevice(QString()) == 0 && usbReader->getDeviceStatus() == 0) {
                qDebug().noquote() << "open hid success " << 0;
                currentReader = usbReader;
                return 1;
            }
        }
        qDebug().noquote() << "open hid error";
    }
    if (readerType & SdtReaderMask) {
        // Port 0 reopens the port the reader recorded last. A port that opens
        // but fails the status query stays open; the search goes on.
        const int found = SdtPorts::search(
            {SdtPorts::Range{0, 0}, SdtPorts::Usb, SdtPorts::Serial}, [this](int port) {
                return sdtReader->openDevice(port) == 0 && sdtReader->getDeviceStatus() == 0 ? 0
                                                                                             : 1;
            });
        if (found == 0) {
            currentReader = sdtReader;
            return 1;
        }
    }
    qDebug().noquote() << "IDCardReader open  port error ";
    return 0;
}

template <typename Operation> std::optional<int> IDCardReader::onReader(Operation operation) {
    if (chooseReader(false) == 0)
        return std::nullopt;
    int result = operation();
    if (!sharedReaders || currentReader != usbReader || !deviceFailed(result))
        return result;
    usbReader->closeDevice();
    // A handle kept from an earlier operation may have outlived its device
    // (unplugged, replugged): try once more on a fresh one. Not after a
    // timeout, which took its full time already.
    if (keptHandleUsed && result != VR7400_ERR_TIMEOUT) {
        if (chooseReader(false) == 0)
            return std::nullopt;
        result = operation();
        if (deviceFailed(result))
            usbReader->closeDevice();
    }
    return result;
}

QString IDCardReader::ReadCard() {
    const std::optional<int> read = onReader([this] { return currentReader->readCard(); });
    if (!read)
        return QStringLiteral("-1");
    const int result = *read;
    qWarning().noquote() << "read card return " << result;
    switch (result) {
    case 0:
        return QStringLiteral("0");
    case VR7400_ERR_TIMEOUT:
        return QStringLiteral("-4");
    case VR7400_ERR_NO_CARD:
    case VR7400_ERR_SELECT_CARD:
        return QStringLiteral("-6");
    default:
        return QStringLiteral("-2");
    }
}

int IDCardReader::ReadICCID() {
    QString read;
    const std::optional<int> done = onReader([&] { return currentReader->readICCID(read); });
    if (!done)
        return -1;
    const int result = *done;
    if (result == 0) {
        iccid = read;
        return 0;
    }
    return result == VR7400_ERR_TIMEOUT ? -4 : -2;
}

int IDCardReader::ReadCardType() {
    const std::optional<int> type = onReader([this] { return currentReader->checkSAMBlack(); });
    if (!type)
        return -1;
    switch (*type) {
    case 0:
        return 0;
    case VR7400_ERR_WRONG_CARD:
        return 1;
    case VR7400_ERR_TIMEOUT:
        return -4;
    default:
        return -2;
    }
}

int IDCardReader::WriteCard(QString imsi, QString smsNum) {
    // Writing the same two records again is harmless, so a retry on a fresh
    // handle may repeat the first part.
    const std::optional<int> written = onReader([&] {
        int result = currentReader->writeSMSC(smsNum);
        qDebug().noquote() << "write smsc return " << result;
        if (result == 0) {
            result = currentReader->writeIMSI(imsi, imsi);
            qDebug().noquote() << "write imsi return " << result;
        }
        return result;
    });
    if (!written)
        return -1;
    switch (*written) {
    case 0:
        return 0;
    case VR7400_ERR_TIMEOUT:
        return -4;
    case VR7400_ERR_PARAMETER:
        return -3;
    default:
        return -2;
    }
}

void IDCardReader::about() {
    qDebug().noquote() << "Varnel inc ";
}

QString IDCardReader::field(QString (VR7400Reader::*getter)() const) const {
    return currentReader ? (currentReader->*getter)().trimmed() : QString();
}

QString IDCardReader::name() const {
    return field(&VR7400Reader::getName);
}

QString IDCardReader::sex() const {
    if (!currentReader)
        return QString();
    const QString code = currentReader->getSex();
    return code == QLatin1String("2") ? QStringLiteral("0") : code;
}

QString IDCardReader::nation() const {
    return currentReader ? currentReader->getNationDesc() : QString();
}

QString IDCardReader::born() const {
    return field(&VR7400Reader::getBorn);
}

QString IDCardReader::address() const {
    return field(&VR7400Reader::getAddress);
}

QString IDCardReader::cardNo() const {
    return field(&VR7400Reader::getCardNo);
}

QString IDCardReader::issuedAt() const {
    return field(&VR7400Reader::getIssuedAt);
}

QString IDCardReader::effectedDate() const {
    return field(&VR7400Reader::getEffectedDate);
}

QString IDCardReader::expiredDate() const {
    const QString date = field(&VR7400Reader::getExpiredDate);
    return date == QString::fromUtf8(LongTermValidity) ? QString::fromLatin1(LongTermDate) : date;
}

QString IDCardReader::picture() const {
    return field(&VR7400Reader::getPicture);
}

QString IDCardReader::cardReaderId() const {
    return field(&VR7400Reader::getCardReaderId);
}

QString IDCardReader::sexDesc() const {
    return currentReader ? currentReader->getSexDesc() : QString();
}

QString IDCardReader::iccidnum() const {
    return iccid;
}

QString IDCardReader::cardKind() const {
    return field(&VR7400Reader::getCardKind);
}
QString IDCardReader::englishName() const {
    return field(&VR7400Reader::getEnglishName);
}
QString IDCardReader::nationality() const {
    return field(&VR7400Reader::getNationality);
}
QString IDCardReader::passNumber() const {
    return field(&VR7400Reader::getPassNumber);
}
QString IDCardReader::issueCount() const {
    return field(&VR7400Reader::getIssueCount);
}
QString IDCardReader::cardVersion() const {
    return field(&VR7400Reader::getCardVersion);
}
QString IDCardReader::authorityCode() const {
    return field(&VR7400Reader::getAuthorityCode);
}
