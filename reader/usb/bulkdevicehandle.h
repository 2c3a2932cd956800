#pragma once

#include "qusbdevice.h"
#include "vr7400reader_global.h"

#include <QBuffer>
#include <QIODevice>
#include <QList>
#include <QSemaphore>

#include <atomic>
#include <mutex>

struct libusb_device_handle;
struct libusb_transfer;

namespace QUSB {

// A QIODevice over a device's bulk endpoints 0x82 (in) and 0x01 (out), in 64-byte packets. Reads
// run all the time while open; writes go out packet by packet, zero-filled to 64 bytes. The
// handle lives in the I/O thread; transfer callbacks come from the event thread.
class VR7400READER_EXPORT BulkDeviceHandle : public QIODevice {
    Q_OBJECT
public:
    // Opens the device; throws the libusb error code (int) when it cannot.
    explicit BulkDeviceHandle(const Device& device);
    // Adopts a handle opened elsewhere.
    BulkDeviceHandle(const Device& device, libusb_device_handle* handle);
    ~BulkDeviceHandle() override;

    // Reset, kernel-driver auto-detach and claim; the libusb result.
    int claimInterface(int number);
    int releaseInterface(int number);
    const Device& device() const { return device_; }

    bool isSequential() const override;
    bool open(OpenMode mode) override;
    void close() override;
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;

public slots:
    void continueRead();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

protected slots:
    virtual void onReadTransferEvent();
    virtual void onWriteTransferEvent();
    virtual bool startRead();
    virtual bool stopRead();
    virtual bool startWrite();
    virtual bool stopWrite();
    virtual void close_p();

private:
    friend struct TransferCallbacks;
    void init();
    // Waits until the I/O thread has run everything queued before this call (no limit when < 0).
    bool drainIoThread(int timeoutMs);
    bool takeBothTokens(int timeoutMs);
    // In the I/O thread: delivers the completion of a read that close() cancelled (bounded);
    // true once no read transfer is out.
    bool awaitCancelledRead();

    libusb_device_handle* handle_;
    Device device_;
    QList<int> claimedInterfaces_;
    // Read by transfer callbacks in the event thread while the I/O thread may replace them.
    std::atomic<libusb_transfer*> readTransfer_{nullptr};
    std::atomic<libusb_transfer*> writeTransfer_{nullptr};
    int readEndpoint_ = 0x82;
    int writeEndpoint_ = 0x01;
    int writePacketSize_ = 64;
    QByteArray readPacket_;
    QBuffer readBuffer_;
    mutable std::mutex readMutex_;
    QBuffer writeBuffer_;
    QByteArray writePacket_;
    mutable std::recursive_mutex writeMutex_; // startWrite/stopWrite run inside writeData's lock
    QSemaphore transferTokens_{2};
    bool closing_ = false; // I/O thread only: close_p ran, so completions end the channels
    std::atomic<bool> lastStartRead_{false};
};

} // namespace QUSB
