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

// Book-keeping between handles, devices and teardown, inside the library: every handle and every
// device (which holds a libusb reference) holds the shared context while it lives, so that after
// quit the context goes with the last of them, after their last libusb call.
namespace Teardown {
void acquire();
void release();
bool done();
// After quit, with the event thread stopped: handles libusb's events on the context kept for the
// remaining holders for at most `timeoutMs`, so that a holder can end its own transfers. False
// when there is no such context.
bool handleEvents(int timeoutMs);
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
