#pragma once

#include "vr7400reader.h"

class ReaderClient;
class USBController;

// The shared reader (reader type 64): a USB device (5000:0500) that talks to the card but has no
// security module of its own. A card read borrows a SAM unit from a remote service through the
// relay (ReaderClient); SIM cards are provisioned with the maker's commands over the relay's local
// channel. When the service asks for a read ("CONTROL" "readCard"), the reader emits toReadCard
// in its own thread, which therefore needs a running event loop; the application connects it to
// its read.
//
// Open parameter: a JSON object with "cmsUrl" (the service's ws:// or wss:// address), "timeout"
// (ms of service silence before the connection is given up, default 60000), "userName" and
// "userPwd".
class VR7400READER_EXPORT SharedIdCardReader : public VR7400Reader {
    Q_OBJECT
public:
    explicit SharedIdCardReader(QObject* parent = nullptr);
    ~SharedIdCardReader() override;

    // True while a card read runs.
    bool isReading();

signals:
    void toReadCard();

public slots:
    int openDevice(const QString& param) override;
    int closeDevice() override;
    int getDeviceStatus() override;
    int readCard() override;
    int readICCID(QString& iccid) override;
    int checkSAMBlack() override;
    int readIMSI(char type, QByteArray& imsi) override;
    int writeIMSI(const QString& imsi1, const QString& imsi2) override;
    int writeSMSC(const QString& smsc) override;

protected slots:
    void onControlCommand(QString action);

private:
    // The status of one SIM command over the relay, 144 turned into 0.
    int simCommand(unsigned char cmd, unsigned char para, QByteArray& data);
    int storeBaseMessage(const QByteArray& message);

    USBController* usbController;
    ReaderClient* client;
};
