#include "vr7400hidreader.h"
#include "readerlog.h"
#include "vr7400api.h"

#include "samvprotocal.h"
#include "vr7400hidcommands.h"

#include <QDebug>
#include <QtEndian>

#include <atomic>

#include <libusb.h>

namespace {
using namespace VR7400Hid;

constexpr int SamIdBytes = 16;
constexpr int BaseHeaderBytes = 4; // text length, photo length

// Draining what a device still holds: each read waits this long for a packet
// (a full-speed device hands over a waiting packet within a frame, 1 ms), and
// at most as many packets as the largest frame (65,542 bytes) fills are taken.
constexpr unsigned DrainWindowMs = 20;
constexpr int MaxDrainPackets = (65542 + PacketSize - 1) / PacketSize;
// After a plain open only a packet already waiting matters: a reply another
// program gave up on has long been sent.
constexpr unsigned QuickDrainWindowMs = 2;

// An exchange of this process was left unfinished (on any reader object), so
// the device may still be sending its answer: the next reader object that
// opens it waits the full window too.
std::atomic<bool> exchangeLeftUnfinished{false};

char toChar(unsigned char byte) {
    return char(byte);
}

QString zeroPadded(quint32 value, int width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

bool isBlank(const QByteArray& record) {
    static const QByteArray blank = QByteArray::fromHex(BlankRecordHex);
    return record.startsWith(blank);
}

// The device translates its success status into the library's 0.
int successAsZero(int status) {
    return status == StatusSuccess ? 0 : status;
}
} // namespace

VR7400HidReader::VR7400HidReader(QObject* parent)
    : VR7400Reader(parent), commandTimeout(CommandTimeoutMs), drainWindow(int(DrainWindowMs)),
      quickDrainWindow(int(QuickDrainWindowMs)), deviceHandle(nullptr) {
    if (libusb_init(nullptr) != 0)
        qCCritical(readerLog).nospace().noquote() << "init error";
}

VR7400HidReader::~VR7400HidReader() {
    libusb_exit(nullptr);
}

int VR7400HidReader::usbError(int error) {
    if (error == 0)
        return 0;
    return error == LIBUSB_ERROR_TIMEOUT ? VR7400_ERR_TIMEOUT : VR7400_ERR_TRANSFER;
}

int VR7400HidReader::ReadCommand(char cmd, char para, QByteArray& data) {
    if (!deviceHandle)
        return VR7400_ERR_OPEN_PORT;
    SAMVInputProtocal command;
    command.cmd = quint8(cmd);
    command.para = quint8(para);
    command.data = data;
    QByteArray packet = command.encode();
    // A command travels in one packet; a longer frame would reach the device
    // cut short, and data beyond the 16-bit length field gives no frame at all.
    if (packet.isEmpty() || packet.size() > PacketSize) {
        qCWarning(readerLog).nospace().noquote() << "command data too long " << data.size();
        return VR7400_ERR_PARAMETER;
    }
    if (packet.size() < PacketSize)
        packet.append(QByteArray(PacketSize - packet.size(), '\0'));

    // An answer the device gave too late for an earlier exchange must not be
    // taken for this one's.
    if (staleReplyPossible)
        drainStaleReplies();
    // Cleared only once this exchange has read its whole answer.
    staleReplyPossible = true;
    staleReplyLikely = true;
    exchangeLeftUnfinished = true;

    int transferred = 0;
    int error = libusb_bulk_transfer(deviceHandle, EndpointOut,
                                     reinterpret_cast<unsigned char*>(packet.data()), PacketSize,
                                     &transferred, uint(commandTimeout));
    if (error != 0) {
        qCWarning(readerLog).nospace().noquote() << "write fails " << error;
        return usbError(error);
    }

    // Whole packets are appended: the frame's own length says where it ends.
    QByteArray reply;
    QByteArray incoming(PacketSize, '\0');
    SAMVOutputProtocal answer;
    for (;;) {
        error = libusb_bulk_transfer(deviceHandle, EndpointIn,
                                     reinterpret_cast<unsigned char*>(incoming.data()), PacketSize,
                                     &transferred, uint(commandTimeout));
        if (error != 0) {
            qCWarning(readerLog).nospace().noquote() << "read fails " << error;
            return usbError(error);
        }
        reply.append(incoming);
        const int missing = answer.check(reply);
        if (missing < 0)
            return VR7400_ERR_LENGTH;
        if (missing == 0)
            break;
    }

    staleReplyPossible = false;
    staleReplyLikely = false;
    exchangeLeftUnfinished = false;
    if (!answer.decode(reply)) {
        qCWarning(readerLog).nospace().noquote() << "decode remote command error!";
        return VR7400_ERR_CHECKSUM;
    }
    data = answer.data;
    return answer.sw3;
}

void VR7400HidReader::drainStaleReplies() {
    QByteArray packet(PacketSize, '\0');
    int drained = 0;
    for (int i = 0; i < MaxDrainPackets; ++i) {
        int transferred = 0;
        // Once one stale packet came, the rest of its reply may still be on its way.
        const bool likely = staleReplyLikely || exchangeLeftUnfinished || drained > 0;
        // A timeout means nothing (more) is waiting; other errors show in the exchange.
        if (libusb_bulk_transfer(deviceHandle, EndpointIn,
                                 reinterpret_cast<unsigned char*>(packet.data()), PacketSize,
                                 &transferred, uint(likely ? drainWindow : quickDrainWindow)) != 0)
            break;
        ++drained;
    }
    if (drained > 0)
        qCWarning(readerLog).nospace().noquote() << "stale reply dropped, packets " << drained;
    staleReplyPossible = false;
    staleReplyLikely = false;
    exchangeLeftUnfinished = false;
}

int VR7400HidReader::checkDevice() {
    QByteArray data;
    const int status = ReadCommand(toChar(DeviceType.cmd), toChar(DeviceType.para), data);
    if (status != StatusSuccess)
        return status;
    const QString type =
        QString::fromLatin1(data.constData(), int(qstrnlen(data.constData(), uint(data.size()))));
    qCDebug(readerLog).nospace().noquote() << "device type " << type;
    return type.startsWith(QLatin1String(ModelPrefix)) ? VR7400_OK : VR7400_ERR_UNSUPPORTED;
}

void VR7400HidReader::releaseDevice() {
    libusb_release_interface(deviceHandle, Interface);
    libusb_close(deviceHandle);
    deviceHandle = nullptr;
    // Other programs may open the reader from here on.
    qCDebug(readerLog).nospace().noquote() << "device released";
}

int VR7400HidReader::openDevice(const QString&) {
    if (deviceHandle)
        return VR7400_ERR_ALREADY_OPEN;
    deviceHandle = libusb_open_device_with_vid_pid(nullptr, VendorId, ProductId);
    if (!deviceHandle) {
        qCCritical(readerLog).nospace().noquote() << "open device error";
        return VR7400_ERR_OPEN_PORT;
    }
    libusb_set_auto_detach_kernel_driver(deviceHandle, 1);
    // The device may still hold an answer to a program that gave up on it.
    staleReplyPossible = true;
    const int claimed = libusb_claim_interface(deviceHandle, Interface);
    if (claimed != 0) {
        releaseDevice();
        qCCritical(readerLog).nospace().noquote()
            << QString::asprintf("Failed to claim interface %d,error code %d", Interface, claimed);
        // Say so plainly: the card bridge, say, holds it while a page that used it is open.
        if (claimed == LIBUSB_ERROR_BUSY)
            qCWarning(readerLog).nospace().noquote() << "the reader is claimed by another program";
        return VR7400_ERR_OPEN_PORT;
    }
    const int checked = checkDevice();
    if (checked != 0) {
        releaseDevice();
        qCInfo(readerLog).nospace().noquote() << "check device error " << checked;
        return checked;
    }
    return 0;
}

int VR7400HidReader::closeDevice() {
    if (deviceHandle)
        releaseDevice();
    return 0;
}

int VR7400HidReader::getDeviceStatus() {
    if (!deviceHandle)
        return VR7400_ERR_OPEN_PORT;
    QByteArray data;
    const int status = ReadCommand(toChar(SamStatus.cmd), toChar(SamStatus.para), data);
    if (status != StatusSuccess) {
        qCWarning(readerLog).nospace().noquote() << "check status error " << status;
        return status;
    }
    const int samId = readSamID();
    if (samId == StatusSuccess)
        return 0;
    qCWarning(readerLog).nospace().noquote() << "get  sam id error " << samId;
    qCWarning(readerLog).nospace().noquote() << "check status error " << samId;
    return samId;
}

int VR7400HidReader::readSamID() {
    if (!deviceHandle)
        return VR7400_ERR_OPEN_PORT;
    QByteArray data;
    const int status = ReadCommand(toChar(SamId.cmd), toChar(SamId.para), data);
    if (status != StatusSuccess) {
        qCDebug(readerLog).nospace().noquote() << "CMD_READSAMVNUMBER ret " << status;
        return status;
    }
    // A short identifier would be read past its end.
    if (data.size() < SamIdBytes) {
        qCWarning(readerLog).nospace().noquote() << "sam id length error " << data.size();
        return VR7400_ERR_LENGTH;
    }
    const uchar* bytes = reinterpret_cast<const uchar*>(data.constData());
    const quint16 a = qFromLittleEndian<quint16>(bytes);
    const quint16 b = qFromLittleEndian<quint16>(bytes + 2);
    const quint32 c = qFromLittleEndian<quint32>(bytes + 4);
    const quint32 d = qFromLittleEndian<quint32>(bytes + 8);
    const quint32 e = qFromLittleEndian<quint32>(bytes + 12);
    setFullSamIdStr(zeroPadded(a, 2) + '.' + zeroPadded(b, 2) + '-' + QString::number(c) + '-' +
                    zeroPadded(d, 10) + '-' + zeroPadded(e, 10));
    setCardReaderId(QString::number(d));
    return StatusSuccess;
}

int VR7400HidReader::findCard() {
    QByteArray data;
    return ReadCommand(toChar(FindCard.cmd), toChar(FindCard.para), data);
}

int VR7400HidReader::readCard() {
    if (!deviceHandle)
        return VR7400_ERR_OPEN_PORT;
    // Find and select only prepare the card; the read's status decides.
    findCard();
    QByteArray data;
    const int selected = ReadCommand(toChar(SelectCard.cmd), toChar(SelectCard.para), data);
    qCDebug(readerLog).nospace().noquote() << "select card return " << selected;
    return readBaseMessage(toChar(ReadBaseMessage.cmd), toChar(ReadBaseMessage.para),
                           "read card error ");
}

int VR7400HidReader::readFlash() {
    if (!deviceHandle)
        return VR7400_ERR_OPEN_PORT;
    return readBaseMessage(toChar(ReadFlashRecord.cmd), toChar(ReadFlashRecord.para),
                           "read flash error ");
}

int VR7400HidReader::readBaseMessage(char cmd, char para, const char* errorText) {
    QByteArray data;
    const int status = ReadCommand(cmd, para, data);
    if (status != StatusSuccess) {
        qCWarning(readerLog).nospace().noquote() << errorText << status;
        return status;
    }
    // Lengths past the reply's end give shorter pieces, never a read outside it.
    const uchar* bytes = reinterpret_cast<const uchar*>(data.constData());
    const int textLength = data.size() >= 2 ? qFromBigEndian<quint16>(bytes) : 0;
    const int photoLength = data.size() >= 4 ? qFromBigEndian<quint16>(bytes + 2) : 0;
    textData = data.mid(BaseHeaderBytes, textLength);
    picData = data.mid(BaseHeaderBytes + textLength, photoLength);
    return parseBaseInfo(textData, picData);
}

int VR7400HidReader::readICCID(QString& iccid) {
    QByteArray data;
    const int status = ReadCommand(toChar(SimIccid.cmd), toChar(SimIccid.para), data);
    if (status != StatusSuccess)
        return status;
    iccid = QString::fromUtf8(data.constData(), int(qstrnlen(data.constData(), uint(data.size()))));
    return 0;
}

int VR7400HidReader::readIMSI(char type, QByteArray& imsi) {
    QByteArray data(1, type);
    const int status = ReadCommand(toChar(SimReadImsi.cmd), toChar(SimReadImsi.para), data);
    if (status != StatusSuccess) {
        qCWarning(readerLog).nospace().noquote() << int(type) << " read IMSI  error " << status;
        return status;
    }
    imsi = data;
    return 0;
}

int VR7400HidReader::checkSAMBlack() {
    QByteArray record;
    int status = readIMSI(Imsi2G, record);
    if (status != 0) {
        qCWarning(readerLog).nospace().noquote() << "read IMSI 2G error " << status;
        return status;
    }
    qCDebug(readerLog).nospace().noquote() << "imsi 2G " << record.toHex();
    if (!isBlank(record))
        return VR7400_ERR_WRONG_CARD;
    status = readIMSI(Imsi3G, record);
    if (status != 0) {
        qCWarning(readerLog).nospace().noquote() << "read IMSI 3G error " << status;
        return status;
    }
    qCDebug(readerLog).nospace().noquote() << "imsi 3G " << record.toHex();
    return isBlank(record) ? VR7400_OK : VR7400_ERR_WRONG_CARD;
}

int VR7400HidReader::writeIMSI(const QString& imsi1, const QString& imsi2) {
    qCDebug(readerLog).nospace().noquote() << "imsi input " << imsi1 << " " << imsi2;
    QByteArray data = buildPureIMSI(imsi1);
    if (data.isEmpty())
        return VR7400_ERR_PARAMETER;
    if (!imsi2.isEmpty()) {
        const QByteArray second = buildPureIMSI(imsi2);
        if (second.isEmpty())
            return VR7400_ERR_PARAMETER;
        data += second;
    }
    // The text is the device's historical one; no pause is made.
    qCDebug(readerLog).nospace().noquote() << "write imsi sleep 1000ms" << data.toHex();
    return successAsZero(ReadCommand(toChar(SimWriteImsi.cmd), toChar(SimWriteImsi.para), data));
}

int VR7400HidReader::writeSMSC(const QString& smsc) {
    qCDebug(readerLog).nospace().noquote() << "smsc input " << smsc;
    QByteArray data = buildPDUSMSC(smsc);
    if (data.isEmpty())
        return VR7400_ERR_PARAMETER;
    qCDebug(readerLog).nospace().noquote() << "smsc write" << data.toHex();
    return successAsZero(ReadCommand(toChar(SimWriteSmsc.cmd), toChar(SimWriteSmsc.para), data));
}
