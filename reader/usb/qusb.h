#pragma once

#include "vr7400reader_global.h"

#include <QObject>

#include <atomic>
#include <mutex>

struct libusb_context;
class QThread;

// Asynchronous USB bulk transport: one libusb context per process, an event thread that runs
// libusb's event handling (every transfer callback happens there) and an I/O thread in which every
// BulkDeviceHandle lives. All three live from first use until the application's aboutToQuit().
namespace QUSB {

class BulkDeviceHandle;

// The shared context, created on first call together with the event thread; null when libusb
// cannot be initialised (a later call tries again) and after teardown.
VR7400READER_EXPORT libusb_context* context();
// The thread that owns every handle; created and started on first call.
VR7400READER_EXPORT QThread* ioThread();
VR7400READER_EXPORT void setDebugLevel(int level);
// A new handle (owned by the caller) for the first device with these ids, or null.
VR7400READER_EXPORT BulkDeviceHandle* openBulkDevice(quint16 vendorId, quint16 productId);

// Book-keeping between handles and teardown, inside the library: a handle still alive at quit
// keeps the shared context until it goes, and need not wait for transfers that the stopped
// event thread can no longer complete.
namespace Teardown {
void handleCreated();
void handleDestroyed();
bool done();
} // namespace Teardown

// Pumps libusb's events in the event thread.
class VR7400READER_EXPORT EventHandler : public QObject {
    Q_OBJECT
public:
    explicit EventHandler(libusb_context* context, QObject* parent = nullptr);
    ~EventHandler() override;

    // Thread-safe: no further libusb call starts, and a call in progress is woken.
    void stop();

public slots:
    void handle();
    void start();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    libusb_context* context_;
    int timerId_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex stopMutex_; // orders stop() before the destruction it precedes
};

// Tears the event thread and the context down at application quit.
class VR7400READER_EXPORT Destroyer : public QObject {
public:
    Destroyer(QThread* eventThread, EventHandler* handler, QObject* parent = nullptr);
    ~Destroyer() override;

private:
    QThread* eventThread_;
    EventHandler* handler_;
};

} // namespace QUSB
