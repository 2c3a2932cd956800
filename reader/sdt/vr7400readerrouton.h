#pragma once

#include "vr7400reader.h"

// Routon desk readers, driven through their own build of the reader API
// library (jlsdtapi): no fingerprint or file reads, no SAM identifier read of
// its own, and no port range check. Without the library every operation that
// needs it returns 163.
class VR7400READER_EXPORT VR7400ReaderRouton : public VR7400Reader {
    Q_OBJECT
public:
    explicit VR7400ReaderRouton(int continueRead, QObject* parent = nullptr);
    ~VR7400ReaderRouton() override;

public slots:
    // JSON key: "port" (default 0: the recorded port).
    int openDevice(const QString& param) override;
    // 0 the recorded port, -1 searches USB then serial ports; any other
    // number goes to the library as it is.
    int openDevice(int port);
    int closeDevice() override;
    int getDeviceStatus() override;
    int readCard() override;

private:
    int continueRead;
};
