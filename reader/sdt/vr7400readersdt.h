#pragma once

#include "vr7400reader.h"

// Desk readers driven through the outside reader API library sdtapi, which
// does the secure exchange with the card. The library is bound at run time;
// without it every operation that needs it returns 163.
class VR7400READER_EXPORT VR7400ReaderSdt : public VR7400Reader {
    Q_OBJECT
public:
    explicit VR7400ReaderSdt(QObject* parent = nullptr);
    ~VR7400ReaderSdt() override;

public slots:
    // JSON keys: "port" (default 0: the recorded port), "continueRead"
    // (default 1), "saveFile" (default 0).
    int openDevice(const QString& param) override;
    // 1-16 serial, 1001-1016 USB, 0 the recorded port; -1 searches USB then
    // serial ports, -2 USB only, -3 serial only.
    int openDevice(int port);
    int closeDevice() override;
    int getDeviceStatus() override;
    int readCard() override;
    int readSamID() override;
    int findCard() override;

protected:
    int readBaseMsg(QByteArray& text, QByteArray& photo);

private:
    int openPort(int port, const char* successLine);
    int reopenRecordedPort();
    int readBaseMsgToMemory(QByteArray& text, QByteArray& photo);
    int readBaseMsgFromFiles(QByteArray& text, QByteArray& photo);

    int continueRead;
    int saveFile;
};
