#pragma once

#include "devicemodel.h"
#include "simcard.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// The maker's desk reader (0483:5750) as seen on its bulk endpoints: it
// answers SAM command frames in whole 64-byte packets, holds a sample
// identity card, a few stored flash records and a SIM card whose IMSI and
// SMSC records writes really change. Faults are injected on demand.
//
// Steered through the scenario (CARDKIT_SCENARIO): the common keys "card" and
// "noCard", and the sub-object "hidReader":
//   "deviceType"    device type text (default "VR7400 emulated reader")
//   "noCard"        true: no identity card on the reader
//   "flashRecords"  stored records before the end (default 2)
//   "flashEnd"      status after the last record: 118 (default) or 117
//   "iccid"         the SIM card's ICCID (default 89860012345678901234)
//   "imsi2G", "imsi3G"  stored IMSI records in hexadecimal (default blank)
//   "samId"         the SAM identifier's 16 bytes in hexadecimal
//   "fault"         "badChecksum", "noPreamble", "silence", "unplugAfter"
//                   (answer, and unplug once the host has read it),
//                   "unplugDuring" (unplug instead of answering) or
//                   "lateReply" (answer only after "lateMs"), once, on the
//                   first matching command
//   "faultCommand"  that command as hexadecimal cmd and para, e.g. "3001"
//                   (default: any command but the device type query)
//   "lateMs"        delay of "lateReply" (default 3500: past the reader's
//                   3000 ms timeout)
// The common "callLog" receives "ReadCommand CMD PARA [DATA]" per command,
// "late reply sent" and "unplugged" as those faults happen.
class VR7400Model : public UsbEmu::DeviceModel {
public:
    enum class Fault {
        None,
        BadChecksum,
        NoPreamble,
        Silence,
        UnplugAfter,
        UnplugDuring,
        LateReply
    };

    struct Settings {
        QString deviceType = QStringLiteral("VR7400 emulated reader");
        bool cardPresent = true;
        QString cardId = QStringLiteral("tester");
        int flashRecords = 2;
        int flashEnd = 118;
        CardKit::SimCard sim;
        QByteArray samId; // empty: samId()
        Fault fault = Fault::None;
        int faultCommand = -1; // cmd << 8 | para; -1 any but the device type query
        int lateMs = 3500;
    };
    static Settings scenarioSettings();

    // One command frame as received.
    struct Command {
        quint8 cmd;
        quint8 para;
        QByteArray data;
    };

    VR7400Model();
    explicit VR7400Model(const Settings& settings);
    ~VR7400Model() override;

    void received(const QByteArray& data) override;

    void setDeviceType(const QString& text);
    void setCardPresent(bool present);
    // The sample card on the reader (CardKit::sampleCard's id).
    void setCardId(const QString& id);
    void setFlash(int records, int endStatus);
    void setImsiRecord(int selector, const QByteArray& record);
    void setSamId(const QByteArray& id);
    // Arms one fault for the next command `cmd` `para` (or any, with -1).
    void setFault(Fault fault, int command = -1);
    void setLateMs(int ms);

    QList<Command> commands() const;
    void clearCommands();
    QByteArray imsiRecord(int selector) const;
    QByteArray smscRecord() const;
    // 64-byte packets sent so far.
    int packetsSent() const;

    static QByteArray blankRecord();
    // The SAM identifier it reports: A=5, B=1, C=7, D=123, E=45.
    static QByteArray samId();

private:
    struct Reply {
        int status = -1; // -1: no answer
        QByteArray data;
    };
    Reply answer(const Command& command);
    void transmit(const Reply& reply, Fault fault);
    void unplugSoon(Fault fault);
    void answerLate(const Reply& reply);

    mutable std::mutex mutex_;
    Settings settings_;
    int flashRead_ = 0;
    int packetsSent_ = 0;
    QList<Command> commands_;
    std::thread unplugThread_;
    std::thread lateThread_;
    std::condition_variable stopping_; // cuts a late answer's wait short at destruction
    bool stopped_ = false;
    bool leaving_ = false; // unplugging after a fault: commands go unanswered
};
