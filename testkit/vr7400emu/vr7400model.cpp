/*
 * Plays the reader's side of a command-and-answer protocol: received() decodes a frame, decides
 * whether the armed fault strikes and has answer() build a reply from settings_, which transmit()
 * encodes, pads to whole packets and sends. Late replies and unplugging run on threads of their
 * own. mutex_ guards the state they share with the setters, which may be called while commands
 * arrive. It is not recursive: answer() expects it held, whereas transmit(), answerLate() and
 * unplugSoon() take it themselves and must be called without it.
 */
#include "vr7400model.h"

#include "samplecards.h"
#include "samvprotocal.h"
// The test kit's scenario (usbemu has a header of the same name).
#include "../cards/scenario.h"
#include "vr7400hidcommands.h"

#include <QJsonObject>
#include <QtEndian>

namespace {
using namespace VR7400Hid;

constexpr int StatusCommandError = 0x21;  // 33
constexpr int StatusChecksumError = 0x10; // 16
constexpr int StatusSelectFailed = 0x81;  // 129
constexpr int StatusReadFailed = 0x41;    // 65
// Once the records are used up, the reader keeps cycling through these.
const char* const FlashCards[] = {"tester", "longterm"};

// Packs a pair into one number for comparing: cmd 0x30 and para 0x01 give 0x3001, the form
// faultCommand has too. This overload takes the protocol's constants, the next one a received
// frame.
int key(Command command) {
    return command.cmd << 8 | command.para;
}

int key(const VR7400Model::Command& command) {
    return command.cmd << 8 | command.para;
}

VR7400Model::Fault faultNamed(const QString& name) {
    using Fault = VR7400Model::Fault;
    if (name == "badChecksum")
        return Fault::BadChecksum;
    if (name == "noPreamble")
        return Fault::NoPreamble;
    if (name == "silence")
        return Fault::Silence;
    if (name == "unplugAfter")
        return Fault::UnplugAfter;
    if (name == "unplugDuring")
        return Fault::UnplugDuring;
    if (name == "lateReply")
        return Fault::LateReply;
    return Fault::None;
}

QByteArray withPadding(QByteArray bytes, int size, char filler) {
    if (bytes.size() < size)
        bytes.append(QByteArray(size - bytes.size(), filler));
    return bytes;
}
} // namespace

VR7400Model::Settings VR7400Model::scenarioSettings() {
    const QJsonObject common = CardKit::scenario();
    const QJsonObject own = CardKit::scenarioSection(QStringLiteral("hidReader"));
    Settings settings;
    settings.deviceType = own.value("deviceType").toString(settings.deviceType);
    settings.cardPresent = !(common.value("noCard").toBool() || own.value("noCard").toBool());
    settings.cardId = common.value("card").toString(settings.cardId);
    settings.flashRecords = own.value("flashRecords").toInt(settings.flashRecords);
    settings.flashEnd = own.value("flashEnd").toInt(settings.flashEnd);
    settings.sim = CardKit::SimCard::fromSettings(own);
    settings.samId = QByteArray::fromHex(own.value("samId").toString().toLatin1());
    settings.fault = faultNamed(own.value("fault").toString());
    bool ok = false;
    // The value must be a string: a JSON number reads as empty text, fails to parse and so gives
    // -1, just as a missing key does.
    const int command = own.value("faultCommand").toString().toInt(&ok, 16);
    settings.faultCommand = ok ? command : -1;
    settings.lateMs = own.value("lateMs").toInt(settings.lateMs);
    return settings;
}

QByteArray VR7400Model::blankRecord() {
    return CardKit::SimCard::blankImsi();
}

QByteArray VR7400Model::samId() {
    // Little-endian fields of 2, 2, 4, 4 and 4 bytes, whatever the host's byte order: 123 is
    // stored as 7B 00 00 00, and the whole reads 05 00 01 00 07 00 00 00 7B 00 00 00 2D 00 00 00.
    QByteArray id(16, '\0');
    uchar* bytes = reinterpret_cast<uchar*>(id.data());
    qToLittleEndian<quint16>(5, bytes);
    qToLittleEndian<quint16>(1, bytes + 2);
    qToLittleEndian<quint32>(7, bytes + 4);
    qToLittleEndian<quint32>(123, bytes + 8);
    qToLittleEndian<quint32>(45, bytes + 12);
    return id;
}

VR7400Model::VR7400Model() : VR7400Model(Settings()) {}

VR7400Model::VR7400Model(const Settings& settings) : settings_(settings) {
    if (settings_.samId.isEmpty())
        settings_.samId = samId();
}

VR7400Model::~VR7400Model() {
    {
        // stopped_ changes under the lock so that the late thread cannot test it, miss the
        // notification and then sleep out its whole delay.
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    // Joined with the lock released, since both threads may still need mutex_ to finish; a
    // std::thread destroyed while joinable would terminate the program.
    if (lateThread_.joinable())
        lateThread_.join();
    if (unplugThread_.joinable())
        unplugThread_.join();
}

void VR7400Model::received(const QByteArray& data) {
    {
        // A device on its way out answers nothing more, however quick the host is.
        std::lock_guard<std::mutex> lock(mutex_);
        if (leaving_)
            return;
    }
    SAMVInputProtocal frame;
    Reply reply;
    Command command{0, 0, QByteArray()};
    Fault fault = Fault::None;
    // A frame that fails here gets the checksum status and nothing else: it is neither logged nor
    // listed, and an armed fault waits for the next well-formed one.
    if (frame.check(data) != 0 || !frame.decode(data)) {
        reply.status = StatusChecksumError;
    } else {
        command = {frame.cmd, frame.para, frame.data};
        CardKit::recordCall(QStringLiteral("ReadCommand %1 %2 %3")
                                .arg(frame.cmd, 2, 16, QLatin1Char('0'))
                                .arg(frame.para, 2, 16, QLatin1Char('0'))
                                .arg(QString::fromLatin1(frame.data.toHex()))
                                .trimmed());
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.append(command);
        const bool matches = settings_.faultCommand < 0 ? key(command) != key(DeviceType)
                                                        : key(command) == settings_.faultCommand;
        if (settings_.fault != Fault::None && matches) {
            fault = settings_.fault;
            // Disarmed as it strikes, so after a bad checksum, say, a retry gets a normal answer.
            // leaving_ is set under this same lock, before any reply goes out, so a quick
            // follow-up command is already ignored.
            settings_.fault = Fault::None;
            leaving_ = fault == Fault::UnplugAfter || fault == Fault::UnplugDuring;
        }
        // For these two the reply keeps status -1, which transmit() drops. The command is not
        // carried out either: no flash record is used up and the SIM card sees no write.
        if (fault != Fault::UnplugDuring && fault != Fault::Silence)
            reply = answer(command);
    }
    if (fault == Fault::LateReply)
        answerLate(reply);
    else
        transmit(reply, fault);
    if (fault == Fault::UnplugAfter || fault == Fault::UnplugDuring)
        unplugSoon(fault);
}

// Runs with mutex_ held.
VR7400Model::Reply VR7400Model::answer(const Command& command) {
    Reply reply;
    reply.status = StatusSuccess;
    const int which = key(command);
    if (settings_.sim.answer(command.cmd, command.para, command.data, &reply.status, &reply.data))
        return reply;
    if (which == key(DeviceType)) {
        reply.data = settings_.deviceType.toLatin1() + '\0';
    } else if (which == key(SamStatus)) {
    } else if (which == key(SamId)) {
        reply.data = settings_.samId;
    } else if (which == key(FindCard)) {
        // No order is enforced among find, select and read: each looks at cardPresent alone, so a
        // read succeeds without a select before it.
        reply.status = settings_.cardPresent ? StatusCardFound : StatusNoCard;
    } else if (which == key(SelectCard)) {
        reply.status = settings_.cardPresent ? StatusSuccess : StatusSelectFailed;
    } else if (which == key(ReadBaseMessage)) {
        if (settings_.cardPresent)
            reply.data = CardKit::baseMessage(CardKit::sampleCard(settings_.cardId));
        else
            reply.status = StatusReadFailed;
    } else if (which == key(ReadFlashRecord)) {
        // With the default of 2 records, reads give "tester", "longterm", then status 118 without
        // data. The counter stops there, so further reads repeat that status until setFlash()
        // resets it.
        if (flashRead_ < settings_.flashRecords) {
            const char* id = FlashCards[flashRead_++ % 2];
            reply.data = CardKit::baseMessage(CardKit::sampleCard(QString::fromLatin1(id)));
        } else {
            reply.status = settings_.flashEnd;
        }
    } else {
        reply.status = StatusCommandError;
    }
    return reply;
}

void VR7400Model::transmit(const Reply& reply, Fault fault) {
    if (reply.status < 0)
        return;
    SAMVOutputProtocal frame;
    frame.sw3 = quint8(reply.status);
    frame.data = reply.data;
    QByteArray bytes = frame.encode();
    // Done before padding, so it hits the frame's own last byte and not the filler; XOR with a
    // non-zero value is certain to change it.
    if (fault == Fault::BadChecksum)
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x5A);
    if (fault == Fault::NoPreamble) {
        // One packet of noise: the host must give up on it alone.
        bytes = QByteArray::fromHex("55AA0000");
    }
    // Whole packets only: the reader never sends a short one.
    const int packets = (bytes.size() + PacketSize - 1) / PacketSize;
    bytes = withPadding(bytes, packets * PacketSize, '\0');
    {
        std::lock_guard<std::mutex> lock(mutex_);
        packetsSent_ += packets;
    }
    send(bytes);
}

// The device cannot be removed from the thread that delivers the command.
void VR7400Model::unplugSoon(Fault fault) {
    // Time enough for a host to read a whole base message.
    constexpr int DeliveryTimeoutMs = 5000;
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugThread_.joinable())
        return;
    unplugThread_ = std::thread([this, fault] {
        if (fault == Fault::UnplugAfter)
            unplugDeviceOnceDelivered(DeliveryTimeoutMs);
        else
            unplugDevice();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            leaving_ = false; // plugged back, it answers again
        }
        CardKit::recordCall(QStringLiteral("unplugged"));
    });
}

// Sent from a thread of the model's own, after the delay, unless the model goes first.
void VR7400Model::answerLate(const Reply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lateThread_.joinable())
        return;
    // Reply and delay are both fixed by now: a later setLateMs() or card change does not touch an
    // answer already waiting.
    const int delayMs = settings_.lateMs;
    lateThread_ = std::thread([this, reply, delayMs] {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait releases mutex_, so commands and setters go on meanwhile. It returns true
            // only when stopped_ is set, and then nothing is sent; otherwise the block ends after
            // the delay and frees the lock that transmit() needs.
            if (stopping_.wait_for(lock, std::chrono::milliseconds(delayMs),
                                   [this] { return stopped_; }))
                return;
        }
        transmit(reply, Fault::None);
        CardKit::recordCall(QStringLiteral("late reply sent"));
    });
}

void VR7400Model::setDeviceType(const QString& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.deviceType = text;
}

void VR7400Model::setCardPresent(bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.cardPresent = present;
}

void VR7400Model::setCardId(const QString& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.cardId = id;
}

void VR7400Model::setFlash(int records, int endStatus) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.flashRecords = records;
    settings_.flashEnd = endStatus;
    flashRead_ = 0;
}

// Any selector but Imsi2G means the 3G record, here and in imsiRecord().
void VR7400Model::setImsiRecord(int selector, const QByteArray& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    (selector == Imsi2G ? settings_.sim.imsi2G : settings_.sim.imsi3G) = record;
}

void VR7400Model::setSamId(const QByteArray& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.samId = id;
}

void VR7400Model::setFault(Fault fault, int command) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.fault = fault;
    settings_.faultCommand = command;
}

void VR7400Model::setLateMs(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.lateMs = ms;
}

// Returns a copy taken under the lock, so a test can walk it while further commands arrive.
QList<VR7400Model::Command> VR7400Model::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void VR7400Model::clearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}

QByteArray VR7400Model::imsiRecord(int selector) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selector == Imsi2G ? settings_.sim.imsi2G : settings_.sim.imsi3G;
}

QByteArray VR7400Model::smscRecord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.sim.smsc;
}

int VR7400Model::packetsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packetsSent_;
}
