/*
 * Joins a USB card reader to a remote service through one ReaderClient, which the card read and
 * the SIM commands share. openDevice hands the client a USB device and then logs in. readCard
 * starts a read, blocks for the answer, splits it into the record and reports the outcome back
 * through the client. The SIM methods prepare or unpack a byte array around simCommand. The client
 * is created at the first successful USB open and outlives closeDevice, so having a client does
 * not mean having a device.
 */
#include "sharedidcardreader.h"
#include "readerlog.h"
#include "vr7400api.h"

#include "bulkdevicehandle.h"
#include "logtext.h"
#include "openparam.h"
#include "readerclient.h"
#include "servicemessages.h"
#include "usbcontroller.h"
#include "vr7400hidcommands.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtEndian>

namespace {
constexpr quint16 VendorId = 0x5000;
constexpr quint16 ProductId = 0x0500;
constexpr int LoginTimeoutMs = 2000;
constexpr int ReadTimeoutMs = 8000; // the relay's own limit of a read
// One second longer than ReadTimeoutMs, so the relay's own timeout can arrive as the answer before
// this wait gives up.
constexpr int ReadWaitMs = 9000;    // how long readCard waits for it
constexpr int LocalCommandTimeoutMs = 2000;
constexpr int ClosePauseMs = 30;
constexpr int BaseHeaderBytes = 6; // text, photo and fingerprint lengths

// Compares only the start of the record, so bytes after the blank pattern do not matter. A record
// shorter than the pattern counts as not blank.
bool isBlank(const QByteArray& record) {
    return record.startsWith(QByteArray::fromHex(VR7400Hid::BlankRecordHex));
}
} // namespace

SharedIdCardReader::SharedIdCardReader(QObject* parent)
    : VR7400Reader(parent), usbController(nullptr), client(nullptr) {
    qCDebug(readerLog).nospace().noquote() << "construct SharedIdCardReader";
    usbController = new USBController(VendorId, ProductId, this);
}

SharedIdCardReader::~SharedIdCardReader() {
    // The client has no parent and must be deleted here. This runs before QObject deletes its
    // children, so the client goes before the USB controller that opened its device.
    delete client;
    qCDebug(readerLog).nospace().noquote() << "destroy SharedIdCardReader end";
}

bool SharedIdCardReader::isReading() {
    // State 3 is open but idle; only higher states count as a running read.
    return client && client->state() > 3;
}

int SharedIdCardReader::openDevice(const QString& param) {
    qCDebug(readerLog).nospace().noquote()
        << "SharedIdCardReader::openDevice " << loggableOpenParam(param);
    QJsonObject object;
    if (!parseOpenParam(param, &object))
        return VR7400_ERR_PARAMETER;

    // A device the client still holds is reused, so a new attempt after a failed login goes
    // straight to the login.
    if (!client || !client->usbDevice()) {
        qCDebug(readerLog).nospace().noquote() << "open usbio";
        QUSB::BulkDeviceHandle* device = usbController->OpenUSBDevice();
        if (!device) {
            qCInfo(readerLog).nospace().noquote()
                << "SharedIdCardReader::openDevice--open reader device error";
            return VR7400_ERR_OPEN_PORT;
        }
        // The relay and its worker thread start with the first device: a program that opens
        // the shared reader again and again until one is plugged in starts no thread each time.
        if (!client) {
            client = new ReaderClient();
            connect(client, &ReaderClient::controlCommand, this,
                    &SharedIdCardReader::onControlCommand);
        }
        // readDeviceType takes no device argument, so the client must hold the handle before it is
        // called.
        client->setUsbDevice(device);
        QString type;
        const int status = client->readDeviceType(type);
        if (status != VR7400_SAM_OK) {
            qCInfo(readerLog).nospace().noquote()
                << "SharedIdCardReader::openDevice -- readDeviceType error " << status;
            // Without this the next openDevice would find a device, skip the type check and log in
            // with a reader that failed it.
            client->setUsbDevice(nullptr);
            return status;
        }
    }
    // Also reached when a lost device has just been replaced above: the login still stands, so no
    // second one is started.
    if (client->state() >= 3) {
        qCDebug(readerLog).nospace().noquote() << "share reader already opened";
        return VR7400_ERR_ALREADY_OPEN;
    }
    const int result = client->startClient(object, LoginTimeoutMs);
    if (result != 0) {
        // Logged before stopClient, so that the state shown is the one the failed start left
        // behind.
        qCCritical(readerLog).nospace().noquote()
            << "start client error " << result << " client state " << client->state();
        client->stopClient();
    }
    return result;
}

int SharedIdCardReader::closeDevice() {
    if (!client)
        return 0;
    client->stopClient();
    // Makes the next openDevice open the USB device again, while the client object itself is kept
    // for reuse.
    client->setUsbDevice(nullptr);
    // Lets the relay's worker send the close frame before the caller goes on.
    QThread::msleep(ClosePauseMs);
    return 0;
}

int SharedIdCardReader::getDeviceStatus() {
    // Logged in is not enough: a reader pulled out cannot read, whatever the service says.
    return client && client->state() >= 3 && client->usbDevice() ? VR7400_OK : VR7400_ERR_OPEN_PORT;
}

int SharedIdCardReader::readCard() {
    if (!client || !client->usbDevice()) {
        qCWarning(readerLog).nospace().noquote() << "open reader device error";
        return VR7400_ERR_OPEN_PORT;
    }
    // A read that did not start returns here with nothing sent to the service. Once started, each
    // path below sends exactly one read result.
    const int started = client->startReadCard(ReadTimeoutMs);
    if (started != 0)
        return started;
    const int code = client->waitRemoteAnswer(ReadWaitMs);
    qCDebug(readerLog).nospace() << "wait for answer " << code << " thread "
                                 << QThread::currentThread();
    if (code == VR7400_SAM_OK) {
        // Must come before the getters below are used, since it stores the new card's data.
        const int result = storeBaseMessage(client->answerData());
        if (result == 0) {
            client->sendReadResult(VR7400_SAM_OK, getName(), getCardNo(), getAddress());
            return 0;
        }
        // The answer arrived but could not be stored: the service gets the local error code, and
        // no card fields go with it.
        client->sendReadResult(result, QString(), QString(), QString());
        return result;
    }
    client->sendReadResult(code, QString(), QString(), QString());
    return code;
}

// Splits the unit's base message (text, photo and fingerprint lengths, then the three blocks) into
// the record. A message too short for its three lengths is a wrong length (17), not a card.
int SharedIdCardReader::storeBaseMessage(const QByteArray& message) {
    if (message.size() < BaseHeaderBytes) {
        qCWarning(readerLog).nospace().noquote() << "base message too short " << message.size();
        return VR7400_ERR_LENGTH;
    }
    const uchar* bytes = reinterpret_cast<const uchar*>(message.constData());
    // Each length is 0 to 65535, so the sums below fit an int. For the header 01 00 04 00 00 00
    // the text is 256 bytes at offset 6, the photo 1024 bytes at 262, and the fingerprint block at
    // 1286 is empty.
    const int textLength = qFromBigEndian<quint16>(bytes);
    const int photoLength = qFromBigEndian<quint16>(bytes + 2);
    const int fingerprintLength = qFromBigEndian<quint16>(bytes + 4);
    textData = message.mid(BaseHeaderBytes, textLength);
    picData = message.mid(BaseHeaderBytes + textLength, photoLength);
    fpData = message.mid(BaseHeaderBytes + textLength + photoLength, fingerprintLength);
    // The three blocks are already replaced at this point, even if parsing then fails.
    return parseBaseInfo(textData, picData);
}

// Only passes the request on; the read itself is left to whoever is connected to toReadCard. Other
// actions are ignored.
void SharedIdCardReader::onControlCommand(QString action) {
    if (action == ServiceMessages::ReadCardAction)
        emit toReadCard();
}

// data works both ways: it carries the command's payload in and the reply out.
int SharedIdCardReader::simCommand(unsigned char cmd, unsigned char para, QByteArray& data) {
    if (!client)
        return VR7400_ERR_OPEN_PORT;
    const int status = client->readLocalCommand(char(cmd), char(para), data, LocalCommandTimeoutMs);
    return status == VR7400_SAM_OK ? 0 : status;
}

int SharedIdCardReader::readICCID(QString& iccid) {
    using VR7400Hid::SimIccid;
    QByteArray data;
    const int result = simCommand(SimIccid.cmd, SimIccid.para, data);
    if (result != 0) {
        qCWarning(readerLog).nospace().noquote()
            << "SharedIdCardReader::readICCID error " << result;
        return result;
    }
    // Stops at the first zero byte or at the end of the reply, so padding is cut off and a reply
    // without a terminator is not overrun.
    iccid = QString::fromUtf8(data.constData(), int(qstrnlen(data.constData(), uint(data.size()))));
    return 0;
}

int SharedIdCardReader::readIMSI(char type, QByteArray& imsi) {
    using VR7400Hid::SimReadImsi;
    // The request is the single type byte; the reply comes back in the same array. The caller's
    // imsi is changed only on success.
    QByteArray data(1, type);
    const int result = simCommand(SimReadImsi.cmd, SimReadImsi.para, data);
    if (result != 0) {
        qCWarning(readerLog).nospace().noquote() << int(type) << " read IMSI  error " << result;
        return result;
    }
    imsi = data;
    return 0;
}

// Returns 0 only when both the 2G and the 3G record are blank. A 2G record that is not blank
// settles the result without reading the 3G one.
int SharedIdCardReader::checkSAMBlack() {
    QByteArray record;
    int result = readIMSI(VR7400Hid::Imsi2G, record);
    if (result != 0)
        return result;
    qCDebug(readerLog).nospace().noquote() << "imsi 2G " << record.toHex();
    if (!isBlank(record))
        return VR7400_ERR_WRONG_CARD;
    result = readIMSI(VR7400Hid::Imsi3G, record);
    if (result != 0) {
        qCWarning(readerLog).nospace().noquote() << "read IMSI 3 error " << result;
        return result;
    }
    qCDebug(readerLog).nospace().noquote() << "imsi 3G " << record.toHex();
    return isBlank(record) ? 0 : VR7400_ERR_WRONG_CARD;
}

int SharedIdCardReader::writeIMSI(const QString& imsi1, const QString& imsi2) {
    using VR7400Hid::SimWriteImsi;
    qCDebug(readerLog).nospace().noquote()
        << "imsi input " << LogText::loggable(imsi1) << " " << LogText::loggable(imsi2);
    QByteArray data = buildPureIMSI(imsi1);
    if (data.isEmpty())
        return VR7400_ERR_PARAMETER;
    // The second number is optional and is appended to the first. Both are built before anything
    // is sent, so a bad second number leaves the card unwritten.
    if (!imsi2.isEmpty()) {
        const QByteArray second = buildPureIMSI(imsi2);
        if (second.isEmpty())
            return VR7400_ERR_PARAMETER;
        data += second;
    }
    qCDebug(readerLog).nospace().noquote() << "write imsi sleep 1000ms" << data.toHex();
    return simCommand(SimWriteImsi.cmd, SimWriteImsi.para, data);
}

int SharedIdCardReader::writeSMSC(const QString& smsc) {
    using VR7400Hid::SimWriteSmsc;
    qCDebug(readerLog).nospace().noquote() << "smsc input " << LogText::loggable(smsc);
    QByteArray data = buildPDUSMSC(smsc);
    if (data.isEmpty())
        return VR7400_ERR_PARAMETER;
    qCDebug(readerLog).nospace().noquote() << "smsc write" << data.toHex();
    // Whatever the command puts into data is dropped; the caller gets only the status.
    return simCommand(SimWriteSmsc.cmd, SimWriteSmsc.para, data);
}
