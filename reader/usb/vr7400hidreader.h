#pragma once

#include "vr7400reader.h"

struct libusb_device_handle;

// The maker's desk reader (USB 0483:5750): identity cards through its own
// security module, stored flash records, and SIM provisioning. Every
// operation is a synchronous SAM-frame exchange in 64-byte bulk packets on
// libusb's default context, run on the caller's thread.
class VR7400READER_EXPORT VR7400HidReader : public VR7400Reader {
    Q_OBJECT
public:
    explicit VR7400HidReader(QObject* parent = nullptr);
    // Does not close an open device: owners call closeDevice() first.
    ~VR7400HidReader() override;

    // One exchange: `data` carries the command data in and the reply data
    // out. Returns the reply's status byte, or 1, 2, 3, 16 or 17 (8, with
    // nothing sent, when the command data does not fit one packet, 54 bytes at
    // most). After the device was opened, and after an exchange that did not
    // read a whole answer (timeout, transfer error, malformed reply), whatever
    // the device still holds is read and dropped first (bounded), so that a
    // late answer is never taken for the next command's. A full wait for late
    // packets is spent only when an exchange of this process was left
    // unfinished; after a plain open (another program may have left a reply)
    // a packet already waiting is looked for briefly.
    int ReadCommand(char cmd, char para, QByteArray& data);
    // 0 for this model, 163 for another, else the exchange's result.
    int checkDevice();
    // libusb error -> result code: 0, 2 (timeout) or 3.
    int usbError(int error);
    bool isOpen() const { return deviceHandle != nullptr; }

public slots:
    int openDevice(const QString& param) override;
    int closeDevice() override;
    int getDeviceStatus() override;
    int readCard() override;
    int findCard() override;
    int readSamID() override;
    int readICCID(QString& iccid) override;
    int checkSAMBlack() override;
    int readIMSI(char type, QByteArray& imsi) override;
    int writeIMSI(const QString& imsi1, const QString& imsi2) override;
    int writeSMSC(const QString& smsc) override;
    // Reads the next card record stored in the reader; 117 or 118 are the
    // reader's own answers when none can be read or all have been.
    int readFlash();

protected:
    int commandTimeout;
    // How long the drain waits for one more packet of a stale reply.
    int drainWindow;
    // How long a drain that only suspects a stale reply waits for its first packet.
    int quickDrainWindow;
    libusb_device_handle* deviceHandle;

private:
    int readBaseMessage(char cmd, char para, const char* errorText);
    void releaseDevice();
    void drainStaleReplies();

    bool staleReplyPossible = false;
    // Set when this object's exchange was cut short: the device may answer late.
    bool staleReplyLikely = false;
};
