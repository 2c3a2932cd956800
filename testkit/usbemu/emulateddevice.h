#pragma once

#include "devicemodel.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace UsbEmu {

// The shape of a bulk device: one interface with one OUT and one IN bulk endpoint.
struct DeviceDescription {
    quint16 vendorId = 0;
    quint16 productId = 0;
    int interfaceNumber = 0;
    quint8 outEndpoint = 0x01;
    quint8 inEndpoint = 0x82;
    int maxPacketSize = 64;
};

struct DeviceCounters {
    int claims = 0;
    int releases = 0;
    int resets = 0;
    int outTransfers = 0;
    int inTransfers = 0; // IN transfers completed with data
    int discarded = 0;
};

// One emulated USB device in a testbed: sysfs entry with descriptors, a FIFO /dev node and the
// usbdevfs ioctl handler that speaks to libusb. Created by Testbed::addDevice.
class EmulatedDevice {
public:
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    const DeviceDescription& description() const { return description_; }
    int busNumber() const { return bus_; }
    int deviceAddress() const { return address_; }
    QString sysPath() const { return sysPath_; }
    QString devNode() const { return devNode_; }
    DeviceModel* model() const { return model_.get(); }
    template <class T> T* modelAs() const { return dynamic_cast<T*>(model_.get()); }

    // Surprise removal, done as the kernel does it: pending transfers end with -ESHUTDOWN, every
    // later request but reaping fails with ENODEV, then the "remove" uevent, then the sysfs entry
    // goes. Safe from any thread but umockdev's worker (so not from DeviceModel::received).
    // Plugging it back in makes a new device (Testbed::plugBack); this one goes on answering the
    // hosts that still hold it as a device that is gone.
    void unplug();
    bool isPlugged() const;
    // True when every IN packet queued so far has been reaped by the host.
    bool inDelivered() const;

    // Faults for tests. `failNextIn`/`failNextOut` complete the next IN/OUT transfer with the given
    // negative errno (-EPIPE stall, -EOVERFLOW babble, -EPROTO error...). A pending IN transfer is
    // failed at once.
    void failNextIn(int negativeErrno);
    void failNextOut(int negativeErrno);
    // While paused, OUT transfers stay in flight and reach the model only when resumed.
    void setOutPaused(bool paused);
    // While set, cancelling a transfer fails as if it had just completed, and it stays in flight.
    void setDiscardIgnored(bool ignored);

    DeviceCounters counters() const;
    int pendingInTransfers() const;
    int queuedInPackets() const;
    int connectedClients() const;

private:
    friend class Testbed;
    friend class DeviceModel;
    struct Urb;

    EmulatedDevice(UMockdevTestbed* testbed, const QString& rootDir, int bus, int address,
                   const DeviceDescription& description, std::unique_ptr<DeviceModel> model);
    bool attach(QString* error);
    void queueIn(std::vector<QByteArray> packets);
    std::unique_ptr<DeviceModel> releaseModel();

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                                  void* self);
    static void onClientNotify(UMockdevIoctlClient* client, void* pspec, void* self);

    // All below run with mutex_ held.
    void handleIoctl(UMockdevIoctlClient* client, std::vector<QByteArray>& toModel, bool& resetSeen,
                     long& result, int& error);
    long submitUrb(UMockdevIoctlClient* client, std::vector<QByteArray>& toModel, int& error);
    long reapUrb(UMockdevIoctlClient* client, int& error);
    long discardUrb(UMockdevIoctlClient* client, int& error);
    void answerControl(Urb* urb);
    void fillPendingIn();
    void complete(Urb* urb, int status);
    void dropClient(UMockdevIoctlClient* client);
    void pruneClients() const;
    void updateReadiness();

    QByteArray descriptors() const;

    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_ = nullptr;
    QString rootDir_;
    QString sysPath_;
    QString devNode_; // the path libusb opens (/dev/bus/usb/BBB/DDD)
    int bus_;
    int address_;
    DeviceDescription description_;

    std::mutex modelMutex_; // held while the model runs or is torn down
    std::unique_ptr<DeviceModel> model_;

    mutable std::mutex mutex_;
    bool plugged_ = false;
    // Between the start of an unplug and its remove event: transfers are held, not failed.
    bool removing_ = false;
    bool outPaused_ = false;
    bool discardIgnored_ = false;
    int failIn_ = 0;
    int failOut_ = 0;
    int fifo_ = -1;
    bool fifoReady_ = true;
    std::deque<Urb*> pendingIn_;
    std::deque<Urb*> pausedOut_;
    std::deque<Urb*> completed_;
    std::deque<QByteArray> inPackets_;
    std::vector<UMockdevIoctlClient*> clients_;
    DeviceCounters counters_;
};

} // namespace UsbEmu
